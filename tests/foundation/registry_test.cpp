/*
 * Tests a registry wrapper, the user and system profiles built on it, and a recent-file list, all
 * against hives kept in per-test files. Values are planted raw with put or written through
 * TBxRegistry, then read back to check type rules, defaults, case-insensitive names, path handling
 * and the messages raised on failure. Profiles must have Loaded called before use, which creates
 * their keys and fixes the root key. One test runs in a limited child process to show that
 * settings in an unwritable hive still read and that a write raises without altering the file.
 */
#include "foundation/TBxTools_Profile.h"
#include "foundation/TBxTools_RecentFiles.h"
#include "foundation/TBxTools_Registry.h"

#include "common/TestEnv.h"
#include "common/TestHives.h"
#include "common/limited_process.h"

#include <QFile>
#include <QWidget>

#include <gtest/gtest.h>

using namespace SettingsStore;

namespace {

// Fresh hives in the test's own folder; the machine hive never touches /etc.
class RegistryTest : public ::testing::Test {
protected:
    // Each test starts on empty hives and resetHives releases them afterwards, so no value planted
    // by one test is seen by the next.
    void SetUp() override { TestHives::useFresh(QStringLiteral("registry")); }
    void TearDown() override { resetHives(); }

    // Stores a raw value below HKEY_CURRENT_USER, as another program could have.
    static void put(const QString& key, const QString& name, ValueType type, const QByteArray& data)
    {
        // Bypasses TBxRegistry, so a test can store types and byte layouts the wrapper itself
        // would never write.
        TestHives::putUserValue(key, name, type, data);
    }
    // Opens read-only and closes at once, so checking never creates the key; any status other than
    // Success counts as absent.
    static bool keyExists(Key hive, const QString& path)
    {
        Key k = 0;
        if (openKey(hive, path, Access::Read, &k) != Status::Success)
            return false;
        closeKey(k);
        return true;
    }
    // An unopenable file yields an empty array, so a missing file compares equal to an empty one.
    static QByteArray bytesOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Only Exception is caught; other exception types propagate. The sentinel text makes an
    // expected message fail visibly when nothing was thrown.
    static QString messageOf(const std::function<void()>& fn)
    {
        try {
            fn();
        } catch (const Exception& e) {
            return e.message();
        }
        return QStringLiteral("<no exception>");
    }
};

// Relative to the user hive; it is the Settings key a profile with root key Karvell\LumoVavadiza
// creates below Software.
const QString SettingsKey = QStringLiteral("Software\\Karvell\\LumoVavadiza\\Settings");

TEST_F(RegistryTest, DefaultReturningReadsOfStoredValues)
{
    // Each row stores one value, then reads it once as a Boolean and once as a string with the
    // given defaults. For example, DWORD 2 reads as true, while reading it as a string fails the
    // type check and returns the default "d".
    const struct {
        const char* label;
        const char* name;
        ValueType type;
        QByteArray data;
        bool boolDefault;
        bool expectedBool;
        QString stringDefault;
        QString expectedString;
    } rows[] = {
        {"SZ \"1\" is no Boolean", "ProxyEnable", ValueType::String, encodeString(QStringLiteral("1")), false, false,
         QStringLiteral("d"), QStringLiteral("1")},
        {"DWORD 2 is true", "ProxyEnable", ValueType::DWord, encodeDWord(2), false, true, QStringLiteral("d"),
         QStringLiteral("d")},
        {"DWORD 0 is false", "ProxyEnable", ValueType::DWord, encodeDWord(0), true, false, QString(), QString()},
        {"other letter case", "proxyenable", ValueType::DWord, encodeDWord(1), false, true, QString(), QString()},
        {"EXPAND_SZ stays unexpanded", "ProxyServer", ValueType::ExpandString, encodeString(QStringLiteral("%TEMP%")),
         true, true, QString(), QStringLiteral("%TEMP%")},
        {"empty SZ beats the default", "ProxyServer", ValueType::String, encodeString(QString()), true, true,
         QStringLiteral("d"), QString()},
        {"SZ of size 0 is empty", "ProxyServer", ValueType::String, QByteArray(), true, true, QStringLiteral("d"),
         QString()},
        {"text ends at the first zero", "ProxyServer", ValueType::String, QByteArray("a\0b\0\0\0c\0\0\0", 10), true,
         true, QString(), QStringLiteral("ab")},
        {"DWORD read as string", "ProxyPort", ValueType::DWord, encodeDWord(80), false, true, QStringLiteral("d"),
         QStringLiteral("d")},
        {"binary of 8 bytes is no Boolean", "ProxyEnable", ValueType::Binary, QByteArray(8, '\1'), true, true,
         QStringLiteral("d"), QStringLiteral("d")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // SetUp is called again so each row sees only its own value, not those planted by earlier
        // rows.
        resetHives();
        SetUp();
        put(SettingsKey, QString::fromLatin1(row.name), row.type, row.data);
        TBxRegistry reg;
        // The leading backslash makes the path start at the root rather than at any current key.
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\") + SettingsKey, false));
        // The value is asked for in the program's spelling whatever its stored spelling.
        const QString asked = QString::fromLatin1(row.name).compare(QStringLiteral("proxyenable")) == 0
                                  ? QStringLiteral("ProxyEnable")
                                  : QString::fromLatin1(row.name);
        EXPECT_TRUE(reg.HasValueName(asked));
        EXPECT_EQ(reg.ReadBoolOrDefault(asked, row.boolDefault), row.expectedBool);
        EXPECT_EQ(reg.ReadStringOrDefault(asked, row.stringDefault), row.expectedString);
        // An absent name never raises in the OrDefault reads; the caller's default comes back
        // unchanged.
        EXPECT_FALSE(reg.HasValueName(QStringLiteral("Other")));
        EXPECT_TRUE(reg.ReadBoolOrDefault(QStringLiteral("Other"), true));
        EXPECT_EQ(reg.ReadStringOrDefault(QStringLiteral("Other"), QStringLiteral("x")), QStringLiteral("x"));
    }
}

TEST_F(RegistryTest, PlainReadsAndWritesRaiseWithTheValueName)
{
    put(SettingsKey, QStringLiteral("Text"), ValueType::String, encodeString(QStringLiteral("t")));
    put(SettingsKey, QStringLiteral("Big"), ValueType::Binary, QByteArray(5, '\0'));
    // -7 is stored as its unsigned 32-bit pattern; ReadInteger turns it back into a signed -7.
    put(SettingsKey, QStringLiteral("Num"), ValueType::DWord, encodeDWord(std::uint32_t(-7)));
    TBxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(SettingsKey, false));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("num")), -7);
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Num")));
    // A missing string reads as empty without raising, unlike ReadInteger on the same name just
    // below.
    EXPECT_EQ(reg.ReadString(QStringLiteral("Missing")), QString());
    EXPECT_EQ(messageOf([&] { reg.ReadInteger(QStringLiteral("Missing")); }),
              QStringLiteral("'Missing' の取得に失敗しました"));
    // A 5-byte binary value is not DWORD-sized, so it gives the read-failure message rather than
    // the type message.
    EXPECT_EQ(messageOf([&] { reg.ReadInteger(QStringLiteral("Big")); }), QStringLiteral("'Big' の取得に失敗しました"));
    // A String value read as a Boolean raises the type-mismatch message, which names the value.
    EXPECT_EQ(messageOf([&] { reg.ReadBool(QStringLiteral("Text")); }), QStringLiteral("'Text' のデータ型が不正です"));
    EXPECT_EQ(messageOf([&] { reg.ReadString(QStringLiteral("Num")); }), QStringLiteral("'Num' のデータ型が不正です"));

    reg.WriteBool(QStringLiteral("Flag"), true);
    reg.WriteString(QStringLiteral("Name"), QStringLiteral("ミルテラ"));
    reg.WriteInteger(QStringLiteral("Neg"), -30);
    Key k = reg.CurrentKey();
    ValueType type{};
    QByteArray data;
    ASSERT_EQ(queryValue(k, QStringLiteral("Flag"), &type, &data), Status::Success);
    EXPECT_EQ(type, ValueType::DWord);
    EXPECT_EQ(data, encodeDWord(1));
    ASSERT_EQ(queryValue(k, QStringLiteral("Name"), &type, &data), Status::Success);
    EXPECT_EQ(type, ValueType::String);
    // Four UTF-16 characters plus the terminator at 2 bytes each gives 10 bytes.
    EXPECT_EQ(data.size(), (4 + 1) * 2);  // with its terminating zero
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Neg")), -30);
    EXPECT_TRUE(reg.DeleteValue(QStringLiteral("flag")));
    // The first delete removed the value, so the second reports false.
    EXPECT_FALSE(reg.DeleteValue(QStringLiteral("flag")));

    // Without a current key: reads give defaults, writes raise, listing is empty.
    TBxRegistry none;
    // With root 0 there is no hive, so even OpenKey with create fails, and each member afterwards
    // acts on no key.
    none.SetRootKey(0);
    EXPECT_FALSE(none.OpenKey(QStringLiteral("X"), true));
    EXPECT_EQ(none.CurrentKey(), HKEY(0));
    EXPECT_TRUE(none.GetValueNames().isEmpty());
    EXPECT_TRUE(none.ReadBoolOrDefault(QStringLiteral("X"), true));
    EXPECT_FALSE(none.DeleteValue(QStringLiteral("X")));
    // Writes without a key raise the write-failure message instead of returning quietly.
    EXPECT_EQ(messageOf([&] { none.WriteBool(QStringLiteral("ProxyEnable"), true); }),
              QStringLiteral("'ProxyEnable' の設定に失敗しました"));
}

