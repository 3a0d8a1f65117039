// The main window in the test's own process: its components, its marks, its buttons and its
// playback run against a loopback server, with MIDI output to a capture file.

#include "ui/MainForm.h"

#include "common/audition_site.h"
#include "common/player_process.h"

#include "common/TestEnv.h"
#include "common/TestHives.h"
#include "common/zip_fixture.h"
#include "foundation/TBxTools_FormPosition.h"
#include "foundation/TBxTools_MsgBox.h"
#include "foundation/TBxTools_Profile.h"
#include "platform/MidiMapper.h"
#include "platform/SettingsStore.h"
#include "platform/SystemInfo.h"
#include "smf/midi_out.h"
#include "smf/smf_fixture.h"
#include "smf/smf_play.h"
#include "ui/ProxyDialog.h"
#include "ui/SkinWidgets.h"
#include "vavadiza/VavadizaWriter.h"
#include "widgets/zAnimate.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <functional>
#include <memory>

namespace {

using namespace E2E;

// Lets the window's events run until condition holds.
bool runUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    // Polls instead of blocking, so the window's posted events, timers and queued signals still
    // run between checks. The condition is checked first, so a condition that already holds
    // returns true without running any events. The timeout is only checked after a false result,
    // and each round takes about 25 ms (up to 20 ms of events plus a 5 ms sleep). With timeoutMs
    // 5000 that allows roughly 200 rounds before the call gives false.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // The 20 ms cap bounds each round. The sleep after it keeps an idle loop from spinning a
        // core while a thread elsewhere, such as the monitor, does the work.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Each test gets its own settings hives, an initialised BxTools, a message log, a MIDI mapper
// aimed at a capture file, and an unregistered coordinator. fileWindow and idleWindow then build
// the window on that coordinator.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Fresh hives keep a position or proxy saved by an earlier test out of this one.
        // OpensAtItsSavedPosition depends on it for its first-time (20,20).
        TestHives::useFresh(QStringLiteral("main-window"));
        InitializeBxTools();  // as the program does before any window
        // The window's messages go to this file, so the tests can compare what was shown through
        // loggedMessages() instead of looking at a message box.
        qputenv("LUMO_MESSAGE_LOG", QFile::encodeName(messageLogPath()));
        capture = TestEnv::rootDir() + QStringLiteral("/window.capture");
        // The device "capture:" plus a path makes the MIDI port write what it sends into that
        // file. DoneNotices reads the file back with readCapture. PortThatDoesNotOpen replaces
        // this setting with a path whose directory does not exist.
        MidiMapper::SetSettings(std::make_shared<MidiMapper::MemorySettings>(
            MidiMapper::MemorySettings{{QStringLiteral("Device"), QStringLiteral("capture:") + capture}}));
        // No file is given here, so the coordinator stands for an idle instance. fileWindow swaps
        // in one that carries a file.
        instance = std::make_unique<TInstanceCoordinator>(QStringLiteral("LumoPlayer"));
    }
    // Undoes SetUp's steps in the reverse order, so the next test or suite starts without the
    // capture device, the log variable or this test's hives.
    void TearDown() override
    {
        MidiMapper::SetSettings(nullptr);
        qunsetenv("LUMO_MESSAGE_LOG");
        FinalizeBxTools();
        SettingsStore::resetHives();
    }

    // A window as an instance started with `file` gets it, before its playback run starts.
    std::unique_ptr<TFormMain> fileWindow(const QString& file, bool startRun)
    {
        // The new coordinator replaces the fixture's one, so later calls such as Register or
        // InstanceAtom in the test refer to the instance the window was built on.
        instance = std::make_unique<TInstanceCoordinator>(QStringLiteral("LumoPlayer"), file);
        auto form = std::make_unique<TFormMain>(*instance);
        // The constructor posts WM_APP_START. Removing it before any event loop runs keeps the
        // playback run from starting, so the test can drive StartPlayback and UpdateMarks itself.
        if (!startRun)
            QCoreApplication::removePostedEvents(form.get(), WM_APP_START);
        return form;
    }

    // An idle window: registered, its take-over watch armed, its monitor running.
    std::unique_ptr<TFormMain> idleWindow()
    {
        // Registering before the window is built is what arms the take-over watch and the monitor.
        // Tests that build a second idleWindow on the same instance call Unregister first.
        instance->Register();
        return std::make_unique<TFormMain>(*instance);
    }

    // All calls share the one member buffer. The stream handed to StartPlayback therefore lives as
    // long as the fixture, and each call refills that same buffer with the new song.
    QBuffer* songStream(const QByteArray& song)
    {
        stream.setData(song);
        stream.open(QIODevice::ReadOnly);
        return &stream;
    }

    std::unique_ptr<TInstanceCoordinator> instance;
    QString capture;
    QBuffer stream;
};

// --- components ---

struct ComponentCase {
    // The objectName looked up with findChild.
    const char* name;
    // Position and size relative to the widget's parent, so pictures inside a panel start at
    // (0,0).
    QRect geometry;
    // Whether the widget was left unhidden, not whether it is on screen: the form is never shown
    // in this test.
    bool shown;
};

