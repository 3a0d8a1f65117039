/*
 * Tests a settings store of keys and typed values kept in SQLite hive files, through three paths:
 * its own functions (createKey, openKey, setValue, queryValue, the enum and delete calls), the
 * lumo-reg command-line tool run as a child process, and the MIDI mapper's settings reader. The
 * fixture hands TestHives::useFresh a folder before each case and calls resetHives after it, so
 * keys and open connections from one case do not reach the next. Cases that move a hive call
 * setHiveLocation and resetHives themselves, often twice: once to write a hive, then again to
 * reopen it under other rules. The checks cover case-insensitive names, exact byte round-trips,
 * status codes, read-only, missing and damaged hives, links in place of hive files, concurrent
 * writers across fork, file modes and kernel release parsing.
 */
#include "platform/MidiMapperSettings.h"
#include "platform/SettingsStore.h"
#include "platform/SystemInfo.h"

#include "common/TestEnv.h"
#include "common/TestHives.h"
#include "common/limited_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

using namespace SettingsStore;

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    // The case gets its own hive folder, so values written by earlier cases are not seen here.
    void SetUp() override { TestHives::useFresh(QStringLiteral("hives")); }
    void TearDown() override { resetHives(); }

    // Creates or opens the key and returns its handle. A failed create is recorded as a non-fatal
    // failure naming the path, and the 0 the handle started at is returned, so the case goes on.
    Key create(Key parent, const QString& path, std::uint32_t access = Access::AllAccess)
    {
        Key k = 0;
        EXPECT_EQ(createKey(parent, path, access, &k), Status::Success) << qPrintable(path);
        return k;
    }
};

TEST_F(SettingsStoreTest, UserHiveLivesInTheConfigFolder)
{
    // resetHives first, so hivePath reports the default place under the config folder rather than
    // the fixture's folder; the file is only checked for after a key has been created and closed.
    resetHives();
    EXPECT_EQ(hivePath(Hive::User), TestEnv::configDir() + QStringLiteral("/LumoPlayer/user.hive"));
    Key k = create(CurrentUser, QStringLiteral("Software\\A"));
    closeKey(k);
    EXPECT_TRUE(QFileInfo::exists(hivePath(Hive::User)));
}

TEST_F(SettingsStoreTest, KeyNamesIgnoreLetterCaseAndKeepTheirSpelling)
{
    bool created = false;
    Key a = 0;
    // Both calls name the same path in different letter case. The second reports created as false,
    // so it opened the key made by the first.
    ASSERT_EQ(
        createKey(CurrentUser, QStringLiteral("Software\\Karvell\\LumoVavadiza"), Access::AllAccess, &a, &created),
        Status::Success);
    EXPECT_TRUE(created);
    Key b = 0;
    ASSERT_EQ(
        createKey(CurrentUser, QStringLiteral("SOFTWARE\\karvell\\LUMOVAVADIZA"), Access::AllAccess, &b, &created),
        Status::Success);
    EXPECT_FALSE(created);
    // The value written through a is read through b under a lower-case name: both handles reach
    // one key, and value names ignore case too.
    ASSERT_EQ(setValue(a, QStringLiteral("ProxyEnable"), ValueType::DWord, encodeDWord(1)), Status::Success);
    ValueType type{};
    QByteArray data;
    ASSERT_EQ(queryValue(b, QStringLiteral("proxyenable"), &type, &data), Status::Success);
    EXPECT_EQ(type, ValueType::DWord);
    EXPECT_EQ(decodeDWord(data), 1u);

    // Overwriting under another spelling keeps the first spelling.
    ASSERT_EQ(setValue(b, QStringLiteral("PROXYENABLE"), ValueType::DWord, encodeDWord(0)), Status::Success);
    QString name;
    // Only one value is listed, under the spelling of its first write; index 1 already ends the
    // enumeration with NoMoreItems.
    ASSERT_EQ(enumValue(a, 0, &name), Status::Success);
    EXPECT_EQ(name, QStringLiteral("ProxyEnable"));
    EXPECT_EQ(enumValue(a, 1, &name), Status::NoMoreItems);

    Key soft = 0;
    // Enumerating under a lower-case parent path still returns the subkey's spelling from its
    // creation.
    ASSERT_EQ(openKey(CurrentUser, QStringLiteral("software"), Access::Read, &soft), Status::Success);
    ASSERT_EQ(enumKey(soft, 0, &name), Status::Success);
    EXPECT_EQ(name, QStringLiteral("Karvell"));
}

