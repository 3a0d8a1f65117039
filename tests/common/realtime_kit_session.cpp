/*
 * Runs a private system bus with RealtimeKit on it for the tests. Start writes an edited copy of
 * the system bus configuration that listens on a socket in the folder, launches dbus-daemon and
 * connects to it. It then serves an authority that grants every CheckAuthorization, launches
 * rtkit-daemon on that bus and polls until it answers a property query. Each failing step stores
 * its reason in error_ and returns false, and the destructor tears down whatever was started. The
 * connection loop and the rtkit polling loop share one StartMs budget, timed from the first
 * connection attempt.
 */
#include "realtime_kit_session.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <unistd.h>

namespace {

constexpr char Rtkit[] = "/usr/libexec/rtkit-daemon";
constexpr int StartMs = 10000;

// The system bus's configuration, listening in the folder: its policy files (RealtimeKit's
// among them) are included by absolute path, since the original names them relative to its
// own folder.
QByteArray busConfiguration(const QString& socket)
{
    QFile system(QStringLiteral("/usr/share/dbus-1/system.conf"));
    // An empty result tells Start that the configuration could not be built.
    if (!system.open(QIODevice::ReadOnly))
        return {};
    QString config = QString::fromUtf8(system.readAll());
    // Each pattern matches within one line, since a dot does not cross a newline, and replace
    // rewrites every match.
    config.replace(QRegularExpression(QStringLiteral("<listen>.*</listen>")),
                   QStringLiteral("<listen>unix:path=%1</listen>").arg(socket));
    // Dropping the pidfile and user elements keeps the daemon from writing the system pid file and
    // from switching to another user.
    config.replace(QRegularExpression(QStringLiteral("<pidfile>.*</pidfile>")), QString());
    config.replace(QRegularExpression(QStringLiteral("<user>.*</user>")), QString());
    config.replace(QStringLiteral("<includedir>system.d</includedir>"),
                   QStringLiteral("<includedir>/usr/share/dbus-1/system.d</includedir>"));
    // The authority is offered by this process (root) instead of polkitd's user.
    config.replace(
        QStringLiteral("</busconfig>"),
        QStringLiteral("<policy user=\"root\"><allow own=\"org.freedesktop.PolicyKit1\"/></policy>\n</busconfig>"));
    return config.toUtf8();
}

}  // namespace

// org.freedesktop.PolicyKit1.Authority.CheckAuthorization, answering (authorized, not a
// challenge, no details) to every question.
class AuthorityObject : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Returning false for any other member leaves the call unhandled by this object.
        if (message.member() != QLatin1String("CheckAuthorization"))
            return false;
        // The reply is a structure of two booleans followed by an empty string-to-string map, the
        // shape polkit's CheckAuthorization result has.
        QDBusArgument result;
        result.beginStructure();
        result << true << false;
        result.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
        result.endMap();
        result.endStructure();
        QDBusMessage reply = message.createReply();
        reply << QVariant::fromValue(result);
        return connection.send(reply);
    }
};

RealtimeKitSession::RealtimeKitSession(const QString& folder) : folder_(folder)
{
    QDir().mkpath(folder_);
}