TEST_F(MainWindowTest, ComponentsSitWhereTheLayoutPutsThemAndPanelsLieAboveThePictures)
{
    // Run again under an old kernel's version number (see below): the look stays the same.
    if (qEnvironmentVariableIsSet("LUMO_TEST_OLD_KERNEL")) {
        ASSERT_LT(SystemInfo::osVersion().majorVersion, 6u) << "the kernel version was not changed";
    }
    // The hidden debug controls, Filename through Button1, start at x 426 or more. That lies past
    // the window's 422-pixel width, so they are unhidden yet outside the visible panel.
    const ComponentCase cases[] = {
        {"background", {0, 0, 422, 138}, true},
        {"close_button_positive", {401, 8, 13, 13}, true},
        {"proxy_button_active", {374, 115, 40, 13}, true},
        {"play_mark_positive0", {149, 108, 39, 17}, true},
        {"play_mark_positive1", {149, 108, 39, 17}, false},
        {"play_mark_positive2", {149, 108, 39, 17}, false},
        {"play_mark_positive3", {149, 108, 39, 17}, false},
        {"download_mark_positive", {24, 95, 80, 33}, true},
        {"download_mark_active", {24, 95, 80, 33}, false},
        {"play_mark_negative", {149, 108, 39, 17}, true},
        {"DotLeft", {0, 0, 1, 138}, false},
        {"DotBottom", {0, 136, 423, 2}, false},
        {"DotTop", {0, 0, 423, 2}, false},
        {"close_button_panel", {401, 8, 13, 13}, true},
        {"close_button_normal", {0, 0, 13, 13}, true},
        {"stop_button_panel", {208, 93, 88, 37}, true},
        {"stop_button_normal", {0, 0, 88, 37}, true},
        {"stop_button_over", {0, 0, 88, 37}, false},
        {"stop_button_positive", {0, 0, 88, 37}, false},
        {"proxy_button_panel", {374, 115, 40, 13}, true},
        {"proxy_button_normal", {0, 0, 40, 13}, true},
        {"Filename", {426, 39, 273, 21}, true},
        {"BxBrowseButton1", {705, 40, 22, 20}, true},
        {"TestFile", {426, 84, 273, 21}, true},
        {"BxBrowseButton2", {705, 85, 22, 20}, true},
        {"Button1", {733, 84, 75, 25}, true},
    };
    auto form = idleWindow();
    EXPECT_EQ(form->size(), QSize(422, 138));
    for (const ComponentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // findChild searches recursively, which also finds the pictures nested inside the button
        // panels.
        auto* widget = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), c.geometry);
        // isHidden reads the widget's own hide state. isVisible would be false for every widget
        // here, because the form itself is never shown.
        EXPECT_EQ(!widget->isHidden(), c.shown);
    }
    EXPECT_EQ(form->SongTitle->geometry().topLeft(), QPoint(70, 41));
    EXPECT_EQ(form->ArtistName->geometry().topLeft(), QPoint(70, 59));
    EXPECT_EQ(form->Play->geometry().topLeft(), QPoint(426, 0));

    // Drawn back to front: every picture, label and line lies under the three panels.
    const QObjectList children = form->children();
    // The close panel is the first of the three panels. The checks below place every listed
    // picture and label before it, and the panels in the order close, stop, proxy.
    const qsizetype firstPanel = children.indexOf(form->close_button_panel);
    for (QWidget* drawn : std::initializer_list<QWidget*>{form->Image, form->SongTitle, form->play_mark_negative,
                                                          form->DotTop, form->download_mark_active})
        EXPECT_LT(children.indexOf(drawn), firstPanel);
    EXPECT_LT(children.indexOf(form->close_button_panel), children.indexOf(form->stop_button_panel));
    EXPECT_LT(children.indexOf(form->stop_button_panel), children.indexOf(form->proxy_button_panel));
}

// Regression: grey lines appeared along the window's edges on kernels below 6, whose version
// number says nothing about what the display can show.
TEST(MainWindowLookTest, DoesNotDependOnTheKernelVersion)
{
    // Runs this same test binary again as a child process, with one test selected, under an older
    // reported kernel version.
    QProcess process;
    // Merged channels put the child's whole gtest output in one stream, which is printed if the
    // child fails.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMO_TEST_OLD_KERNEL"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // setarch takes the machine's architecture as its first argument. Its --uname-2.6 option makes
    // uname report a 2.6 release to the child.
    utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    // The filter runs only the components test. The environment variable inserted above makes that
    // test assert the lowered version as well.
    process.start(
        QStringLiteral("setarch"),
        {QString::fromLatin1(system.machine), QStringLiteral("--uname-2.6"), QCoreApplication::applicationFilePath(),
         QStringLiteral(
             "--gtest_filter=MainWindowTest.ComponentsSitWhereTheLayoutPutsThemAndPanelsLieAboveThePictures")});
    ASSERT_TRUE(process.waitForFinished(120000));
    // Exit code 0 means the filtered test passed in the child.
    EXPECT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
}

