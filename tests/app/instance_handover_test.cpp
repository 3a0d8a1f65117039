// Start-up and hand-over between real player processes. Every test runs in a runtime folder
// of its own (the test main sets XDG_RUNTIME_DIR), which the players inherit; the test looks
// at the same named objects through the platform layer to see what the players do.

#include "common/audition_site.h"
#include "common/player_process.h"

#include "common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>

namespace {

using namespace E2E;

// Audition files whose song lasts two minutes: an instance started with one is still playing
// when the test looks at it.
class InstanceHandoverTest : public testing::Test {
protected:
    QString longAudition(const QString& name = QStringLiteral("long"))
    {
        return site.publish(name, Songs::beats(120), 0);
    }
    AuditionSite site;
};

// An older instance as other instances see it: its atom, its application window and the main
// window at (500, 300) that the application window points to.
struct OlderInstance {
    OlderInstance()
    {
        mainWindow.setRect(QRect(500, 300, 422, 138));
        mainWindow.setVisible(true);
        applicationWindow.setUserData(mainWindow.handle());
        atom = AtomTable::add(AtomName);
    }
    WindowEntry mainWindow{QStringLiteral("LUMO試聴プレーヤー")};
    WindowEntry applicationWindow{ApplicationTitle};
    AtomValue atom = 0;
};

TEST_F(InstanceHandoverTest, SecondInstanceWithoutFileMakesTheFirstStepAsideAndRegisters)
{
    Player first({});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitUntil([&] { return first.showsMainWindow() && AtomTable::find(AtomName) != 0; }));
    const WindowHandle firstMain = first.mainWindow()->handle;

    Player second({});
    ASSERT_TRUE(second.started());
    std::optional<WindowDirectory::WindowInfo> hidden;
    ASSERT_TRUE(waitUntil([&] {
        hidden = WindowDirectory::windowInfo(firstMain);
        return hidden && !hidden->visible;
    })) << "the first window never hid";
    EXPECT_FALSE(first.finished()) << "the process goes on after hiding";

    ASSERT_TRUE(first.waitFinished());
    EXPECT_EQ(first.exitCode(), 0);
    // The clocks of both processes are the same monotonic clock; the process can only be
    // seen ended after it really ended, so this holds however loaded the machine is.
    EXPECT_GE(first.exitSeenAt() - hidden->changedAt, 4000) << "closed sooner than 4 s after hiding";

    ASSERT_TRUE(waitUntil([&] { return second.showsMainWindow() && AtomTable::find(AtomName) != 0; }));
    EXPECT_FALSE(second.finished());
}

// Both with a file: the newer window opens at once, the older steps aside and ends, and only
// then does the newer instance take the play mutex and register.
TEST_F(InstanceHandoverTest, NewerInstanceWithFileRegistersOnlyAfterTheOlderHasEnded)
{
    Player first({longAudition(QStringLiteral("first"))});
    ASSERT_TRUE(waitUntil([&] {
        NamedMutex mutex(MutexName);
        return mutex.tryLock() == NamedMutex::TryResult::Busy && first.showsMainWindow()
               && AtomTable::find(AtomName) != 0;
    }));
    WindowHandle firstApplication = 0;
    for (const auto& window : WindowDirectory::windows()) {
        if (window.pid == first.pid() && window.title == ApplicationTitle)
            firstApplication = window.handle;
    }
    ASSERT_NE(firstApplication, 0u);

    Player second({longAudition(QStringLiteral("second"))});
    ASSERT_TRUE(waitUntil([&] { return second.showsMainWindow(); }));
    // Looked at in this order, an atom seen while the first's application window still
    // exists was added too early (the first's own atom is gone before the second's window
    // appears, and the first never adds it again).
    for (;;) {
        const bool registered = AtomTable::find(AtomName) != 0;
        if (!WindowDirectory::isWindow(firstApplication))
            break;
        ASSERT_FALSE(registered) << "registered while the older instance was still there";
        QThread::msleep(20);
    }
    ASSERT_TRUE(first.waitFinished());
    EXPECT_TRUE(waitUntil([&] {
        NamedMutex mutex(MutexName);
        return mutex.tryLock() == NamedMutex::TryResult::Busy && AtomTable::find(AtomName) != 0;
    })) << "the newer instance did not take over";
    EXPECT_TRUE(second.showsMainWindow());
}