RealtimeKitSession::~RealtimeKitSession()
{
    if (connection_)
        connection_->unregisterObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"));
    authorityThread_.quit();
    authorityThread_.wait();
    // rtkit-daemon is stopped before the bus it talks to. Each process gets 5 s to exit after
    // terminate and is then killed.
    for (auto* process : {rtkit_.get(), bus_.get()}) {
        if (!process)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    // The connection is dropped by its name only after the authority object is unregistered and
    // its thread has stopped.
    if (connection_)
        QDBusConnection::disconnectFromBus(connection_->name());
}

QString RealtimeKitSession::Address() const
{
    return QStringLiteral("unix:path=%1/system_bus_socket").arg(folder_);
}

bool RealtimeKitSession::Start()
{
    // Both checks come first, so nothing is written or started for a caller that cannot succeed.
    if (geteuid() != 0 || !QFileInfo(QString::fromLatin1(Rtkit)).isExecutable()) {
        error_ = QStringLiteral("rtkit-daemon is not installed or this is not root (it must start as root)");
        return false;
    }
    const QString configPath = folder_ + QStringLiteral("/bus.conf");
    QFile config(configPath);
    const QByteArray text = busConfiguration(folder_ + QStringLiteral("/system_bus_socket"));
    // A short write counts as a failure, so the daemon never reads a truncated configuration.
    if (text.isEmpty() || !config.open(QIODevice::WriteOnly) || config.write(text) != text.size()) {
        error_ = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.close();
    bus_ = std::make_unique<QProcess>();
    bus_->setProcessChannelMode(QProcess::MergedChannels);
    bus_->setStandardOutputFile(folder_ + QStringLiteral("/bus.log"));
    bus_->start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork")});
    if (!bus_->waitForStarted(StartMs)) {
        error_ = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // Using this object's address in the name gives two sessions in one process separate
    // connections.
    const QString name = QStringLiteral("lumo-realtime-kit-%1").arg(quintptr(this));
    // The socket appears only once dbus-daemon is ready, so connecting is retried every 20 ms
    // until it succeeds or StartMs has passed.
    while (!connection_ && waited.elapsed() < StartMs) {
        QDBusConnection connection = QDBusConnection::connectToBus(Address(), name);
        if (connection.isConnected()) {
            connection_ = std::make_unique<QDBusConnection>(connection);
        } else {
            // A failed connection keeps its name: forget it, or the next try returns it.
            QDBusConnection::disconnectFromBus(name);
            QThread::msleep(20);
        }
    }
    if (!connection_) {
        QFile log(folder_ + QStringLiteral("/bus.log"));
        log.open(QIODevice::ReadOnly);
        error_ = QStringLiteral("the private bus did not start: %1").arg(QString::fromLocal8Bit(log.readAll()));
        return false;
    }
    // The object is moved to its own thread so that calls to the authority are answered while the
    // test's thread is blocked.
    authority_ = std::make_unique<AuthorityObject>();
    authorityThread_.start();
    authority_->moveToThread(&authorityThread_);
    // The well-known name is claimed before the object path is registered; the bus configuration
    // lets root own this name.
    if (!connection_->registerService(QStringLiteral("org.freedesktop.PolicyKit1"))
        || !connection_->registerVirtualObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                               authority_.get())) {
        error_ =
            QStringLiteral("cannot offer the authority on the private bus: %1").arg(connection_->lastError().message());
        return false;
    }

    // rtkit-daemon forbids itself to write files, so its log goes through a pipe.
    rtkit_ = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), Address());
    rtkit_->setProcessEnvironment(environment);
    rtkit_->setProcessChannelMode(QProcess::MergedChannels);
    // --stderr sends rtkit-daemon's log into the merged channel, which is read into the error
    // message if it never answers.
    rtkit_->start(QString::fromLatin1(Rtkit), {QStringLiteral("--stderr"), QStringLiteral("--no-canary")});
    if (!rtkit_->waitForStarted(StartMs)) {
        error_ = QStringLiteral("rtkit-daemon did not start");
        return false;
    }
    // A reply to Get for MaxRealtimePriority shows that rtkit-daemon owns its name and serves
    // calls. Each call blocks for up to 1 s, and a daemon that has exited ends the loop early.
    while (waited.elapsed() < StartMs) {
        QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.RealtimeKit1"), QStringLiteral("/org/freedesktop/RealtimeKit1"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        ping << QStringLiteral("org.freedesktop.RealtimeKit1") << QStringLiteral("MaxRealtimePriority");
        if (connection_->call(ping, QDBus::Block, 1000).type() == QDBusMessage::ReplyMessage)
            return true;
        if (rtkit_->state() != QProcess::Running)
            break;
        QThread::msleep(50);
    }
    error_ = QStringLiteral("rtkit-daemon did not answer: %1").arg(QString::fromLocal8Bit(rtkit_->readAll()));
    return false;
}