TEST_F(MainWindowTest, ButtonsAndTextsSayWhatTheyAreAndTheKeyboardReachesOnlyTheVisibleButtons)
{
    auto form = idleWindow();
    // These are the Japanese source texts, which are used when no translation is installed.
    EXPECT_EQ(form->stop_button_panel->accessibleName(), QStringLiteral("停止"));
    EXPECT_EQ(form->close_button_panel->accessibleName(), QStringLiteral("閉じる"));
    EXPECT_EQ(form->proxy_button_panel->accessibleName(), QStringLiteral("プロキシ設定"));
    // Title and artist are read by their texts; what they are is their description.
    EXPECT_EQ(form->SongTitle->accessibleDescription(), QStringLiteral("曲名"));
    EXPECT_EQ(form->ArtistName->accessibleDescription(), QStringLiteral("アーティスト"));
    EXPECT_TRUE(form->SongTitle->accessibleName().isEmpty());

    // The window is shown and activated so that the focus chain is walked on a live window.
    form->show();
    form->activateWindow();
    QList<QWidget*> chain;
    QWidget* next = form->stop_button_panel;
    // At most 8 steps are taken, starting at the stop panel. The walk stops early once it comes
    // back to a widget already collected, and it gathers only widgets that take Tab focus. The
    // expected list, stop, proxy, close, leaves out every debug control.
    for (int i = 0; i < 8 && !chain.contains(next); ++i) {
        if (next->focusPolicy() & Qt::TabFocus)
            chain.append(next);
        next = next->nextInFocusChain();
    }
    EXPECT_EQ(chain, (QList<QWidget*>{form->stop_button_panel, form->proxy_button_panel, form->close_button_panel}));
}

TEST_F(MainWindowTest, TitleAndArtistGrowWithTheirTextUpToTheFieldsEdge)
{
    auto form = idleWindow();
    form->show();
    form->SongTitle->setText(QStringLiteral("さくら & 桜"));
    // The label's width follows its text through events, so the test waits until the width equals
    // the size hint.
    ASSERT_TRUE(runUntil([&] { return form->SongTitle->width() == form->SongTitle->sizeHint().width(); }));
    EXPECT_EQ(form->SongTitle->text(), QStringLiteral("さくら & 桜")) << "the ampersand is shown as it is";

    // 200 W's are far wider than the field, so the width has to stop at the field's limit.
    form->ArtistName->setText(QString(200, QLatin1Char('W')));
    ASSERT_TRUE(runUntil([&] { return form->ArtistName->width() > 100; }));
    // right() is inclusive, so right()+1 is the pixel just past the label. Starting from x 70, the
    // right edge at 405 gives the label a width of 335.
    EXPECT_EQ(form->ArtistName->geometry().right() + 1, 405) << "a long text ends at the field's edge";
}

// --- marks ---

// Which marks show: the download mark lit or grey, and the play mark's visible frame.
QString marks(const TFormMain& form)
{
    // Builds "lit/" or "grey/" from the download mark's hidden state, then "idle" while the grey
    // play mark shows. Otherwise it appends the names of the visible positive frames. Only frame 2
    // visible gives "grey/2". Two visible frames would give "02", which no expected value
    // contains, so a stale frame shows up as a failure.
    QString play = QStringLiteral("idle");
    if (form.play_mark_negative->isHidden()) {
        const std::pair<TSkinImage*, const char*> frames[] = {{form.play_mark_positive0, "0"},
                                                              {form.play_mark_positive1, "1"},
                                                              {form.play_mark_positive2, "2"},
                                                              {form.play_mark_positive3, "3"}};
        // If the grey mark is hidden but no frame is visible, the result ends in "/", for example
        // "grey/".
        play.clear();
        for (const auto& [frame, name] : frames) {
            if (!frame->isHidden())
                play += QLatin1String(name);
        }
    }
    return (form.download_mark_active->isHidden() ? QStringLiteral("grey/") : QStringLiteral("lit/")) + play;
}

// One row holds the Busy and playing state set before the updates, and the marks expected after
// each UpdateMarks call in turn.
struct MarksCase {
    const char* state;
    bool busy;
    bool playing;
    std::vector<const char*> afterEachUpdate;
};

// gtest prints the row by its state name in failure messages, instead of as a dump of its bytes.
void PrintTo(const MarksCase& row, std::ostream* out)
{
    *out << row.state;
}

class UpdateMarksTest : public MainWindowTest, public testing::WithParamInterface<MarksCase> {};

TEST_P(UpdateMarksTest, ShowsTheMarksOfTheState)
{
    const MarksCase& row = GetParam();
    // The start event is removed, so no run and no monitor thread exist. Only the test's own
    // UpdateMarks calls change the marks.
    auto form = fileWindow(QStringLiteral("never-read.kpla"), false);  // no monitor thread: the test runs the updates
    if (row.playing) {
        form->StartPlayback(*songStream(Songs::beats(60)));
        ASSERT_TRUE(form->IsPlaying());
    }
    form->Busy = row.busy;
    // Each row's list length sets how many updates are made. The "update n" counter names the one
    // that differed.
    for (size_t i = 0; i < row.afterEachUpdate.size(); ++i) {
        form->UpdateMarks();
        EXPECT_EQ(marks(*form), QString::fromLatin1(row.afterEachUpdate[i])) << "update " << i + 1;
    }
}