TEST_F(SettingsStoreTest, ValuesKeepTypeAndBytesExactly)
{
    Key k = create(CurrentUser, QStringLiteral("Software\\T"));
    // An embedded zero and a 0xff byte show that binary data is neither cut at a zero nor
    // re-encoded.
    const QByteArray odd("\x01\x00\xff", 3);
    // The row with an empty name writes the key's default value; the empty String row checks that
    // zero bytes of data also round-trip.
    const struct {
        const char* name;
        ValueType type;
        QByteArray data;
    } rows[] = {
        {"Sz", ValueType::String, encodeString(QStringLiteral("ミルテラ"))},
        {"EmptySz", ValueType::String, QByteArray()},
        {"Expand", ValueType::ExpandString, encodeString(QStringLiteral("%TEMP%"))},
        {"Bin", ValueType::Binary, odd},
        {"DWord", ValueType::DWord, encodeDWord(0xFFFFFFE2u)},
        {"", ValueType::String, encodeString(QStringLiteral("default value"))},
    };
    for (const auto& row : rows)
        ASSERT_EQ(setValue(k, QString::fromLatin1(row.name), row.type, row.data), Status::Success) << row.name;
    for (const auto& row : rows) {
        ValueType type{};
        QByteArray data;
        // size starts at 99, so the check below shows queryValueInfo really wrote it.
        std::uint32_t size = 99;
        ASSERT_EQ(queryValue(k, QString::fromLatin1(row.name), &type, &data), Status::Success) << row.name;
        EXPECT_EQ(type, row.type) << row.name;
        EXPECT_EQ(data, row.data) << row.name;
        ASSERT_EQ(queryValueInfo(k, QString::fromLatin1(row.name), &type, &size), Status::Success);
        EXPECT_EQ(size, std::uint32_t(row.data.size())) << row.name;
    }
    // encodeString gives UTF-16 little-endian code units plus a two-byte terminator: "ab" becomes
    // the six bytes a 0 b 0 0 0.
    EXPECT_EQ(encodeString(QStringLiteral("ab")), QByteArray("a\0b\0\0\0", 6));
    // Decoding stops at the first zero code unit, so the c after it is dropped.
    EXPECT_EQ(decodeString(QByteArray("a\0b\0\0\0c\0", 8)), QStringLiteral("ab"));

    KeyInfo info;
    ASSERT_EQ(queryInfoKey(k, &info), Status::Success);
    EXPECT_EQ(info.values, std::size(rows));
    // The longest value name is EmptySz with 7 characters; the empty default name does not lower
    // the maximum.
    EXPECT_EQ(info.maxValueNameLength, 7u);
    // The largest data is the default value's string: 13 characters at 2 bytes each plus the
    // 2-byte terminator, 28 bytes, beating "%TEMP%" at 14 bytes.
    EXPECT_EQ(info.maxValueDataSize, std::uint32_t(encodeString(QStringLiteral("default value")).size()));
}

TEST_F(SettingsStoreTest, OperationsAnswerWithTheUsualCodes)
{
    Key k = create(CurrentUser, QStringLiteral("Software\\T"));
    Key readOnly = 0;
    ASSERT_EQ(openKey(CurrentUser, QStringLiteral("Software\\T"), Access::Read, &readOnly), Status::Success);
    Key sub = 0;
    ValueType type{};
    QByteArray data;
    QString name;

    // Each failure maps to one status: a missing key or value gives NotFound, a write or create
    // through a Read handle gives AccessDenied, a made-up handle gives InvalidHandle, an unknown
    // ValueType gives InvalidParameter.
    EXPECT_EQ(openKey(CurrentUser, QStringLiteral("Software\\Missing"), Access::Read, &sub), Status::NotFound);
    EXPECT_EQ(queryValue(k, QStringLiteral("missing"), &type, &data), Status::NotFound);
    EXPECT_EQ(deleteValue(k, QStringLiteral("missing")), Status::NotFound);
    EXPECT_EQ(setValue(readOnly, QStringLiteral("x"), ValueType::DWord, encodeDWord(1)), Status::AccessDenied);
    EXPECT_EQ(createKey(readOnly, QStringLiteral("Sub"), Access::AllAccess, &sub), Status::AccessDenied);
    EXPECT_EQ(queryValue(Key(0x4242), QStringLiteral("x"), &type, &data), Status::InvalidHandle);
    EXPECT_EQ(setValue(k, QStringLiteral("x"), ValueType(7), QByteArray()), Status::InvalidParameter);
    // A key name of 256 characters is refused, so names must stay shorter than that.
    EXPECT_EQ(createKey(k, QString(256, QLatin1Char('k')), Access::AllAccess, &sub), Status::InvalidParameter);
    // k has no values yet, so enumeration at index 0 already ends.
    EXPECT_EQ(enumValue(k, 0, &name), Status::NoMoreItems);

    // An empty path opens the key itself once more.
    Key again = 0;
    // An empty path yields a new handle distinct from k, and a write through it is seen through k.
    ASSERT_EQ(openKey(k, QString(), Access::AllAccess, &again), Status::Success);
    EXPECT_NE(again, k);
    ASSERT_EQ(setValue(again, QStringLiteral("v"), ValueType::DWord, encodeDWord(5)), Status::Success);
    EXPECT_EQ(queryValue(k, QStringLiteral("v"), &type, &data), Status::Success);

    // Deleting a key makes its open handles report it; a closed handle is invalid.
    create(k, QStringLiteral("Child"));
    // deleteKey refuses a key that has subkeys; deleteTree removes it together with its children.
    EXPECT_EQ(deleteKey(CurrentUser, QStringLiteral("Software\\T")), Status::KeyHasChildren);
    ASSERT_EQ(deleteTree(CurrentUser, QStringLiteral("Software\\T")), Status::Success);
    // The handle opened before the delete is still a handle but answers KeyDeleted; closing it
    // succeeds once, after which it is InvalidHandle.
    EXPECT_EQ(queryValue(again, QStringLiteral("v"), &type, &data), Status::KeyDeleted);
    EXPECT_EQ(closeKey(again), Status::Success);
    EXPECT_EQ(closeKey(again), Status::InvalidHandle);
}