TEST_F(RegistryTest, OpenKeyPathRules)
{
    TBxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\A"), true));
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\A"));
    // Without a leading backslash the path is appended to the current path.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("B"), true));  // relative to the current key
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\A\\B"));
    EXPECT_TRUE(keyExists(CurrentUser, QStringLiteral("Software\\A\\B")));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\C"), true));  // from the root
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\C"));
    // An absolute path is never appended to the old current path.
    EXPECT_FALSE(keyExists(CurrentUser, QStringLiteral("Software\\A\\B\\Software")));

    const HKEY before = reg.CurrentKey();
    // A failed open leaves both the current key and the current path as they were.
    EXPECT_FALSE(reg.OpenKey(QStringLiteral("Missing"), false));  // failure changes nothing
    EXPECT_EQ(reg.CurrentKey(), before);
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\C"));

    // Read-only opening keeps the view bits and takes the rights that worked.
    TBxRegistry ro;
    // The requested rights are all-access plus the 64-bit view bit; the read-only open keeps that
    // bit but narrows the rights.
    ro.SetAccess(KEY_ALL_ACCESS | Access::View64);
    ASSERT_TRUE(ro.OpenKeyReadOnly(QStringLiteral("\\Software\\A")));
    EXPECT_EQ(ro.Access(), KEY_READ | Access::View64);
    // The key is open for reading only, so a write raises.
    EXPECT_EQ(messageOf([&] { ro.WriteBool(QStringLiteral("X"), true); }), QStringLiteral("'X' の設定に失敗しました"));

    // A new root closes the current key.
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.CurrentKey(), HKEY(0));
    EXPECT_TRUE(reg.CurrentPath().isEmpty());
}