TEST_F(InstanceHandoverTest, ThirdInstanceShowsNothingUntilOneOfTwoEnds)
{
    Player first({});
    ASSERT_TRUE(waitUntil([&] { return first.showsMainWindow() && AtomTable::find(AtomName) != 0; }));
    const WindowHandle firstMain = first.mainWindow()->handle;
    Player second({});
    // The second has passed the gate once it has deleted the first one's atom; it now waits
    // for the first to go.
    ASSERT_TRUE(waitUntil([&] { return AtomTable::find(AtomName) == 0; }));

    Player third({});
    ASSERT_TRUE(third.started());
    {
        NamedSemaphore gate(SemaphoreName, 2);
        EXPECT_FALSE(gate.tryAcquire()) << "both units are held by the first two";
    }
    // The first gives its unit back only after its main window is gone. Looked at in this
    // order, a window of the third seen while the first's main window still exists is one
    // that came while two instances were past the gate.
    for (;;) {
        const bool thirdHasWindow = third.hasAnyWindow();
        if (!WindowDirectory::isWindow(firstMain))
            break;
        ASSERT_FALSE(thirdHasWindow) << "a window while two instances are past the gate";
        ASSERT_FALSE(second.finished()) << "the second ended with " << second.exitCode()
                                        << "; messages: " << loggedMessages().join(QStringLiteral(" | ")).toStdString();
        QThread::msleep(20);
    }
    // Whether the second survives is a race that either side may win: when the second
    // registers before the third looks for the atom, the third makes it step aside in turn.
    EXPECT_TRUE(waitUntil([&] { return third.showsMainWindow(); })) << "the third never went on";
}

// Both units of the start gate held by older instances that do not end (hung): a newer
// instance waits as long as they may take to step aside, then says why it cannot start and
// ends without a window.
TEST_F(InstanceHandoverTest, StartGateHeldByHungInstancesEndsTheStartWithAMessage)
{
    NamedSemaphore hung(SemaphoreName, 2);
    ASSERT_TRUE(hung.tryAcquire());
    ASSERT_TRUE(hung.tryAcquire());
    const qint64 started = monotonicMs();
    Player player({longAudition()});
    bool sawWindow = false;
    ASSERT_TRUE(waitUntil([&] {
        sawWindow = sawWindow || player.hasAnyWindow();
        return player.finished();
    }));
    EXPECT_GE(monotonicMs() - started, 15000);
    EXPECT_FALSE(sawWindow);
    EXPECT_EQ(player.exitCode(), 1);
    EXPECT_EQ(loggedMessages(),
              QStringList{QStringLiteral("前に起動したプレーヤーが終了しないため、プログラムを起動できません。")});
    EXPECT_TRUE(StartOrder::running(OrderName).isEmpty());
}

TEST_F(InstanceHandoverTest, KilledInstanceLeavesNothingHeldAndItsAtomGoesWithoutDelay)
{
    auto killed = std::make_unique<Player>(QStringList{longAudition()});
    ASSERT_TRUE(waitUntil([&] {
        NamedMutex mutex(MutexName);
        const auto result = mutex.tryLock();
        return result == NamedMutex::TryResult::Busy && killed->showsMainWindow();
    })) << "the instance with a file never took the play mutex";
    const AtomValue staleAtom = AtomTable::find(AtomName);
    ASSERT_NE(staleAtom, 0);

    killed->signal(SIGKILL);
    ASSERT_TRUE(killed->waitFinished());
    killed.reset();

    expectGateAndMutexFree(NamedMutex::TryResult::Abandoned);
    EXPECT_EQ(AtomTable::find(AtomName), staleAtom) << "an atom outlives its process";
    EXPECT_EQ(WindowDirectory::findWindow(ApplicationTitle), 0u);
    EXPECT_TRUE(QDir(NamedObjects::runtimeFolder()).entryList({QStringLiteral("window.*")}, QDir::Files).isEmpty())
        << "the dead windows' files are cleaned up";

    Player next({});
    ASSERT_TRUE(waitUntil([&] { return next.showsMainWindow(); }));
    const AtomValue atom = AtomTable::find(AtomName);
    EXPECT_NE(atom, 0);
    EXPECT_NE(atom, staleAtom) << "the stale atom was deleted and a new one added";
}

