/*
 * Sets up a private D-Bus session and, on request, an Xvfb display, and hands out a process
 * environment that points programs at them. The constructor starts the bus and learns its address,
 * and startX adds a display. environment() reads both, so start and gsettingsSet see whatever has
 * been set up before they are called. The destructor stops both servers.
 */
#include "desktop_session.h"

#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {

// What tells programs which desktop, bus, display and proxy they run under.
const char* const DesktopVariables[] = {
    "DBUS_SESSION_BUS_ADDRESS",
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XDG_SESSION_TYPE",
    "XDG_CURRENT_DESKTOP",
    "DESKTOP_SESSION",
    "GNOME_DESKTOP_SESSION_ID",
    "KDE_FULL_SESSION",
    "KDE_SESSION_VERSION",
    "AT_SPI_BUS_ADDRESS",
    "PX_CONFIG_ORDER",
    "GSETTINGS_BACKEND",
    "http_proxy",
    "HTTP_PROXY",
    "https_proxy",
    "HTTPS_PROXY",
    "all_proxy",
    "ALL_PROXY",
    "no_proxy",
    "NO_PROXY",
    "QT_QPA_PLATFORM",
};

// Asks the process to end, and kills it when it has not exited after five seconds.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

}  // namespace

DesktopSession::DesktopSession()
{
    const QString folder = TestEnv::makeDir(QStringLiteral("session"));
    // busAddress_ and display_ are still empty here, so the bus starts with every desktop variable
    // removed.
    bus_.setProcessEnvironment(environment());
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                QStringLiteral("--address=unix:dir=") + folder});
    if (!bus_.waitForStarted()) {
        error_ = QStringLiteral("dbus-daemon did not start");
        return;
    }
    QByteArray line;
    const QDeadlineTimer deadline(10000);
    // --print-address=1 writes the address to standard output; this reads until a full line has
    // come or ten seconds have passed.
    while (!line.contains('\n') && !deadline.hasExpired() && bus_.waitForReadyRead(int(deadline.remainingTime())))
        line += bus_.readAllStandardOutput();
    busAddress_ = QString::fromUtf8(line).trimmed();
    // ok() reports exactly this: an empty address leaves the session unusable, and the error
    // carries the daemon's own messages.
    if (busAddress_.isEmpty())
        error_ = QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(bus_.readAllStandardError());
}

DesktopSession::~DesktopSession()
{
    // Stopped before the X server; each call does nothing for a process that never started.
    stop(bus_);
    stop(xvfb_);
}

QString DesktopSession::startX(const QString& size)
{
    // Tries displays 260 to 359 and stops at the first one that comes up; once display_ is set, a
    // later call returns it at once.
    for (int candidate = 260; candidate < 360 && display_.isEmpty(); ++candidate) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(candidate)))
            continue;
        xvfb_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral(":%1").arg(candidate), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     QStringLiteral("-screen"), QStringLiteral("0"), size + QStringLiteral("x24")});
        // An Xvfb that cannot be started at all ends the search with an empty display.
        if (!xvfb_.waitForStarted())
            break;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(candidate);
        const QDeadlineTimer deadline(10000);
        // Xvfb creates its socket once it is ready, and exits early when the display is already in
        // use.
        while (!QFile::exists(socket) && xvfb_.state() == QProcess::Running && !deadline.hasExpired())
            QThread::msleep(20);
        if (QFile::exists(socket) && xvfb_.state() == QProcess::Running)
            display_ = QStringLiteral(":%1").arg(candidate);
        else
            stop(xvfb_);  // another test took that display meanwhile
    }
    return display_;
}

QProcessEnvironment DesktopSession::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Starts from the test process's own environment, which TestEnv has pointed at the case's
    // folders.
    for (const char* name : DesktopVariables)
        environment.remove(QString::fromLatin1(name));
    if (!busAddress_.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    if (!display_.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display_);
    return environment;
}

bool DesktopSession::gsettingsSet(const QString& schema, const QString& key, const QString& value)
{
    QProcess gsettings;
    gsettings.setProcessEnvironment(environment());
    gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
    // Also false when gsettings did not finish within thirty seconds or crashed.
    return gsettings.waitForFinished(30000) && gsettings.exitStatus() == QProcess::NormalExit
           && gsettings.exitCode() == 0;
}

std::unique_ptr<QProcess> DesktopSession::start(const QString& program, const QStringList& arguments,
                                                const QProcessEnvironment& extra) const
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = this->environment();
    // A variable in extra replaces the session's value of the same name.
    for (const QString& name : extra.keys())
        environment.insert(name, extra.value(name));
    process->setProcessEnvironment(environment);
    // Not waited for: the caller checks that it started, and the caller ends it.
    process->start(program, arguments);
    return process;
}