// The empty prefix and the name generator give test names such as ShowsTheMarksOfTheState/playing.
// Preparing blinks lit and grey on each update. Playing shows frame 0 first and then cycles 2, 3,
// 1. Idle stays grey/idle.
INSTANTIATE_TEST_SUITE_P(
    , UpdateMarksTest,
    testing::Values(MarksCase{"preparing", true, false, {"lit/idle", "grey/idle", "lit/idle", "grey/idle"}},
                    MarksCase{"playing", false, true, {"grey/0", "grey/2", "grey/3", "grey/1", "grey/2", "grey/3"}},
                    MarksCase{"idle", false, false, {"grey/idle", "grey/idle"}}),
    [](const testing::TestParamInfo<MarksCase>& info) { return std::string(info.param.state); });

TEST_F(MainWindowTest, MarksGoBackToIdleWhenThePlayingStops)
{
    auto form = fileWindow(QStringLiteral("never-read.kpla"), false);
    form->StartPlayback(*songStream(Songs::beats(60)));
    // Three updates while busy and playing move the frame counter off its start, so the reset
    // checked below is a real one.
    form->Busy = true;
    form->UpdateMarks();
    form->UpdateMarks();
    form->UpdateMarks();
    form->Busy = false;
    // Busy is cleared first because, as CloseButton's test shows, a busy window ignores its close
    // button. Clicking stop is what ends the playing here.
    form->stop_button_panel->click();
    form->UpdateMarks();
    EXPECT_EQ(marks(*form), QStringLiteral("grey/idle"));
    // -1 is the frame counter's value with no playback. The next run then begins at frame 0
    // instead of continuing the old cycle.
    EXPECT_EQ(form->PlayMarkFrame, -1);
    form->StartPlayback(*songStream(Songs::beats(60)));
    form->UpdateMarks();
    EXPECT_EQ(marks(*form), QStringLiteral("grey/0")) << "a new playback starts with the start frame";
}

// --- buttons ---

// Clicks the proxy button with whatever `press` does and reports the class of the modal
// dialog that opened (closing it again).
QString dialogOpenedBy(const std::function<void()>& press)
{
    // The proxy dialog may run its own modal loop inside press(). The 20 ms timer keeps firing
    // there, reads the class name of the active modal widget and closes it, which lets press()
    // return.
    QString opened;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = QString::fromLatin1(modal->metaObject()->className());
            modal->close();
        }
    });
    closer.start(20);
    press();
    // Gives up after 5 seconds and returns an empty string, so a button that opened nothing fails
    // the comparison instead of hanging.
    runUntil([&] { return !opened.isEmpty(); }, 5000);
    return opened;
}

TEST_F(MainWindowTest, ProxyButtonOpensTheDialogInEveryStateAlsoFromTheKeyboard)
{
    auto form = idleWindow();
    form->show();
    // The dialog must open both while a run prepares (Busy) and while idle.
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        form->Busy = busy;
        EXPECT_EQ(dialogOpenedBy([&] { form->proxy_button_panel->click(); }), QStringLiteral("TDlgProxy"));
    }
    form->Busy = false;
    // Tab focus first, then Return sent synchronously to the panel, which checks the keyboard path
    // rather than the mouse click.
    form->proxy_button_panel->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(dialogOpenedBy([&] {
                  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                  QApplication::sendEvent(form->proxy_button_panel, &enter);
              }),
              QStringLiteral("TDlgProxy"));
}

// Regression: a proxy dialog holding an address without a port refused the application's
// quit when the main window was closed from outside (a signal, a newer instance), and the
// process lived on with its gate unit and window entry. Closing the main window ends the
// dialog without its check and without saving.
TEST_F(MainWindowTest, ClosingTheWindowEndsItsProxyDialogUncheckedAndUnsaved)
{
    auto form = idleWindow();
    // Queued, so exec() below returns 0 only after the window's close has finished. A refused quit
    // leaves exec running until the watchdog fires.
    QObject::connect(form.get(), &TFormMain::Closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    form->show();
    // The click is deferred into exec's loop, so the dialog's modal loop runs nested inside the
    // application's loop, as it does in the program.
    QTimer::singleShot(0, form.get(), [&] { form->proxy_button_panel->click(); });
    QTimer typist;
    // Polls until the dialog is modal. It then stops itself, so the close happens only once,
    // enables the proxy and enters an address with no port.
    QObject::connect(&typist, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TDlgProxy*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        typist.stop();
        dialog->ProxyEnable->setChecked(true);
        dialog->ProxyServer->setText(QStringLiteral("proxy.example"));
        form->close();  // as a termination signal or a newer instance closes it
    });
    typist.start(20);
    // A watchdog: exit code 1 after 20 s stands for the quit having been refused.
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(1); });  // the quit was refused
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the application did not quit";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The dialog's check would have shown a message, so an empty log shows that it was skipped.
    EXPECT_TRUE(loggedMessages().isEmpty()) << qPrintable(loggedMessages().join(QLatin1Char('|')));
    // Both settings still hold their defaults, so the typed values were not saved.
    EXPECT_FALSE(form->UserProfile->SettingsRegistry()->ReadBoolOrDefault(QStringLiteral("ProxyEnable"), false));
    EXPECT_TRUE(
        form->UserProfile->SettingsRegistry()->ReadStringOrDefault(QStringLiteral("ProxyServer"), QString()).isEmpty());
}