// Before Loaded, the settings accessor raises. Loaded creates Software\<root> and its Settings
// subkey, and after that the root key is fixed.
TEST_F(RegistryTest, UserProfileFirstRunCreatesItsKeys)
{
    QWidget form;
    TBxUserProfile profile(&form);
    // Root key a new profile uses when none is set.
    EXPECT_EQ(profile.RootKey(), QStringLiteral("TEST\\TESTAPP"));
    EXPECT_EQ(messageOf([&] { profile.SettingsRegistry(); }),
              QStringLiteral("TBxProfileオブジェクトが作成されていません"));
    profile.SetRootKey(QStringLiteral("Karvell\\LumoVavadiza"));
    profile.SetMaxRecentFiles(5);
    profile.Loaded();

    EXPECT_TRUE(keyExists(CurrentUser, QStringLiteral("Software\\Karvell\\LumoVavadiza")));
    EXPECT_TRUE(keyExists(CurrentUser, SettingsKey));
    EXPECT_EQ(profile.Profile()->RecentFiles(), nullptr);  // never created, whatever MaxRecentFiles says
    TBxRegistry* settings = profile.SettingsRegistry();
    EXPECT_FALSE(settings->ReadBoolOrDefault(QStringLiteral("ProxyEnable"), false));
    EXPECT_EQ(settings->ReadStringOrDefault(QStringLiteral("ProxyServer"), QString()), QString());
    settings->WriteString(QStringLiteral("ProxyPort"), QStringLiteral("8080"));
    EXPECT_EQ(settings->ReadStringOrDefault(QStringLiteral("ProxyPort"), QString()), QStringLiteral("8080"));

    // After Loaded, changing the root raises and the old value stays.
    EXPECT_EQ(messageOf([&] { profile.SetRootKey(QStringLiteral("Other")); }),
              QStringLiteral("TBxUserPrifile.RootKey: 実行中にこの値を変更する事はできません"));
    EXPECT_EQ(profile.RootKey(), QStringLiteral("Karvell\\LumoVavadiza"));
}