// Ending the process from outside closes the window; the atom is deleted, the mutex and the
// gate unit given back.
TEST_F(InstanceHandoverTest, TerminatedInstanceUnregistersAndGivesEverythingBack)
{
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "with a file" : "without a file");
        QStringList arguments;
        if (withFile)
            arguments << longAudition();
        Player player(arguments);
        ASSERT_TRUE(waitUntil([&] {
            NamedMutex mutex(MutexName);
            const bool mutexAsExpected = (mutex.tryLock() == NamedMutex::TryResult::Busy) == withFile;
            return mutexAsExpected && player.showsMainWindow() && AtomTable::find(AtomName) != 0;
        }));
        player.signal(SIGTERM);
        ASSERT_TRUE(player.waitFinished());
        EXPECT_EQ(player.exitCode(), 0);
        EXPECT_EQ(AtomTable::find(AtomName), 0);
        expectGateAndMutexFree();
        EXPECT_EQ(WindowDirectory::findWindow(ApplicationTitle), 0u);
    }
    EXPECT_TRUE(loggedMessages().isEmpty());
}

TEST_F(InstanceHandoverTest, AtomThatCannotBeAddedEndsTheStartWithOneMessageAndNoWindow)
{
    Player player({}, {{QStringLiteral("LUMO_TEST_ATOM_ADD_FAILS"), QStringLiteral("1")}});
    ASSERT_TRUE(player.started());
    bool sawWindow = false;
    ASSERT_TRUE(waitUntil([&] {
        sawWindow = sawWindow || player.hasAnyWindow();
        return player.finished();
    }));
    EXPECT_FALSE(sawWindow);
    EXPECT_NE(player.exitCode(), 0);
    EXPECT_EQ(loggedMessages(), QStringList{StartFailedMessage});
    EXPECT_EQ(AtomTable::find(AtomName), 0);
    expectGateAndMutexFree();
}

// A runtime folder that is not the user's alone (here a link someone put in its place) lets
// no instance start; the message names the folder.
TEST_F(InstanceHandoverTest, RuntimeFolderThatCannotBeUsedEndsTheStartNamingIt)
{
    const QString folder = TestEnv::runtimeDir() + QStringLiteral("/LumoPlayer");
    ASSERT_TRUE(TestEnv::removeTree(folder));
    ASSERT_TRUE(QFile::link(TestEnv::makeDir(QStringLiteral("elsewhere")), folder));
    Player player({});
    ASSERT_TRUE(player.started());
    bool sawWindow = false;
    ASSERT_TRUE(waitUntil([&] {
        sawWindow = sawWindow || player.hasAnyWindow();
        return player.finished();
    }));
    EXPECT_FALSE(sawWindow);
    EXPECT_EQ(player.exitCode(), 1);
    EXPECT_EQ(
        loggedMessages(),
        QStringList{QStringLiteral("実行時フォルダー「%1」を使用できない為、プログラムを起動できません｡").arg(folder)});
    EXPECT_TRUE(QDir(TestEnv::rootDir() + QStringLiteral("/elsewhere")).isEmpty());
}

// An instance with a file registers only after the older instance has gone; when that fails
// the message comes once and the window stays (nothing is played).
TEST_F(InstanceHandoverTest, AtomThatCannotBeAddedLaterLeavesTheWindowWithOneMessage)
{
    auto older = std::make_unique<OlderInstance>();
    Player player({longAudition()}, {{QStringLiteral("LUMO_TEST_ATOM_ADD_FAILS"), QStringLiteral("1")}});
    ASSERT_TRUE(waitUntil([&] { return player.showsMainWindow(); }));
    older.reset();
    ASSERT_TRUE(waitUntil([&] { return !loggedMessages().isEmpty(); }));
    EXPECT_EQ(loggedMessages(), QStringList{StartFailedMessage});
    EXPECT_TRUE(player.showsMainWindow());
    EXPECT_EQ(AtomTable::find(AtomName), 0);

    player.signal(SIGTERM);
    ASSERT_TRUE(player.waitFinished());
    EXPECT_EQ(loggedMessages().size(), 1);
    expectGateAndMutexFree();
}