TEST_F(MainWindowTest, CloseButtonDoesNothingWhileARunPreparesAndClosesOtherwise)
{
    auto form = idleWindow();
    bool closed = false;
    QObject::connect(form.get(), &TFormMain::Closed, [&] { closed = true; });
    form->show();
    form->Busy = true;
    // pressed is emitted alone to look at the button's picture without completing a click.
    emit form->close_button_panel->pressed();
    EXPECT_TRUE(form->close_button_normal->isVisible()) << "no pressed look while busy";
    form->close_button_panel->click();
    // Gives any posted close a chance to run, so a false value means the close was refused and not
    // merely delayed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(closed);

    form->Busy = false;
    // With Busy cleared, pressed hides the normal picture and reveals the pressed one beneath it,
    // and released restores it.
    emit form->close_button_panel->pressed();
    EXPECT_TRUE(form->close_button_normal->isHidden()) << "the pressed picture under the panel shows";
    emit form->close_button_panel->released();
    EXPECT_FALSE(form->close_button_normal->isHidden());
    form->close_button_panel->click();
    EXPECT_TRUE(runUntil([&] { return closed; }));
}

// Regression: a port that did not open left the window "starting" for good, so that the
// monitor never saw the run as over. It is over as a failed one: the window stays for the
// message.
TEST_F(MainWindowTest, PortThatDoesNotOpenLeavesNothingStarting)
{
    // The directory "none" does not exist under the test root, so the capture port cannot be
    // opened. This replaces SetUp's device before the window is built.
    MidiMapper::SetSettings(std::make_shared<MidiMapper::MemorySettings>(MidiMapper::MemorySettings{
        {QStringLiteral("Device"), QStringLiteral("capture:") + TestEnv::rootDir() + QStringLiteral("/none/x")}}));
    auto form = fileWindow(QStringLiteral("never-read.kpla"), false);
    // The failure arrives as ESmfPlayer. The flags are then checked so that a failed open counts
    // as a finished, failed run.
    EXPECT_THROW(form->StartPlayback(*songStream(Songs::beats(4))), ESmfPlayer);
    EXPECT_FALSE(form->Starting);
    EXPECT_TRUE(form->Failed);
    EXPECT_FALSE(form->IsPlaying());
}

TEST_F(MainWindowTest, StopButtonShowsItsStatesAndStopsTheMusic)
{
    auto form = fileWindow(QStringLiteral("never-read.kpla"), false);
    form->show();
    form->StartPlayback(*songStream(Songs::beats(60)));
    // Gives three digits for normal, over and positive visibility. For example, "010" means only
    // the hover picture shows.
    const auto shown = [&] {
        return QString::number(form->stop_button_normal->isVisible())
               + QString::number(form->stop_button_over->isVisible())
               + QString::number(form->stop_button_positive->isVisible());
    };
    // The four signals are emitted by hand, giving the hover, press and leave sequence without a
    // mouse.
    emit form->stop_button_panel->Entered();
    EXPECT_EQ(shown(), QStringLiteral("010"));
    emit form->stop_button_panel->pressed();
    EXPECT_EQ(shown(), QStringLiteral("001"));
    emit form->stop_button_panel->released();
    EXPECT_EQ(shown(), QStringLiteral("010"));
    emit form->stop_button_panel->Left();
    EXPECT_EQ(shown(), QStringLiteral("100"));

    ASSERT_TRUE(form->IsPlaying());
    form->stop_button_panel->click();
    EXPECT_FALSE(form->IsPlaying());
    // The click stops the player's thread before returning, not later through an event.
    EXPECT_FALSE(form->SmfPlayer()->ThreadRunning());
    form->stop_button_panel->click();  // again, with nothing playing: only silences the port again
}

// --- the playback run in this process ---

TEST_F(MainWindowTest, StopButtonClosesAFileInstanceWithinAMonitorCycle)
{
    AuditionSite site;
    // startRun is true, so the posted start event runs the download and playback from the loopback
    // site once the loop turns.
    auto form = fileWindow(site.publish(QStringLiteral("long"), Songs::beats(60), 0), true);
    bool closed = false;
    QObject::connect(form.get(), &TFormMain::Closed, [&] { closed = true; });
    form->show();
    // Download and start happen through events, so the test waits for them with runUntil.
    ASSERT_TRUE(runUntil([&] { return form->IsPlaying(); }));
    EXPECT_FALSE(form->Busy);
    EXPECT_EQ(form->SongTitle->text(), QStringLiteral("夜明けのうた"));
    EXPECT_TRUE(form->WatchTakeOver);
    // A nonzero atom means the instance registered itself during the run.
    EXPECT_NE(instance->InstanceAtom(), 0) << "registered";

    form->stop_button_panel->click();
    // Waits up to runUntil's default 60 s for the monitor to see the stop and close the window.
    EXPECT_TRUE(runUntil([&] { return closed; }));
    EXPECT_TRUE(loggedMessages().isEmpty());
}

