#include "platform/NamedObjects.h"
#include "platform/ProcessStart.h"

#include "common/TestEnv.h"
#include "common/zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

// Each test process has its own XDG_RUNTIME_DIR, so every test starts with an empty folder.
// Several objects of one name inside this process behave like holders in separate
// processes: each keeps its own descriptor, and flock sets them against each other.

namespace {

QString folder()
{
    return NamedObjects::runtimeFolder();
}

TEST(NamedObjectsTest, RuntimeFolderIsPrivateToTheUser)
{
    const QString path = folder();
    ASSERT_EQ(path, TestEnv::runtimeDir() + QStringLiteral("/LumoPlayer"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A folder left with wider rights is narrowed before use.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    EXPECT_EQ(folder(), path);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(NamedObjectsTest, FolderReplacedByALinkIsRefusedAndEveryObjectFails)
{
    const QString elsewhere = TestEnv::makeDir(QStringLiteral("elsewhere"));
    const QString path = TestEnv::runtimeDir() + QStringLiteral("/LumoPlayer");
    ASSERT_TRUE(TestEnv::removeTree(path));
    ASSERT_TRUE(QFile::link(elsewhere, path));

    EXPECT_TRUE(folder().isEmpty());
    NamedSemaphore gate(QStringLiteral("Gate"), 2);
    EXPECT_FALSE(gate.isValid());
    gate.acquire();  // returns at once: a missing object does not hold anyone up
    EXPECT_EQ(gate.heldUnits(), 0);
    NamedMutex mutex(QStringLiteral("Mutex"));
    EXPECT_EQ(mutex.tryLock(), NamedMutex::TryResult::Failed);
    EXPECT_EQ(AtomTable::add(QStringLiteral("Atom")), 0);
    WindowEntry entry(QStringLiteral("Title"));
    EXPECT_EQ(entry.handle(), 0u);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

// Without XDG_RUNTIME_DIR the folder lies below the user's cache folder, where no other user
// can make it first; what the player makes on the way is for the user alone.
TEST(NamedObjectsTest, RuntimeFolderWithoutASessionFolderIsPrivateBelowTheCacheFolder)
{
    qunsetenv("XDG_RUNTIME_DIR");
    const QString home = TestEnv::makeDir(QStringLiteral("home"));
    const struct {
        const char* label;
        QString cacheHome;  // XDG_CACHE_HOME; empty: not set
        QString expected;
    } rows[] = {
        {"cache folder named", TestEnv::cacheDir(), TestEnv::cacheDir() + QStringLiteral("/LumoPlayer/runtime")},
        {"default cache folder", QString(), home + QStringLiteral("/.cache/LumoPlayer/runtime")},
    };
    // HOME is not one of the case's folders: it is given back afterwards.
    const std::optional<QByteArray> realHome =
        qEnvironmentVariableIsSet("HOME") ? std::optional(qgetenv("HOME")) : std::nullopt;
    const auto restoreHome = qScopeGuard([&] { realHome ? qputenv("HOME", *realHome) : qunsetenv("HOME"); });
    qputenv("HOME", QFile::encodeName(home));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.cacheHome.isEmpty())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", QFile::encodeName(row.cacheHome));
        ASSERT_EQ(folder(), row.expected);
        for (const QString& made : {row.expected, QFileInfo(row.expected).absolutePath()}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << qPrintable(made);
        }
        NamedMutex mutex(QStringLiteral("Mutex"));
        EXPECT_EQ(mutex.tryLock(), NamedMutex::TryResult::Acquired);
    }
}

// Whatever stands in the folder's place when another user (or anything else) made it first
// is refused, and the check names the folder and tells why.
TEST(NamedObjectsTest, RuntimeFolderThatIsNotTheUsersAloneIsRefusedAndNamed)
{
    qunsetenv("XDG_RUNTIME_DIR");
    const QString path = TestEnv::cacheDir() + QStringLiteral("/LumoPlayer/runtime");
    const QString elsewhere = TestEnv::makeDir(QStringLiteral("elsewhere"));
    const struct {
        const char* label;
        std::function<bool()> make;
        const char* problem;
        bool needsRoot;
    } rows[] = {
        {"a link", [&] { return QFile::link(elsewhere, path); }, "symbolic link", false},
        {"a file", [&] { return QFile(path).open(QIODevice::WriteOnly); }, "not a folder", false},
        {"another user's folder",
         [&] { return QDir().mkdir(path) && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0; },
         "another user", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.needsRoot && ::geteuid() != 0)
            continue;  // only root can give a folder away
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(TestEnv::removeTree(path));
        ASSERT_TRUE(row.make());
        const NamedObjects::RuntimeFolder check = NamedObjects::checkRuntimeFolder();
        EXPECT_EQ(check.path, path);
        EXPECT_FALSE(check.usable());
        EXPECT_TRUE(check.problem.contains(QLatin1String(row.problem))) << qPrintable(check.problem);
        EXPECT_TRUE(folder().isEmpty());
        NamedMutex mutex(QStringLiteral("Mutex"));
        EXPECT_EQ(mutex.tryLock(), NamedMutex::TryResult::Failed);
    }
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST(NamedObjectsTest, SemaphoreGivesTwoUnitsAndAWaiterTheFirstOneReturned)
{
    NamedSemaphore first(QStringLiteral("Gate"), 2);
    NamedSemaphore second(QStringLiteral("Gate"), 2);
    auto third = std::make_unique<NamedSemaphore>(QStringLiteral("Gate"), 2);
    NamedSemaphore other(QStringLiteral("OtherGate"), 2);
    first.acquire();
    second.acquire();
    EXPECT_FALSE(third->tryAcquire());
    EXPECT_TRUE(other.tryAcquire()) << "another name is another semaphore";

    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        third->acquire();
        passed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(passed.load());
    first.release();
    waiter.join();  // acquire waits without a limit; the join hangs (and times out) if it never passes
    EXPECT_TRUE(passed.load());
    EXPECT_EQ(third->heldUnits(), 1);

    // A holder that goes away gives its unit back.
    NamedSemaphore fourth(QStringLiteral("Gate"), 2);
    EXPECT_FALSE(fourth.tryAcquire());
    third.reset();
    EXPECT_TRUE(fourth.tryAcquire());
}

TEST(NamedObjectsTest, MutexIsHeldByOneAtATimeAndForeignUnlockHasNoEffect)
{
    NamedMutex mine(QStringLiteral("Mutex"));
    NamedMutex theirs(QStringLiteral("Mutex"));
    EXPECT_FALSE(mine.isHeld()) << "created not owned";
    EXPECT_EQ(mine.tryLock(), NamedMutex::TryResult::Acquired);
    EXPECT_EQ(mine.tryLock(), NamedMutex::TryResult::Acquired) << "the holder may test again";
    theirs.unlock();  // not its own: no effect
    EXPECT_EQ(theirs.tryLock(), NamedMutex::TryResult::Busy);
    mine.unlock();
    EXPECT_EQ(theirs.tryLock(), NamedMutex::TryResult::Acquired) << "a clean unlock is not an abandonment";
}

TEST(NamedObjectsTest, AtomsAreSharedByNameAndDeletedForEveryoneAtOnce)
{
    const QString name = QStringLiteral("LumoPlayerAtom");
    EXPECT_EQ(AtomTable::find(name), 0);
    const AtomValue atom = AtomTable::add(name);
    EXPECT_GE(atom, 0xC000);
    EXPECT_EQ(AtomTable::add(name), atom) << "adding an existing atom returns it";
    EXPECT_EQ(AtomTable::find(name), atom);
    EXPECT_EQ(AtomTable::find(QStringLiteral("lumoplayeratom")), atom) << "names ignore letter case";

    const AtomValue other = AtomTable::add(QStringLiteral("Other"));
    EXPECT_NE(other, 0);
    EXPECT_NE(other, atom);

    EXPECT_TRUE(AtomTable::remove(atom));
    EXPECT_EQ(AtomTable::find(name), 0);
    EXPECT_EQ(AtomTable::find(QStringLiteral("Other")), other);

    // A newer atom of the same name gets a new value, so the stale value deletes nothing.
    const AtomValue newer = AtomTable::add(name);
    EXPECT_NE(newer, 0);
    EXPECT_NE(newer, atom);
    EXPECT_FALSE(AtomTable::remove(atom));
    EXPECT_EQ(AtomTable::find(name), newer);
}

TEST(NamedObjectsTest, DamagedAtomFileIsNotAnAtomAndIsCleanedUp)
{
    const QString name = QStringLiteral("LumoPlayerAtom");
    ASSERT_NE(AtomTable::add(name), 0);
    const QStringList files = QDir(folder()).entryList({QStringLiteral("atom.*")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    for (const QByteArray& damage : {QByteArray(), QByteArray("C0"), QByteArray("0001\n"), QByteArray("zzzz")}) {
        SCOPED_TRACE(damage.toStdString());
        QFile file(folder() + QLatin1Char('/') + files.first());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damage);
        file.close();
        EXPECT_EQ(AtomTable::find(name), 0);
        EXPECT_FALSE(file.exists());
        EXPECT_NE(AtomTable::add(name), 0);
    }
}

TEST(NamedObjectsTest, AtomAddFailsWhenTheTestHookAsksForIt)
{
    const AtomValue existing = AtomTable::add(QStringLiteral("Existing"));
    qputenv("LUMO_TEST_ATOM_ADD_FAILS", "1");
    EXPECT_EQ(AtomTable::add(QStringLiteral("LumoPlayerAtom")), 0);
    EXPECT_EQ(AtomTable::find(QStringLiteral("Existing")), existing) << "lookups are not affected";
    qunsetenv("LUMO_TEST_ATOM_ADD_FAILS");
    EXPECT_NE(AtomTable::add(QStringLiteral("LumoPlayerAtom")), 0);
}

TEST(NamedObjectsTest, WindowEntryIsFoundByTitleWithItsDataUntilItGoes)
{
    const QString title = QStringLiteral("ミルテラ SMF試聴プレーヤー");
    EXPECT_EQ(WindowDirectory::findWindow(title), 0u);
    WindowHandle application = 0;
    {
        WindowEntry mainWindow(QStringLiteral("LUMO試聴プレーヤー"));
        mainWindow.setRect(QRect(500, 300, 422, 138));
        mainWindow.setVisible(true);
        WindowEntry appWindow(title);
        appWindow.setUserData(mainWindow.handle());
        application = appWindow.handle();
        ASSERT_NE(application, 0u);

        EXPECT_EQ(WindowDirectory::findWindow(title), application);
        EXPECT_TRUE(WindowDirectory::isWindow(application));
        const WindowHandle main = WindowDirectory::userData(application);
        EXPECT_EQ(main, mainWindow.handle());
        EXPECT_EQ(WindowDirectory::windowRect(main), QRect(500, 300, 422, 138));

        mainWindow.setRect(QRect(10, 20, 422, 138));  // kept up to date as the window moves
        EXPECT_EQ(WindowDirectory::windowRect(main), QRect(10, 20, 422, 138));
        const auto info = WindowDirectory::windowInfo(main);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->pid, qint64(::getpid()));
        EXPECT_TRUE(info->visible);
        EXPECT_EQ(WindowDirectory::windows().size(), 2);
    }
    EXPECT_FALSE(WindowDirectory::isWindow(application));
    EXPECT_EQ(WindowDirectory::findWindow(title), 0u);
    EXPECT_FALSE(WindowDirectory::windowRect(application));
    EXPECT_TRUE(QDir(folder()).entryList({QStringLiteral("window.*")}, QDir::Files).isEmpty());
}

TEST(NamedObjectsTest, UnheldWindowFileIsNotAWindowAndIsCleanedUp)
{
    WindowEntry live(QStringLiteral("Live"));
    // A file that nobody holds: what a killed publisher leaves behind.
    QFile leftover(folder() + QStringLiteral("/window.00000000000000aa"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write(
        R"({"handle":"aa","pid":1,"title":"Live","userData":"0","rect":[0,0,1,1],"visible":true,"changedAt":0})");
    leftover.close();

    EXPECT_FALSE(WindowDirectory::isWindow(0xaa));
    EXPECT_EQ(WindowDirectory::findWindow(QStringLiteral("Live")), live.handle());
    EXPECT_FALSE(leftover.exists());
}

// Something other than one of our files under one of our names: a FIFO (whose open() for
// reading would wait for a writer), a link to a file elsewhere, a folder. None of them may
// hold up start-up, be followed or be taken for an object.
TEST(NamedObjectsTest, ForeignEntriesUnderOurNamesAreNeitherWaitedForNorFollowed)
{
    const QString target = TestEnv::makeDir(QStringLiteral("elsewhere")) + QStringLiteral("/target");
    ZipFixture::writeFile(target, "C123\n");
    const struct {
        const char* kind;
        std::function<bool(const QByteArray&)> make;
    } kinds[] = {
        {"FIFO", [](const QByteArray& path) { return ::mkfifo(path.constData(), 0600) == 0; }},
        {"link",
         [&](const QByteArray& path) {
             return ::symlink(QFile::encodeName(target).constData(), path.constData()) == 0;
         }},
        {"folder", [](const QByteArray& path) { return ::mkdir(path.constData(), 0700) == 0; }},
    };
    const QString title = QStringLiteral("ミルテラ SMF試聴プレーヤー");
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        const QString dir = TestEnv::runtimeDir() + QStringLiteral("/LumoPlayer");
        ASSERT_TRUE(TestEnv::removeTree(dir));
        ASSERT_EQ(folder(), dir);
        for (const char* name : {"window.00000000000000aa", "mutex.Mutex", "sem.Gate.0", "sem.Gate.1", "atom.atom"})
            ASSERT_TRUE(kind.make(QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(name))));

        // Run on a thread of its own, so that an open() that waits cannot hang the test:
        // after a while the FIFOs get a writer, which ends such a wait.
        auto done = std::async(std::launch::async, [&] {
            EXPECT_EQ(WindowDirectory::findWindow(title), 0u);
            EXPECT_FALSE(WindowDirectory::isWindow(0xaa));
            NamedMutex mutex(QStringLiteral("Mutex"));
            EXPECT_EQ(mutex.tryLock(), NamedMutex::TryResult::Failed);
            NamedSemaphore gate(QStringLiteral("Gate"), 2);
            gate.acquire();  // returns: no slot can be held, so there is nothing to wait for
            EXPECT_EQ(gate.heldUnits(), 0);
            EXPECT_EQ(AtomTable::find(QStringLiteral("Atom")), 0);
        });
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "an open waited";
            for (const QString& name : QDir(dir).entryList(QDir::System | QDir::NoDotAndDotDot))
                ::close(::open(QFile::encodeName(dir + QLatin1Char('/') + name).constData(), O_WRONLY | O_NONBLOCK));
        }
        done.get();
        QFile check(target);
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        EXPECT_EQ(check.readAll(), "C123\n") << "a link was followed";
    }
}

}  // namespace

namespace {

// The order is the order in which the processes were started, not the order in which they
// came to publish it: one that publishes later but started earlier is the older one.
TEST(NamedObjectsTest, StartOrderTellsWhetherANewerInstanceStillRuns)
{
    const QString name = QStringLiteral("PlayerStartOrder");
    auto startedFirst = std::make_unique<StartOrder>(name);
    auto startedSecond = std::make_unique<StartOrder>(name);
    EXPECT_FALSE(startedFirst->newerAlive()) << "one that has not published is neither older nor newer";
    EXPECT_EQ(startedSecond->draw(2000), 2000u);
    EXPECT_EQ(startedFirst->draw(1000), 1000u);
    EXPECT_EQ(startedFirst->draw(3000), 1000u) << "a second draw keeps the number";
    EXPECT_TRUE(startedFirst->newerAlive());
    EXPECT_FALSE(startedSecond->newerAlive());
    const QList<StartOrder::Entry> running = StartOrder::running(name);
    ASSERT_EQ(running.size(), 2);
    EXPECT_EQ(running[0].number, 1000u);
    EXPECT_EQ(running[1].number, 2000u);
    EXPECT_EQ(running[1].pid, qint64(::getpid()));

    // A newer instance that has ended no longer counts, and its entry goes.
    startedSecond.reset();
    EXPECT_FALSE(startedFirst->newerAlive());
    EXPECT_EQ(StartOrder::running(name).size(), 1);

    // The same stamp twice (a start within the same microsecond) still gives two places.
    StartOrder twin(name);
    EXPECT_EQ(twin.draw(1000), 1001u);
    EXPECT_TRUE(startedFirst->newerAlive());
}

TEST(NamedObjectsTest, StartOrderEntryLeftByADeadInstanceIsNotTakenForALiveOne)
{
    const QString name = QStringLiteral("PlayerStartOrder");
    StartOrder mine(name);
    const quint64 number = mine.draw(ProcessStart::stamp());
    ASSERT_NE(number, 0u);
    // What a killed process leaves: an entry with a higher number that nobody holds.
    const QString stale = folder() + QStringLiteral("/order.%1.%2").arg(name).arg(number + 5, 16, 16, QLatin1Char('0'));
    QFile file(stale);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345\n");
    file.close();
    EXPECT_FALSE(mine.newerAlive());
    EXPECT_FALSE(QFile::exists(stale));
}

// A process started later has the higher stamp: the kernel's start tick decides, and within
// one tick the moment the stamp was taken.
TEST(ProcessStartTest, OrdersByStartTickThenByTheMomentWithinIt)
{
    const struct {
        quint64 ticks;
        quint64 momentUs;
    } earlier{500, 5'000'900}, laterInTheSameTick{500, 5'001'200}, nextTickButSlowToStamp{501, 5'010'100};
    const auto stamp = [](const auto& start) { return ProcessStart::stampFrom(start.ticks, 100, start.momentUs); };
    EXPECT_LT(stamp(earlier), stamp(laterInTheSameTick));
    EXPECT_LT(stamp(laterInTheSameTick), stamp(nextTickButSlowToStamp));
    // A process that took long to take its stamp is still ordered by its start tick.
    EXPECT_LT(stamp(laterInTheSameTick), ProcessStart::stampFrom(501, 100, 9'000'000));
    EXPECT_LT(ProcessStart::stampFrom(500, 100, 9'000'000), stamp(nextTickButSlowToStamp));

    EXPECT_EQ(ProcessStart::stamp(), ProcessStart::stamp()) << "fixed at the first call";
    EXPECT_NE(ProcessStart::stamp(), 0u);
}

}  // namespace