TEST_F(RegistryTest, ProfileRootKeyRules)
{
    TBxUserProfile deep;
    deep.SetRootKey(QStringLiteral("A\\B\\C"));
    deep.Loaded();
    // Every level of a multi-part root is created, down to Settings.
    EXPECT_TRUE(keyExists(CurrentUser, QStringLiteral("Software\\A\\B\\C\\Settings")));

    TBxUserProfile empty;
    empty.SetRootKey(QString());
    // An empty root is accepted by SetRootKey and rejected only when Loaded runs.
    EXPECT_EQ(messageOf([&] { empty.Loaded(); }), QStringLiteral("TBxUserProfile: RootKeyを指定してください"));
    TBxSystemProfile emptySystem;
    emptySystem.SetRootKey(QString());
    EXPECT_EQ(messageOf([&] { emptySystem.Loaded(); }), QStringLiteral("TBxSystemProfile: RootKeyを指定してください"));

    TBxSystemProfile system;
    // Version queries raise until Loaded has built the inner profile.
    EXPECT_EQ(messageOf([&] { system.OSMajorVersion(); }),
              QStringLiteral("TBxSysProfileオブジェクトが作成されていません"));
    system.Loaded();
    // The system profile creates its key in the machine hive, not the user hive.
    EXPECT_TRUE(keyExists(LocalMachine, QStringLiteral("Software\\TEST\\TESTAPP")));
    EXPECT_EQ(messageOf([&] { system.SetRootKey(QStringLiteral("X")); }),
              QStringLiteral("TSystemPrifile.RootKey: 実行中にこの値を変更する事はできません"));
}

// Counts how often the platform is asked for the version.
class CountingSysProfile : public TBxSysProfile {
public:
    using TBxSysProfile::TBxSysProfile;
    // Counts each call before doing the real loading, so the test can tell whether results are
    // cached.
    void LoadVersionInfo() override
    {
        ++loads;
        TBxSysProfile::LoadVersionInfo();
    }
    int loads = 0;
};

class CountingSystemProfile : public TBxSystemProfile {
public:
    CountingSysProfile* made = nullptr;

protected:
    // Keeps a raw pointer to the instance it hands out; the test reads it after Loaded to inspect
    // the instance.
    std::unique_ptr<TBxSysProfile> CreateSysProfile(const QString& rootKey) override
    {
        auto p = std::make_unique<CountingSysProfile>(rootKey);
        made = p.get();
        return p;
    }
};

TEST_F(RegistryTest, VersionIsQueriedOnceEvenWithoutAMachineKey)
{
    // A machine hive the user may not change: the key cannot be created, and that is
    // no error.
    const QString dir = TestEnv::makeDir(QStringLiteral("readonly-etc"));
    // The machine hive is made read-only, so the profile's key cannot be created.
    setHiveLocation(Hive::Machine, dir + QStringLiteral("/machine.hive"), /*writable=*/false);
    CountingSystemProfile system;
    system.Loaded();
    ASSERT_NE(system.made, nullptr);
    // No key was opened, and Loaded still completed without raising.
    EXPECT_EQ(system.made->CurrentKey(), HKEY(0));
    const int major = system.OSMajorVersion();
    EXPECT_GT(major, 0);
    EXPECT_EQ(system.OSMajorVersion(), major);
    // Two version queries load once, so the first result is kept.
    EXPECT_EQ(system.made->loads, 1);
    EXPECT_EQ(system.made->PlatformId, 2);
}