TEST_F(MainWindowTest, AFailedRunShowsTheMessageAndLeavesAnOrdinaryWindowThatCanBeClosed)
{
    // A file with an audition extension but other content, which the run rejects with the message
    // checked below.
    const QString notAudition = QDir(TestEnv::makeDir(QStringLiteral("files"))).filePath(QStringLiteral("a.kpla"));
    ZipFixture::writeFile(notAudition, "not an audition file");
    auto form = fileWindow(notAudition, true);
    bool closed = false;
    QObject::connect(form.get(), &TFormMain::Closed, [&] { closed = true; });
    form->show();
    // The window is topmost during the run. After the failure the flag is dropped, so the message
    // box is not covered.
    ASSERT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_TRUE(runUntil([&] { return form->Failed.load(); }));
    EXPECT_EQ(loggedMessages(), QStringList{QStringLiteral("指定されたファイルは試聴用ファイルではありません。")});
    EXPECT_FALSE(form->Busy);
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(form->isVisible());
    // (20,20) is the first-time position from fresh hives, so "stays" means it was not moved when
    // it stopped being topmost.
    EXPECT_EQ(form->pos(), QPoint(20, 20)) << "the window stays where it was";

    // The monitor leaves the window open; the close button works again.
    QThread::msleep(1500);
    QCoreApplication::processEvents();
    EXPECT_FALSE(closed);
    form->close_button_panel->click();
    EXPECT_TRUE(runUntil([&] { return closed; }));
}

// The port's done notice of a system-exclusive message reaches the port through the window.
TEST_F(MainWindowTest, DoneNoticesOfSystemExclusiveMessagesReachThePort)
{
    using namespace smftest;
    // An SMF system-exclusive event: delta 0, F0, length 5, then five bytes ending in F7.
    const QByteArray gmOn = bytes({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    // Note 60 on at velocity 100, then a delta of 0x83 0x60. As a variable-length number that is
    // 3×128+96 = 480 ticks, the value passed to file() below, followed by the note off.
    const QByteArray notes = bytes({0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0});
    auto form = fileWindow(QStringLiteral("never-read.kpla"), false);
    form->StartPlayback(*songStream(file(480, {track(gmOn + notes + endOfTrack())})));
    // The song is short, so the test waits for playback to end by itself.
    ASSERT_TRUE(runUntil([&] { return !form->IsPlaying(); }));
    EXPECT_TRUE(form->SmfPlayer()->MidiOut->LongDone.load());
    const QList<CapturedMessage> sent = readCapture(capture);
    // On the port the message is sent as F0 followed by the data bytes, without the file's length
    // byte, giving 6 bytes.
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const CapturedMessage& m) {
        return m.bytes == QByteArray("\xF0\x7E\x7F\x09\x01\xF7", 6);
    }));
}

// --- hidden debug controls ---

// Pressed, the debug Play button shows its refusal in the message box: the error does not
// cross the event loop.
TEST_F(MainWindowTest, PlayButtonShowsItsErrorInTheMessageBox)
{
    auto form = fileWindow(QStringLiteral("never-read.kpla"), false);
    // An empty Filename makes Play refuse with the "specify a file name" message.
    form->Filename->clear();
    // Emitting the signal goes through the slot connected to Play. The error has to reach the
    // message log instead of escaping to the caller.
    emit form->Play->clicked();
    EXPECT_EQ(loggedMessages(), QStringList{QStringLiteral("ファイル名を指定して下さい。")});
}

TEST_F(MainWindowTest, PlayClickRefusesWhatItCannotPlayAndPlaysAnArchiveWithALimitOf45Seconds)
{
    const QDir files(TestEnv::makeDir(QStringLiteral("files")));
    ZipFixture::writeFile(files.filePath(QStringLiteral("notes.txt")), "text");
    ZipFixture::make(files.filePath(QStringLiteral("readme.zip")), {{QStringLiteral("readme.txt"), "x"}});
    ZipFixture::make(files.filePath(QStringLiteral("song.zip")), {{QStringLiteral("song.mid"), Songs::beats(60)}});
    // One row for each refusal: no name, a missing file, a file that is not a ZIP, and a ZIP
    // without a MIDI file.
    const struct {
        QString path;
        const char* message;
    } refused[] = {
        {QString(), "ファイル名を指定して下さい。"},
        {files.filePath(QStringLiteral("missing.zip")), "ファイルが見つかりません。"},
        {files.filePath(QStringLiteral("notes.txt")), "ZIPファイルを指定して下さい。"},
        {files.filePath(QStringLiteral("readme.zip")), "ZIPファイルからMIDIファイルを取り出せません。"},
    };
    auto form = fileWindow(QStringLiteral("never-read.kpla"), false);
    for (const auto& row : refused) {
        SCOPED_TRACE(row.message);
        form->Filename->setText(row.path);
        // PlayClick called directly throws its refusal. If no exception comes, the row counts as a
        // failure.
        try {
            form->PlayClick();
            ADD_FAILURE() << "not refused";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(row.message));
        }
        // Failed refers to the window's playback run. A refused debug Play must leave it
        // untouched.
        EXPECT_FALSE(form->Failed) << "the window's flags are not touched";
    }

    form->Filename->setText(files.filePath(QStringLiteral("song.zip")));
    form->PlayClick();
    EXPECT_TRUE(form->IsPlaying());
    EXPECT_EQ(form->SmfPlayer()->PlayLimit, 45);
    // A second click replaces the playing player only after stopping it.
    form->PlayClick();
    EXPECT_TRUE(form->IsPlaying());
}