// Regression: an instance with a file that had not registered yet took on the atom that the
// older instance added again meanwhile (its watch was not armed when it was taken over), and
// deleted it when it ended: closing the newer window made the older one step aside.
TEST_F(InstanceHandoverTest, InstanceNotYetRegisteredLeavesTheAtomOfAnotherWhenItEnds)
{
    auto older = std::make_unique<OlderInstance>();
    NamedMutex olderPlays(MutexName);  // the newer instance waits for it
    ASSERT_EQ(olderPlays.tryLock(), NamedMutex::TryResult::Acquired);
    Player newer({longAudition()});
    ASSERT_TRUE(waitUntil([&] { return newer.showsMainWindow(); }));
    ASSERT_EQ(AtomTable::find(AtomName), 0) << "the newer instance deletes the older one's atom";

    const AtomValue olderAgain = AtomTable::add(AtomName);
    ASSERT_NE(olderAgain, 0);
    QThread::msleep(3000);  // several of the newer instance's monitor cycles see that atom
    newer.signal(SIGTERM);
    ASSERT_TRUE(newer.waitFinished());
    EXPECT_EQ(AtomTable::find(AtomName), olderAgain);
}

// Argument 1 decides whether an instance was started with an audition file: by its name (the
// others need not exist), or by the content of an existing file, whatever its name (the
// desktop recognises an audition file by its first bytes). Against an older instance whose
// main window is at (500, 300) the difference shows: with a file the new window opens there
// at once and registers only once the older instance has gone; without one the new instance
// waits for the older window (giving up after 10 x 500 ms), registers and opens at its own
// place.
enum class Content { None, Audition, MidiFile };

struct ArgumentCase {
    const char* argument;
    Content content;
    bool startedWithFile;
};

void PrintTo(const ArgumentCase& row, std::ostream* out)
{
    *out << '"' << row.argument << '"';
}

class ArgumentTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentTest, DecidesBetweenTakingOverThePositionAndRegisteringAtOnce)
{
    QString argument = QString::fromUtf8(GetParam().argument);
    AuditionSite site;
    if (GetParam().content != Content::None) {
        argument = QDir(TestEnv::makeDir(QStringLiteral("arguments"))).filePath(argument);
        if (GetParam().content == Content::Audition) {
            ASSERT_TRUE(QFile::copy(site.publish(QStringLiteral("long"), Songs::beats(120), 0), argument));
        } else {
            QFile midi(argument);
            ASSERT_TRUE(midi.open(QIODevice::WriteOnly));
            midi.write(Songs::beats(1));
        }
    }
    auto older = std::make_unique<OlderInstance>();
    ASSERT_NE(older->atom, 0);

    Player player({argument});
    ASSERT_TRUE(waitUntil([&] { return player.showsMainWindow(); }));
    const QPoint position = player.mainWindow()->rect.topLeft();
    if (GetParam().startedWithFile) {
        EXPECT_EQ(position, QPoint(500, 300));
        EXPECT_EQ(AtomTable::find(AtomName), 0) << "registered while the older instance is still there";
        older.reset();
        EXPECT_TRUE(waitUntil([&] { return AtomTable::find(AtomName) != 0; }))
            << "did not register after the older instance had gone";
    } else {
        EXPECT_NE(position, QPoint(500, 300));
        EXPECT_NE(AtomTable::find(AtomName), 0);
    }
    EXPECT_FALSE(player.finished());
}

INSTANTIATE_TEST_SUITE_P(, ArgumentTest,
                         testing::Values(ArgumentCase{"song.kpla", Content::Audition, true},
                                         ArgumentCase{"SONG.KPLA", Content::Audition, true},
                                         ArgumentCase{"song.kpla.bak", Content::None, false},
                                         ArgumentCase{"song.kpl", Content::None, false},
                                         ArgumentCase{"songkpla", Content::None, false},
                                         ArgumentCase{"kpla", Content::None, false},
                                         // Saved by a browser under another name.
                                         ArgumentCase{"song.bin", Content::Audition, true},
                                         ArgumentCase{"audition", Content::Audition, true},
                                         ArgumentCase{"song.mid", Content::MidiFile, false}),
                         [](const testing::TestParamInfo<ArgumentCase>& info) {
                             return std::to_string(info.index) + (info.param.startedWithFile ? "_file" : "_nofile");
                         });

}  // namespace