// A locked-down home or a full disk: the user's own proxy settings are still read, a change
// raises its message, and the hive file stays as it was.
TEST_F(RegistryTest, SettingsThatCannotBeWrittenAreReadAndAChangeRaises)
{
    // Each row sets up a different way the hive file cannot be written.
    for (const TestHives::Unwritable& row : TestHives::UnwritableHives) {
        SCOPED_TRACE(row.label);
        TestHives::useFresh(QStringLiteral("unwritable"));
        put(SettingsKey, QStringLiteral("ProxyEnable"), ValueType::DWord, encodeDWord(1));
        put(SettingsKey, QStringLiteral("ProxyServer"), ValueType::String,
            encodeString(QStringLiteral("proxy.example")));
        const QString hive = hivePath(Hive::User);
        // Re-setting the location drops the open connection, so the child reads the values from
        // the file alone.
        setHiveLocation(Hive::User, hive);  // closes the connection: the file alone holds the values
        const QByteArray before = bytesOf(hive);
        {
            // Makes the hive unwritable for this object's lifetime, in the way the row describes.
            TestHives::UnwritableHive unwritable(hive, row);
            // The lambda runs in a child process under the row's limit and returns the problems it
            // found; an empty list means every check passed.
            const QStringList problems = LimitedProcess::runInChild(row.limit, [] {
                QStringList problems;
                TBxProfile profile(QStringLiteral("Karvell\\LumoVavadiza"), 0);
                TBxRegistry* settings = profile.SettingsRegistry();
                if (!settings->ReadBoolOrDefault(QStringLiteral("ProxyEnable"), false))
                    problems << QStringLiteral("ProxyEnable not read");
                const QString server =
                    settings->ReadStringOrDefault(QStringLiteral("ProxyServer"), QStringLiteral("-"));
                if (server != QStringLiteral("proxy.example"))
                    problems << QStringLiteral("ProxyServer read as ") + server;
                const QString message =
                    messageOf([&] { settings->WriteString(QStringLiteral("ProxyServer"), QStringLiteral("x")); });
                if (message != QStringLiteral("'ProxyServer' の設定に失敗しました"))
                    problems << QStringLiteral("the write gave ") + message;
                return problems;
            });
            EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join(QStringLiteral("; ")));
        }
        // A failed write in the child must leave the file byte for byte as it was.
        EXPECT_EQ(bytesOf(hive), before);
    }
}

TEST_F(RegistryTest, RecentFileListKeepsTheNewestAndRenumbers)
{
    const QString listKey = QStringLiteral("Software\\R\\Recent File List");
    put(listKey, QStringLiteral("File1"), ValueType::String, encodeString(QStringLiteral("a")));
    // The gap at File2 and the empty File4 are both skipped when the list loads.
    put(listKey, QStringLiteral("File3"), ValueType::String, encodeString(QStringLiteral("c")));  // File2 missing
    put(listKey, QStringLiteral("File4"), ValueType::String, encodeString(QString()));
    put(listKey, QStringLiteral("File5"), ValueType::String, encodeString(QStringLiteral("e")));
    TBxRegistry profile;
    ASSERT_TRUE(profile.OpenKey(QStringLiteral("Software\\R"), true));
    {
        // Only File1 to File4 are read for a limit of 4, giving a and c. When list leaves scope it
        // writes Files back: a, c, x, y, z is five entries, the oldest is dropped, and c, x, y, z
        // become File1 to File4.
        TBxRecentFileList list(&profile, 4);
        EXPECT_EQ(list.Files, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
        list.Files << QStringLiteral("x") << QStringLiteral("y") << QStringLiteral("z");
    }
    TBxRegistry check;
    ASSERT_TRUE(check.OpenKey(QStringLiteral("\\") + listKey, false));
    const char* expected[] = {"c", "x", "y", "z"};  // the first of five dropped
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(check.ReadString(QStringLiteral("File%1").arg(n)), QString::fromLatin1(expected[n - 1]));
    // File5 is beyond the limit, so it is neither read nor rewritten.
    EXPECT_EQ(check.ReadString(QStringLiteral("File5")), QStringLiteral("e"));  // beyond MaxFiles: untouched

    put(listKey, QStringLiteral("File2"), ValueType::DWord, encodeDWord(1));
    // A non-string entry inside the limit makes construction raise the type-mismatch message for
    // that name.
    EXPECT_EQ(messageOf([&] { TBxRecentFileList bad(&profile, 4); }), QStringLiteral("'File2' のデータ型が不正です"));
}

}  // namespace