TEST_F(MainWindowTest, Button1ReadsTheTestFileAndNothingElse)
{
    AuditionSite site;
    auto form = fileWindow(QStringLiteral("never-read.kpla"), false);
    form->TestFile->setText(site.auditionFile(QStringLiteral("t"), QStringLiteral("http://127.0.0.1:9/a.zip"), 45,
                                              QStringLiteral("さくら & 桜"), QStringLiteral("Artist")));
    // Only the test file is read. The URL is never fetched, as the null player below shows.
    form->Button1Click();
    EXPECT_EQ(form->VavadizaTitle, QStringLiteral("さくら & 桜"));
    EXPECT_EQ(form->SongTitle->text(), QStringLiteral("さくら & 桜"));
    EXPECT_EQ(form->PlayLimit, 45);
    EXPECT_EQ(form->SmfPlayer(), nullptr);
}

// --- instance coordination ---

TEST_F(MainWindowTest, IsABorderlessTopmostPanelThatOtherInstancesCanFind)
{
    // Publishes the application window first, so findWindow by title has an entry to resolve to
    // the form's handle.
    instance->PublishApplicationWindow(E2E::ApplicationTitle);
    {
        auto form = idleWindow();
        EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(form->size(), QSize(422, 138));
        EXPECT_TRUE(form->WatchTakeOver);
        EXPECT_FALSE(form->AutoClose);
        EXPECT_NE(form->MonitorThread(), nullptr);

        form->move(120, 80);
        form->show();
        // Looks the main window up as another instance would: by title, then through its user
        // data.
        const WindowHandle main = WindowDirectory::userData(WindowDirectory::findWindow(E2E::ApplicationTitle));
        ASSERT_EQ(main, form->Handle());
        EXPECT_EQ(WindowDirectory::windowRect(main), QRect(120, 80, 422, 138));
        EXPECT_TRUE(WindowDirectory::windowInfo(main)->visible);
    }
    // Destroyed without a close: the monitor thread has still been stopped and the window
    // has left the directory.
    EXPECT_EQ(WindowDirectory::windows().size(), 1);
}

TEST_F(MainWindowTest, OpensAtItsSavedPositionAndSavesItWhenItGoes)
{
    {
        auto form = idleWindow();
        EXPECT_EQ(form->pos(), QPoint(20, 20)) << "the first time";
        // The move is saved when the window is destroyed at the end of the block.
        form->move(300, 200);
    }
    // idleWindow registers again, so the previous registration is undone first.
    instance->Unregister();
    auto form = idleWindow();
    EXPECT_EQ(form->pos(), QPoint(300, 200));
}

TEST_F(MainWindowTest, PositionSavedOffEveryScreenComesBackToTheDefaultPlace)
{
    using namespace SettingsStore;
    const QString main = QStringLiteral("Software\\Karvell\\LumoVavadiza\\Settings\\Main");
    // A Left of 5000 and a Top of 4000 lie off any ordinary screen. The window falls back to 20,20
    // inside the work area, not to 20,20 in absolute terms.
    TestHives::putUserValue(main, QStringLiteral("WindowState"), ValueType::DWord, encodeDWord(0));
    TestHives::putUserValue(main, QStringLiteral("Left"), ValueType::DWord, encodeDWord(5000));
    TestHives::putUserValue(main, QStringLiteral("Top"), ValueType::DWord, encodeDWord(4000));
    auto form = idleWindow();
    EXPECT_EQ(form->pos(), QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(20, 20));
}