TEST_F(SettingsStoreTest, ReadOnlyMachineHiveRefusesChangesButReads)
{
    const QString path = TestEnv::makeDir(QStringLiteral("etc")) + QStringLiteral("/machine.hive");
    // The hive is first written at a writable location, and only then is the same file set
    // read-only, so the reads below find real data.
    setHiveLocation(Hive::Machine, path);
    Key k = create(LocalMachine, QStringLiteral("Software\\TEST\\TESTAPP"));
    ASSERT_EQ(setValue(k, QStringLiteral("Seen"), ValueType::DWord, encodeDWord(3)), Status::Success);

    setHiveLocation(Hive::Machine, path, /*writable=*/false);
    Key full = 0;
    // With writable false, both creating and opening for AllAccess are refused though the key
    // exists; only Read access is granted.
    EXPECT_EQ(createKey(LocalMachine, QStringLiteral("Software\\TEST\\TESTAPP"), Access::AllAccess, &full),
              Status::AccessDenied);
    EXPECT_EQ(openKey(LocalMachine, QStringLiteral("Software\\TEST\\TESTAPP"), Access::AllAccess, &full),
              Status::AccessDenied);
    Key read = 0;
    ASSERT_EQ(openKey(LocalMachine, QStringLiteral("Software\\TEST\\TESTAPP"), Access::Read, &read), Status::Success);
    QByteArray data;
    // A null type pointer is accepted when only the data is wanted, and the lower-case name still
    // finds Seen.
    ASSERT_EQ(queryValue(read, QStringLiteral("seen"), nullptr, &data), Status::Success);
    EXPECT_EQ(decodeDWord(data), 3u);

    // A machine hive that does not exist and cannot be made is not there at all.
    QFile blocker(TestEnv::rootDir() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setHiveLocation(Hive::Machine, blocker.fileName() + QStringLiteral("/sub/machine.hive"));
    // Creating in such a hive answers AccessDenied, while merely opening answers NotFound, as for
    // a hive that holds nothing.
    EXPECT_EQ(createKey(LocalMachine, QStringLiteral("Software"), Access::AllAccess, &full), Status::AccessDenied);
    EXPECT_EQ(openKey(LocalMachine, QStringLiteral("Software"), Access::Read, &full), Status::NotFound);
}

// A hive in WAL mode is read through its "-shm" file, which a reader that may not write
// the folder cannot create once the last writer has closed the hive and the file has gone.
// A dangling link in its place stands for that folder (root may write any folder).
TEST_F(SettingsStoreTest, ReadOnlyMachineHiveIsReadWhenItsSharedMemoryFileCannotBeMade)
{
    const QString path = TestEnv::makeDir(QStringLiteral("etc-closed")) + QStringLiteral("/machine.hive");
    setHiveLocation(Hive::Machine, path);
    Key k = create(LocalMachine, QStringLiteral("Software\\TEST\\TESTAPP"));
    ASSERT_EQ(setValue(k, QStringLiteral("Seen"), ValueType::DWord, encodeDWord(7)), Status::Success);
    // resetHives closes the last connection; no -wal file is left afterwards, so every write is in
    // the main file.
    resetHives();
    ASSERT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
    // The -shm name is taken by a link to a target that does not exist, standing for a file the
    // reader cannot make.
    ASSERT_TRUE(QFile::link(path + QStringLiteral(".nowhere"), path + QStringLiteral("-shm")));

    setHiveLocation(Hive::Machine, path, /*writable=*/false);
    Key read = 0;
    // The read-only open still succeeds and returns the 7 written above.
    ASSERT_EQ(openKey(LocalMachine, QStringLiteral("Software\\TEST\\TESTAPP"), Access::Read, &read), Status::Success);
    QByteArray data;
    ASSERT_EQ(queryValue(read, QStringLiteral("Seen"), nullptr, &data), Status::Success);
    EXPECT_EQ(decodeDWord(data), 7u);
}

// What lies in the settings folder in place of the hive or its lock file is not followed:
// a dangling link does not create its target, and a link to a hive elsewhere is not read.
TEST_F(SettingsStoreTest, LinksInPlaceOfTheHiveOrItsLockAreNotFollowed)
{
    // Each row places a link under the hive's name or the lock's name; hiveUsable says whether
    // createKey must still succeed, which holds only for the dangling lock link.
    const struct {
        const char* label;
        const char* linkName;
        bool targetIsAHive;
        bool hiveUsable;
    } rows[] = {
        {"dangling link as the hive", "user.hive", false, false},
        {"link to a hive elsewhere", "user.hive", true, false},
        {"dangling link as the lock", "user.hive.lock", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const QString dir = TestHives::useFresh(QStringLiteral("linked"));
        // The row's index, taken from the pointer difference, gives each row its own target name,
        // so a hive made for one row is not met by another.
        const QString target =
            TestEnv::makeDir(QStringLiteral("elsewhere")) + QStringLiteral("/target") + QString::number(&row - rows);
        // For the row whose link points to a real hive, that hive is first given
        // Software\Elsewhere and the user hive is pointed back at the link's place, so reading
        // Elsewhere would succeed only if the link were followed.
        if (row.targetIsAHive) {
            setHiveLocation(Hive::User, target);
            closeKey(create(CurrentUser, QStringLiteral("Software\\Elsewhere")));
            setHiveLocation(Hive::User, dir + QStringLiteral("/user.hive"));
        }
        // The target's bytes before the run, or nothing when it does not exist, are compared at
        // the end to show that it was not written.
        const QByteArray before = [&] {
            QFile f(target);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        ASSERT_TRUE(QFile::link(target, dir + QLatin1Char('/') + QLatin1String(row.linkName)));

        // Stderr is captured around both calls so that the store's complaint about a link can be
        // checked.
        testing::internal::CaptureStderr();
        Key k = 0;
        const Status created = createKey(CurrentUser, QStringLiteral("Software\\Here"), Access::AllAccess, &k);
        const Status elsewhere = openKey(CurrentUser, QStringLiteral("Software\\Elsewhere"), Access::Read, &k);
        const std::string err = testing::internal::GetCapturedStderr();
        // Whatever the two calls opened is closed before the checks and before the next row takes
        // a new folder.
        resetHives();

        EXPECT_EQ(created == Status::Success, row.hiveUsable);
        EXPECT_NE(elsewhere, Status::Success);
        if (!row.hiveUsable) {
            EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
        }
        QFile after(target);
        // A dangling link's target must still be absent: no file was created through the link.
        EXPECT_EQ(after.exists(), row.targetIsAHive) << "a dangling link made its target";
        if (after.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(after.readAll(), before);
        }
    }
}

// Run as root, the player could change the machine-wide hive of an administrator: it opens
// it read-only unless the hive has to be created. The settings tool asks to change it.
TEST_F(SettingsStoreTest, MachineHiveIsChangedOnlyWhenItIsNewOrOnRequest)
{
    // The machine hive goes back to its default place; a new hive is created there by the first
    // createKey.
    resetHives();  // the machine hive at its usual place, as the player has it
    const QString path = hivePath(Hive::Machine);
    const QString key = QStringLiteral("Software\\TEST\\TESTAPP");
    Key k = create(LocalMachine, key);  // a new hive is created
    ASSERT_EQ(setValue(k, QStringLiteral("Seen"), ValueType::DWord, encodeDWord(5)), Status::Success);
    resetHives();
    // The file is writable for this process, so the AccessDenied results below come from how the
    // store opens an existing machine hive, not from the file's mode.
    ASSERT_EQ(::access(QFile::encodeName(path).constData(), W_OK), 0) << "writable for this user";
    // state joins the folder's file names, hidden ones included, with the hive's bytes; any lock,
    // -wal or -shm file left behind or any changed byte makes it differ.
    const auto state = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QDir(QFileInfo(path).absolutePath())
                   .entryList(QDir::Files | QDir::Hidden | QDir::System)
                   .join(' ')
                   .toUtf8()
               + '\n' + f.readAll();
    };
    const QByteArray before = state();

    // An existing machine hive opens read-only by default: both an existing and a new key are
    // refused for AllAccess, while Read works.
    EXPECT_EQ(createKey(LocalMachine, key, Access::AllAccess, &k), Status::AccessDenied);
    EXPECT_EQ(createKey(LocalMachine, QStringLiteral("Software\\Other"), Access::AllAccess, &k), Status::AccessDenied);
    ASSERT_EQ(openKey(LocalMachine, key, Access::Read, &k), Status::Success);
    QByteArray data;
    ASSERT_EQ(queryValue(k, QStringLiteral("Seen"), nullptr, &data), Status::Success);
    EXPECT_EQ(decodeDWord(data), 5u);
    resetHives();
    // After reading and closing, the folder's listing and the hive's bytes must match exactly.
    EXPECT_EQ(state(), before) << "the hive, its folder or its side files were changed";

    // setHiveAccess with Writable is the request that allows changes to the machine hive again.
    setHiveAccess(Hive::Machine, HiveAccess::Writable);
    k = create(LocalMachine, key);
    EXPECT_EQ(setValue(k, QStringLiteral("Seen"), ValueType::DWord, encodeDWord(6)), Status::Success);
}

TEST_F(SettingsStoreTest, DamagedHiveIsMovedAsideAndRecreated)
{
    // Two kinds of damage: bytes that are not SQLite at all, and a valid SQLite file whose header
    // lacks the store's mark.
    const struct {
        const char* label;
        QByteArray content;
    } rows[] = {
        {"garbage", QByteArray("this is not a database at all, just some text that was left here.\n").repeated(100)},
        {"foreign database", QByteArray()},  // filled below with another program's SQLite file
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        resetHives();
        const QString dir = TestEnv::makeDir(
            QStringLiteral("hive-") + QString::fromLatin1(row.label).replace(QLatin1Char(' '), QLatin1Char('-')));
        const QString path = dir + QStringLiteral("/user.hive");
        // Empty content marks the foreign-database row, whose file is built here rather than in
        // the table.
        if (row.content.isEmpty()) {
            // A valid SQLite file that is not a hive: a table of someone else's.
            setHiveLocation(Hive::Machine, path);
            Key k = create(LocalMachine, QStringLiteral("x"));
            closeKey(k);
            resetHives();
            // Forget our mark so that the file looks foreign.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            // Offset 68 of the SQLite header holds the 4-byte application_id; writing four zero
            // bytes there removes the store's mark.
            f.seek(68);  // application_id in the SQLite header
            f.write(QByteArray(4, '\0'));
            f.close();
            // The -wal and -shm files must exist and are removed, so that only the edited main
            // file is left to open.
            ASSERT_TRUE(TestEnv::removeFile(path + QStringLiteral("-wal")));
            ASSERT_TRUE(TestEnv::removeFile(path + QStringLiteral("-shm")));
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(row.content);
        }
        // The damaged file's bytes before the open, to compare with the file moved aside.
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();

        setHiveLocation(Hive::User, path);
        testing::internal::CaptureStderr();
        // Opening the damaged file as the user hive prints a message with damaged and the path,
        // and starts a new hive at the same path, in which a write succeeds.
        Key k = create(CurrentUser, QStringLiteral("Software\\X"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("damaged"), std::string::npos) << err;
        EXPECT_NE(err.find(path.toStdString()), std::string::npos) << err;
        ASSERT_EQ(setValue(k, QStringLiteral("v"), ValueType::DWord, encodeDWord(1)), Status::Success);

        // Exactly one file named user.hive.damaged- plus a suffix must lie beside the new hive,
        // holding the old bytes unchanged.
        const QStringList aside = QDir(dir).entryList({QStringLiteral("user.hive.damaged-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << qPrintable(QDir(dir).entryList().join(QLatin1Char(' ')));
        QFile moved(dir + QLatin1Char('/') + aside.first());
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), before);  // the old bytes are kept, untouched
    }
}

// Each child process writes its own values, one transaction each, into the same key at
// the same time as the others; every value must be there afterwards.
TEST_F(SettingsStoreTest, ProcessesWritingOneHiveAtOnceLoseNothing)
{
    // The fixture's hive path is saved and set again after resetHives, so children and parent use
    // the same file with no connection open across fork.
    const QString userHive = hivePath(Hive::User);
    resetHives();  // no connection may be carried across fork
    setHiveLocation(Hive::User, userHive);
    constexpr int Processes = 4;
    constexpr int Values = 60;
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child counts failures rather than using gtest assertions and reports only through
        // its exit status; _exit skips the exit handlers and gtest teardown the child copied from
        // the parent.
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < Values; ++i) {
                Key k = 0;
                // Every child also creates the shared path, racing the others for it.
                if (createKey(CurrentUser, QStringLiteral("Software\\Race\\Shared"), Access::AllAccess, &k)
                    != Status::Success) {
                    ++failures;
                    continue;
                }
                // The name and data are unique for each pair of process and index: process 2,
                // value 7 writes p2_v7 = 2007.
                const QString name = QStringLiteral("p%1_v%2").arg(p).arg(i);
                if (setValue(k, name, ValueType::DWord, encodeDWord(std::uint32_t(p * 1000 + i))) != Status::Success)
                    ++failures;
                closeKey(k);
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Every child must exit normally with 0, so all 60 of its creates and writes succeeded.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    Key k = 0;
    ASSERT_EQ(openKey(CurrentUser, QStringLiteral("Software\\Race\\Shared"), Access::Read, &k), Status::Success);
    KeyInfo info;
    ASSERT_EQ(queryInfoKey(k, &info), Status::Success);
    // 4 processes times 60 values gives 240 values in the shared key, none lost to a concurrent
    // write.
    EXPECT_EQ(info.values, std::uint32_t(Processes * Values));
    for (int p = 0; p < Processes; ++p) {
        for (int i = 0; i < Values; ++i) {
            QByteArray data;
            ASSERT_EQ(queryValue(k, QStringLiteral("p%1_v%2").arg(p).arg(i), nullptr, &data), Status::Success);
            EXPECT_EQ(decodeDWord(data), std::uint32_t(p * 1000 + i));
        }
    }
    Key race = 0;
    ASSERT_EQ(openKey(CurrentUser, QStringLiteral("Software"), Access::Read, &race), Status::Success);
    ASSERT_EQ(queryInfoKey(race, &info), Status::Success);
    // Software holds a single subkey: the racing creates of the same path made no duplicates.
    EXPECT_EQ(info.subKeys, 1u);  // one "Race", however many processes created it
}

TEST(SystemInfoTest, KernelReleaseGivesMajorMinorBuild)
{
    const struct {
        const char* release;
        std::uint32_t major, minor, build;
    } rows[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.90.1-microsoft-standard-WSL2", 5, 15, 90},
        {"6.8", 6, 8, 0},
        {"weird", 0, 0, 0},
    };
    for (const auto& row : rows) {
        // The outputs start at 9 so that a missing write would show. The rows cover a suffix after
        // the numbers, a fourth numeric part that is ignored, two parts with build 0, and text
        // without numbers giving all zeros.
        std::uint32_t a = 9, b = 9, c = 9;
        SystemInfo::parseRelease(QString::fromLatin1(row.release), &a, &b, &c);
        EXPECT_EQ(a, row.major) << row.release;
        EXPECT_EQ(b, row.minor) << row.release;
        EXPECT_EQ(c, row.build) << row.release;
    }
    // The running system is only checked for a positive major version and the NT platform id.
    const SystemInfo::OSVersion v = SystemInfo::osVersion();
    EXPECT_GT(v.majorVersion, 0u);
    EXPECT_EQ(v.platformId, SystemInfo::PlatformNT);
}

}  // namespace

namespace {

// Exit code and both output streams of one lumo-reg run, decoded as UTF-8.
struct ToolRun {
    int exitCode;
    QString out;
    QString err;
};

// Runs lumo-reg with the arguments, writes input to its stdin and closes it, so a prompt gets the
// answer or end of input, then waits up to 30 seconds. A given limit is applied in the child by
// setChildProcessModifier before the program starts.
ToolRun lumoReg(const QStringList& args, const QByteArray& input = QByteArray(),
                std::optional<LimitedProcess::Limit> limit = std::nullopt)
{
    QProcess p;
    if (limit)
        p.setChildProcessModifier([limit] { LimitedProcess::apply(*limit); });
    p.start(TestEnv::programPath(QStringLiteral("lumo-reg")), args);
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

TEST(LumoRegTest, AddQueryDeleteOnTheUserHive)
{
    // The variable points the tool's machine hive into the test folder; set in this process's
    // environment, it is inherited by every lumo-reg started later.
    qputenv("LUMO_MACHINE_HIVE",
            QFile::encodeName(TestEnv::makeDir(QStringLiteral("etc")) + QStringLiteral("/m.hive")));
    const QString key = QStringLiteral("HKCU\\Software\\Karvell\\LumoVavadiza\\Settings");
    // shown is the line query prints: name, type and data separated by four spaces, with DWORDs in
    // lower-case hex after 0x.
    const struct {
        const char* name;
        const char* type;
        const char* data;
        const char* shown;
    } rows[] = {
        {"ProxyEnable", "REG_DWORD", "1", "ProxyEnable    REG_DWORD    0x1"},
        {"ProxyServer", "REG_SZ", "proxy.example", "ProxyServer    REG_SZ    proxy.example"},
        {"Path", "REG_EXPAND_SZ", "%TEMP%\\x", "Path    REG_EXPAND_SZ    %TEMP%\\x"},
        {"Big", "REG_DWORD", "0xFFFFFFFF", "Big    REG_DWORD    0xffffffff"},
    };
    for (const auto& row : rows) {
        const ToolRun r = lumoReg({QStringLiteral("add"), key, QStringLiteral("/v"), QString::fromLatin1(row.name),
                                   QStringLiteral("/t"), QString::fromLatin1(row.type), QStringLiteral("/d"),
                                   QString::fromUtf8(row.data)});
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    }
    const ToolRun all = lumoReg({QStringLiteral("query"), key});
    ASSERT_EQ(all.exitCode, 0) << qPrintable(all.err);
    // query prints the key's full name with HKCU written out, then one line per value.
    EXPECT_TRUE(all.out.startsWith(QStringLiteral("HKEY_CURRENT_USER\\Software\\Karvell\\LumoVavadiza\\Settings\n")));
    for (const auto& row : rows)
        EXPECT_TRUE(all.out.contains(QString::fromUtf8(row.shown))) << qPrintable(all.out);

    // The program's own reading sees what the tool wrote.
    resetHives();
    Key k = 0;
    ASSERT_EQ(openKey(CurrentUser, QStringLiteral("Software\\Karvell\\LumoVavadiza\\Settings"), Access::Read, &k),
              Status::Success);
    ValueType type{};
    QByteArray data;
    ASSERT_EQ(queryValue(k, QStringLiteral("ProxyServer"), &type, &data), Status::Success);
    EXPECT_EQ(data, encodeString(QStringLiteral("proxy.example")));
    resetHives();

    // Overwriting without /f asks; "n" keeps the value.
    ToolRun r = lumoReg({QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("ProxyEnable"),
                         QStringLiteral("/t"), QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QStringLiteral("0")},
                        "n\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(lumoReg({QStringLiteral("query"), key, QStringLiteral("/v"), QStringLiteral("proxyenable")})
                    .out.contains(QStringLiteral("0x1")));

    // 12ab is not a valid DWORD, so the tool exits 1 with a message beginning ERROR:.
    const ToolRun bad =
        lumoReg({QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("X"), QStringLiteral("/t"),
                 QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QStringLiteral("12ab")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.startsWith(QStringLiteral("ERROR:")));

    r = lumoReg(
        {QStringLiteral("delete"), key, QStringLiteral("/v"), QStringLiteral("ProxyServer"), QStringLiteral("/f")});
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    r = lumoReg({QStringLiteral("query"), key, QStringLiteral("/v"), QStringLiteral("ProxyServer")});
    EXPECT_EQ(r.exitCode, 1);
    // Deleting a parent key with /f removes its whole subtree, so the later query of the child key
    // fails with unable to find.
    r = lumoReg({QStringLiteral("delete"), QStringLiteral("HKCU\\Software\\Karvell"), QStringLiteral("/f")});
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    r = lumoReg({QStringLiteral("query"), key});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("unable to find"))) << qPrintable(r.err);

    // The machine hive, through its override: made by the first change, changed by the next.
    for (const char* data : {"first", "machine"}) {
        // No /t is given, and the query shows REG_SZ. The first add creates the machine hive at
        // the override path; the second overwrites its value, with /f so no prompt is shown.
        r = lumoReg({QStringLiteral("add"), QStringLiteral("HKLM\\Software\\TEST\\TESTAPP"), QStringLiteral("/v"),
                     QStringLiteral("M"), QStringLiteral("/d"), QString::fromLatin1(data), QStringLiteral("/f")});
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    }
    EXPECT_TRUE(lumoReg({QStringLiteral("query"), QStringLiteral("HKLM\\Software\\TEST\\TESTAPP")})
                    .out.contains(QStringLiteral("M    REG_SZ    machine")));
}

// Once the tool has ended, the hive file alone holds everything it wrote: a copy of it
// without its side files is complete. The hive may hold proxy settings: it is private.
TEST(LumoRegTest, UserHiveIsCompleteAndPrivateAfterTheToolEnds)
{
    // The user hive is set to its default place, the same one the tool uses.
    resetHives();
    const QString hive = hivePath(Hive::User);
    const QString key = QStringLiteral("HKCU\\Software\\Karvell\\LumoVavadiza\\Settings");
    for (int i = 0; i < 5; ++i) {
        const ToolRun r =
            lumoReg({QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("V%1").arg(i),
                     QStringLiteral("/t"), QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QString::number(i)});
        ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
        // After each run the hive and each side file that exists must have mode 0600; files that
        // are absent are skipped.
        for (const QString& file : {hive, hive + QStringLiteral("-wal"), hive + QStringLiteral("-shm")}) {
            struct stat st {};
            if (::stat(QFile::encodeName(file).constData(), &st) == 0) {
                EXPECT_EQ(st.st_mode & 0777, 0600u) << qPrintable(file);
            }
        }
    }
    // No -wal file remains after the tool ends, so all of its writes are in the main file.
    EXPECT_FALSE(QFileInfo::exists(hive + QStringLiteral("-wal")));

    const QString copy = TestEnv::makeDir(QStringLiteral("copy")) + QStringLiteral("/user.hive");
    // Only the main file is copied and opened read-only, and the last value written, V4, is found
    // in it.
    ASSERT_TRUE(QFile::copy(hive, copy));
    setHiveLocation(Hive::User, copy, false);
    Key k = 0;
    ASSERT_EQ(openKey(CurrentUser, QStringLiteral("Software\\Karvell\\LumoVavadiza\\Settings"), Access::Read, &k),
              Status::Success);
    QByteArray data;
    ASSERT_EQ(queryValue(k, QStringLiteral("V4"), nullptr, &data), Status::Success);
    EXPECT_EQ(decodeDWord(data), 4u);
    resetHives();
}

// A locked-down home or a full disk: the tool still shows the values, and a change fails
// with the store's message. The values stay, and once the disk has room (or the folder may
// be written again) a change is made as usual.
TEST(LumoRegTest, HiveThatCannotBeWrittenIsReadAndAChangeFailsWithItsMessage)
{
    const QString key = QStringLiteral("HKCU\\Software\\Karvell\\LumoVavadiza\\Settings");
    const QStringList query{QStringLiteral("query"), key, QStringLiteral("/v"), QStringLiteral("ProxyServer")};
    const auto add = [&](const QString& data) {
        return QStringList{QStringLiteral("add"), key,  QStringLiteral("/v"), QStringLiteral("ProxyServer"),
                           QStringLiteral("/d"),  data, QStringLiteral("/f")};
    };
    resetHives();
    const QString hive = hivePath(Hive::User);
    // Each row makes the hive unwritable in its own way, some with a limit for the tool's process;
    // the value is written while the hive is still writable.
    for (const TestHives::Unwritable& row : TestHives::UnwritableHives) {
        SCOPED_TRACE(row.label);
        ASSERT_EQ(lumoReg(add(QStringLiteral("proxy.example"))).exitCode, 0);
        {
            // The hive stays unwritable only inside this block, and the row's limit, if any,
            // applies to both tool runs.
            TestHives::UnwritableHive unwritable(hive, row);
            const ToolRun shown = lumoReg(query, {}, row.limit);
            EXPECT_EQ(shown.exitCode, 0) << qPrintable(shown.err);
            EXPECT_TRUE(shown.out.contains(QStringLiteral("ProxyServer    REG_SZ    proxy.example")))
                << qPrintable(shown.out);
            const ToolRun changed = lumoReg(add(QStringLiteral("other.example")), {}, row.limit);
            EXPECT_EQ(changed.exitCode, 1);
            // A failed change exits 1 with exactly this message, while the query above still
            // exited 0.
            EXPECT_EQ(changed.err, QStringLiteral("ERROR: The settings file could not be read or written.\n"));
        }
        // Outside the block the old value is still there, and a new change succeeds.
        EXPECT_TRUE(lumoReg(query).out.contains(QStringLiteral("proxy.example")));
        const ToolRun later = lumoReg(add(QStringLiteral("later.example")));
        EXPECT_EQ(later.exitCode, 0) << qPrintable(later.err);
    }
}

// A hive made by an older version with the usual mode is made private when it is opened.
TEST_F(SettingsStoreTest, OpenUserHiveIsTightenedToTheUser)
{
    const QString hive = hivePath(Hive::User);
    closeKey(create(CurrentUser, QStringLiteral("Software\\A")));
    resetHives();
    // The hive is made with a key, closed, then set to 0644; opening it again for a change must
    // set it back to 0600.
    ASSERT_EQ(::chmod(QFile::encodeName(hive).constData(), 0644), 0);
    setHiveLocation(Hive::User, hive);
    closeKey(create(CurrentUser, QStringLiteral("Software\\B")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(hive).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

namespace {

TEST_F(SettingsStoreTest, MidiMapperReadsItsDeviceFromTheStore)
{
    // The mapper now reads from the store; with no key yet, DeviceSpec falls back to synth.
    UseSettingsStoreForMidiMapper();
    EXPECT_EQ(MidiMapper::DeviceSpec(), QStringLiteral("synth"));  // no key yet
    Key k = create(CurrentUser, QStringLiteral("System\\MIDI Mapper"));
    ASSERT_EQ(setValue(k, QStringLiteral("device"), ValueType::String, encodeString(QStringLiteral("capture:/tmp/x"))),
              Status::Success);
    ASSERT_EQ(setValue(k, QStringLiteral("SoundFont"), ValueType::DWord, encodeDWord(1)), Status::Success);
    EXPECT_EQ(MidiMapper::DeviceSpec(), QStringLiteral("capture:/tmp/x"));
    // SoundFont is stored as a DWord, and Value answers an empty string for a value that is not a
    // string.
    EXPECT_EQ(MidiMapper::Value(QStringLiteral("SoundFont")), QString());  // not a string: unset
    // The mapper's settings source is set to null at the end of the case.
    MidiMapper::SetSettings(nullptr);
}

}  // namespace
