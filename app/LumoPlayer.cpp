#include "LumoPlayer.h"

#include "app/DisplayCheck.h"
#include "foundation/TBxTools_MsgBox.h"
#include "net/DesktopProxy.h"
#include "platform/Exception.h"
#include "platform/FileDescriptor.h"
#include "platform/Logging.h"
#include "platform/MidiDevice.h"
#include "platform/MidiMapper.h"
#include "platform/MidiMapperSettings.h"
#include "platform/NamedObjects.h"
#include "platform/ProcessStart.h"
#include "platform/ProgramInfo.h"
#include "platform/Translations.h"
#include "ui/InstanceCoordinator.h"
#include "ui/MainForm.h"
#include "vavadiza/VavadizaFile.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSvgRenderer>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// The resources of the app library (a static library): registered by hand, from the global
// namespace as Qt's macro needs.
static void initAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace LumoPlayer {
namespace {

const QString Usage = QStringLiteral("Usage: LumoPlayer [FILE.kpla]\n");

// The help as it prints, line for line.
// clang-format off
const QString Help = Usage + QStringLiteral(
    "Plays the MIDI audition of a song that an audition file names, in a small window that\n"
    "stays on top: types in title and artist, downloads the audition data, plays it, fades\n"
    "out before the play limit and closes. Without an audition file the window opens idle;\n"
    "its use then is the proxy settings.\n"
    "\n"
    "  FILE.kpla   the audition file, as a web browser hands it over: a first argument whose\n"
    "              name ends in .kpla, or a file that begins as an audition file does,\n"
    "              whatever its name; anything else opens the idle window\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "A player started later makes a running one step aside: the older window hides, fades its\n"
    "music out and closes, and the newer one opens where it stood and plays after it.\n"
    "\n"
    "Exit status: 0 when the window has closed, 1 when the player could not start, 2 for a\n"
    "wrong command line.\n");
// clang-format on

// SIGTERM, SIGINT and SIGHUP close the main window, so that a process ended from outside
// (log-out, a terminal, a test) still gives back its atom, mutex and gate unit in order.
class TerminationSignals {
public:
    explicit TerminationSignals(QWidget* window)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            return;
        // The handler must never block: with the socket full (signals coming faster than the
        // loop reads them) a blocking write would stop the thread that should read them.
        ::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
        writeFd_ = fds_[0];
        notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, window, [this, window] {
            char byte;
            FileDescriptor::RetryOnInterrupt([&] { return ::read(fds_[1], &byte, 1); });
            window->close();
        });
        struct sigaction action {};
        action.sa_handler = &TerminationSignals::handle;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    }

    ~TerminationSignals()
    {
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            ::signal(signal, SIG_DFL);
        writeFd_ = -1;
        delete notifier_;
        if (fds_[0] >= 0) {
            ::close(fds_[0]);
            ::close(fds_[1]);
        }
    }

private:
    static void handle(int)
    {
        const int saved = errno;
        if (writeFd_ >= 0) {
            const char byte = 1;
            [[maybe_unused]] ssize_t n = ::write(writeFd_, &byte, 1);
        }
        errno = saved;
    }

    static inline volatile sig_atomic_t writeFd_ = -1;
    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

// Lets docks and task bars match the window to the desktop entry: its WM_CLASS is
// "LumoPlayer" (the desktop entry's StartupWMClass), the desktop file is named, and the
// window carries the application's icon.
void ShowAsTheDesktopKnowsIt(QApplication& app)
{
    initAppResources();
    QCoreApplication::setApplicationName(QStringLiteral("LumoPlayer"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.lumoplayer.LumoPlayer"));
    QSvgRenderer renderer(QStringLiteral(":/app/icon.svg"));
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    app.setWindowIcon(icon);
}

// The start-up sequence, numbered as it runs: 1 nothing known, 2 object names, 3 argument 1,
// 4 start order and start gate, 5 play mutex, 6 atom lookup, 7 make the registered instance
// step aside, 8 register, 9 application title, 10 main window and message loop, 11
// unregister, 12 give back the mutex and the gate unit (11 and 12 when the coordinator goes,
// whichever way this function is left).
int RunInstance(QApplication& app, TInstanceCoordinator& instance)
{
    // The gate, the mutex and the atom live in the runtime folder: without it no instance
    // can coordinate with another, so the start ends here and names the folder.
    if (const NamedObjects::RuntimeFolder folder = NamedObjects::checkRuntimeFolder(); !folder.usable()) {
        qCWarning(lcApp, "the runtime folder %s cannot be used: %s", qPrintable(folder.path),
                  qPrintable(folder.problem));
        BxMsgBox->ShowMessageBox(
            Translations::Text(InstanceMessageContext, RuntimeFolderUnusableMessage).arg(folder.path));
        return 1;
    }

    // 4. At most two instances coordinate at a time; one that a newer instance has outdated
    // while it waited ends at once, without a window.
    switch (instance.PassStartGate()) {
    case TInstanceCoordinator::GateResult::Passed: break;
    case TInstanceCoordinator::GateResult::OlderInstancesHang:
        BxMsgBox->ShowMessageBox(Translations::Text(InstanceMessageContext, OlderInstanceBlocksStartMessage));
        return 1;
    case TInstanceCoordinator::GateResult::Outdated: return 0;
    }

    // The SoundFont takes a moment to load: an instance that will play starts loading it
    // once past the gate, so that opening the MIDI port later does not wait for it.
    if (instance.StartedWithFile() && MidiMapper::DeviceSpec() == QStringLiteral("synth"))
        MidiDevice::WarmUpSynth();

    // 5 to 8.
    if (!instance.MakeWayAndRegister()) {
        BxMsgBox->ShowMessageBox(Translations::Text(InstanceMessageContext, InstanceStartFailedMessage));
        return 1;
    }

    // 9. From here on the application window carries the title that newer instances find.
    // Shown in the language of the user; newer instances look for it as written.
    SetBxApplicationTitle(QCoreApplication::translate("LumoPlayer", ApplicationTitleText));
    instance.PublishApplicationWindow(ApplicationTitle);

    // 10. The main window and the message loop, until the window has closed.
    TFormMain form(instance);
    QObject::connect(&form, &TFormMain::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    TerminationSignals terminationSignals(&form);
    form.show();
    app.exec();
    return 0;
}

}  // namespace

QString ExeFileNameOf(const QString& programPath)
{
    return QFileInfo(programPath).fileName();
}

bool IsAuditionFileArgument(const QString& argument)
{
    QString ending = argument.right(5);
    for (QChar& c : ending) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return ending == QStringLiteral(".kpla") || VavadizaFile::BeginsWithHeader(argument);
}

QString PreferredPlatform(const QProcessEnvironment& environment)
{
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return QString();
    const bool wayland = environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland")
                         || !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    if (wayland && !environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return QStringLiteral("xcb");
    return QString();
}

int Run(int argc, char** argv)
{
    // The moment the process started decides which of several instances is the newest: taken
    // before anything else can make this process wait.
    ProcessStart::stamp();
    // 1. Nothing known yet. Argument 1 is taken as given, before the application object
    // takes its own options out of the command line.
    const QString argument1 = argc > 1 ? QFile::decodeName(argv[1]) : QString();
    // Asking for help or the version starts no instance: nothing of the instance rules runs.
    if (const std::optional<int> status = ProgramInfo::Answer(QStringLiteral("LumoPlayer"), argument1, Help))
        return *status;
    if (argument1.startsWith(QLatin1String("--")) && !IsAuditionFileArgument(argument1))
        return ProgramInfo::UsageError(QStringLiteral("LumoPlayer"), Usage,
                                       QStringLiteral("unknown option %1").arg(argument1));

    if (const QString platform = PreferredPlatform(QProcessEnvironment::systemEnvironment()); !platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform.toLatin1());
    if (const QString reason = DisplayUnavailableReason(QProcessEnvironment::systemEnvironment()); !reason.isEmpty()) {
        std::fprintf(stderr, "LumoPlayer: %s\n", qPrintable(reason));
        return 1;
    }
    DesktopProxy::AdoptProxyVariablesWithoutScheme();  // before any thread starts
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the main window's close ends the loop
    Translations::Install();
    ShowAsTheDesktopKnowsIt(app);
    InitializeBxTools();
    UseSettingsStoreForMidiMapper();
    int result = 1;
    {
        // 2, 3. The object names come from the program's own file name; only argument 1 is
        // looked at.
        TInstanceCoordinator instance(ExeFileNameOf(QCoreApplication::applicationFilePath()),
                                      IsAuditionFileArgument(argument1) ? argument1 : QString());
        try {
            result = RunInstance(app, instance);
        } catch (const Exception& e) {
            BxMsgBox->ShowMessageBox(e.message());
        } catch (const std::exception& e) {
            BxMsgBox->ShowMessageBox(QString::fromLocal8Bit(e.what()));
        }
    }
    FinalizeBxTools();
    return result;
}

}  // namespace LumoPlayer