// Near any edge of the screen the window is kept whole inside the screen's work area; so is the
// proxy dialog, centred on a window at the top of the screen.
TEST_F(MainWindowTest, SavedPositionNearEveryEdgeIsKeptWhollyOnScreen)
{
    using namespace SettingsStore;
    // The expected positions are derived from the work area, so the rows hold on any screen size.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QString main = QStringLiteral("Software\\Karvell\\LumoVavadiza\\Settings\\Main");
    // A negative coordinate clamps to the area's edge. Overflow is pulled back by the window's
    // size. right() and bottom() are inclusive, so for an area 1920×1080 at the origin the right
    // row expects 1920-422 = 1498 and the bottom row 1080-138 = 942.
    const struct {
        QPoint saved;
        QPoint expected;
    } rows[] = {
        {{-30, 40}, {area.left(), 40}},
        {{100, -20}, {100, area.top()}},
        {{area.right() - 100, 50}, {area.right() + 1 - 422, 50}},
        {{60, area.bottom() - 60}, {60, area.bottom() + 1 - 138}},
        {{area.right() - 50, area.bottom() - 30}, {area.right() + 1 - 422, area.bottom() + 1 - 138}},
        {{200, 100}, {200, 100}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.saved.x() << "," << row.saved.y());
        // Every row writes all three values afresh, so the rows do not depend on what the previous
        // window left.
        TestHives::putUserValue(main, QStringLiteral("WindowState"), ValueType::DWord, encodeDWord(0));
        TestHives::putUserValue(main, QStringLiteral("Left"), ValueType::DWord,
                                encodeDWord(std::uint32_t(row.saved.x())));
        TestHives::putUserValue(main, QStringLiteral("Top"), ValueType::DWord,
                                encodeDWord(std::uint32_t(row.saved.y())));
        // The next idleWindow registers again, so the previous registration is undone first.
        instance->Unregister();
        auto form = idleWindow();
        EXPECT_EQ(form->pos(), row.expected);
        form->FormPosition->SaveStatus = false;
    }

    auto form = idleWindow();
    // At the top of the work area, a dialog centred on the window would reach above the area
    // unless it is moved.
    form->move(area.topLeft());
    form->show();
    QRect dialogFrame;
    // Runs once the dialog's event loop turns. The dialog's frame is taken and Abandon ends it, so
    // the click below returns.
    QTimer::singleShot(0, form.get(), [&] {
        if (auto* dialog = form->findChild<TDlgProxy*>()) {
            dialogFrame = dialog->frameGeometry();
            dialog->Abandon();
        }
    });
    form->proxy_button_normalClick();
    // If no dialog was found, dialogFrame stays a null rectangle, which QRect::contains rejects,
    // so the test fails rather than passing.
    EXPECT_TRUE(area.contains(dialogFrame)) << dialogFrame.y();
    form->FormPosition->SaveStatus = false;
}

// The monitor thread notices the deleted atom, hides the window and closes it.
TEST_F(MainWindowTest, StepsAsideWhenTheAtomIsDeleted)
{
    auto form = idleWindow();
    bool closed = false;
    QObject::connect(form.get(), &TFormMain::Closed, [&] { closed = true; });
    form->show();
    // The monitor watches this atom. Deleting it stands for another instance taking over.
    AtomTable::remove(instance->InstanceAtom());

    bool hidden = false;
    // The window may be hidden and closed between two polls, so "hidden" latches the first time it
    // is seen.
    EXPECT_TRUE(runUntil([&] {
        hidden = hidden || !form->isVisible();
        return closed;
    }));
    EXPECT_TRUE(hidden);
    EXPECT_EQ(form->MonitorThread(), nullptr);
    EXPECT_EQ(instance->InstanceAtom(), 0) << "nothing left for the end of the process to delete";
}

// The window's own components: the proxy of its settings reaches HTTP when the window is
// created, and an audition file read through the window fills its fields and labels.
TEST_F(MainWindowTest, ResolvesTheProxyAndReadsAnAuditionFile)
{
    using namespace SettingsStore;
    const QString settings = QStringLiteral("Software\\Karvell\\LumoVavadiza\\Settings");
    // The port is stored as a string and has to reach HTTP as the number 8080.
    TestHives::putUserValue(settings, QStringLiteral("ProxyEnable"), ValueType::DWord, encodeDWord(1));
    TestHives::putUserValue(settings, QStringLiteral("ProxyServer"), ValueType::String,
                            encodeString(QStringLiteral("proxy.example")));
    TestHives::putUserValue(settings, QStringLiteral("ProxyPort"), ValueType::String,
                            encodeString(QStringLiteral("8080")));

    VavadizaFile content;
    content.VavadizaTitle = QStringLiteral("さくら & 桜");
    content.VavadizaArtist = QStringLiteral("Artist");
    content.VavadizaUrl = QStringLiteral("http://127.0.0.1/a.zip");
    content.PlayLimit = 45;
    const QString path = TestEnv::makeDir(QStringLiteral("files")) + QStringLiteral("/song.kpla");
    VavadizaWriter::SaveToFile(content, path);

    auto form = fileWindow(QStringLiteral("never-read.kpla"), false);
    // The proxy is resolved while the window is being built, before any file is read.
    EXPECT_EQ(form->HTTP.Proxy, (TProxyParameters{QStringLiteral("proxy.example"), 8080}));

    form->ReadVavadizaFile(path);
    EXPECT_EQ(form->VavadizaTitle, content.VavadizaTitle);
    EXPECT_EQ(form->VavadizaArtist, content.VavadizaArtist);
    EXPECT_EQ(form->VavadizaUrl, content.VavadizaUrl);
    EXPECT_EQ(form->PlayLimit, 45);
    EXPECT_EQ(form->SongTitle->text(), content.VavadizaTitle);
    EXPECT_EQ(form->ArtistName->text(), content.VavadizaArtist);

    // A file that cannot be read leaves the fields empty and raises for the caller.
    EXPECT_THROW(form->ReadVavadizaFile(path + QStringLiteral(".missing")), EFileOpen);
    EXPECT_TRUE(form->VavadizaTitle.isEmpty());
    EXPECT_EQ(form->PlayLimit, 0);
}

}  // namespace
