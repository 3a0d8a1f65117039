/*
 * Asks RealtimeKit over the system bus for real-time scheduling of one thread. It first reads the
 * service's priority and run-time maximums, then caps the process's RLIMIT_RTTIME to fit, and only
 * then sends the request. Each bus call waits at most TimeoutMs.
 */
#include "platform/RealtimeKit.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>
#include <sys/resource.h>

namespace RealtimeKit {

namespace {

const char RealtimeKitService[] = "org.freedesktop.RealtimeKit1";
const char RealtimeKitPath[] = "/org/freedesktop/RealtimeKit1";
const char RealtimeKitInterface[] = "org.freedesktop.RealtimeKit1";
// The caller waits: a service that does not answer must not hold a playback back.
constexpr int TimeoutMs = 500;

// A numeric property of the service, or -1.
qlonglong property(QDBusConnection& bus, const char* name)
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(QString::fromLatin1(RealtimeKitService), QString::fromLatin1(RealtimeKitPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(RealtimeKitInterface) << QString::fromLatin1(name);
    const QDBusMessage reply = bus.call(get, QDBus::Block, TimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    bool ok = false;
    // Get answers with the property wrapped in a D-Bus variant; a value that does not convert to a
    // number also gives -1.
    const qlonglong value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toLongLong(&ok);
    return ok ? value : -1;
}

}  // namespace

bool MakeThreadRealtime(pid_t tid, int priority)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    const qlonglong maxPriority = property(bus, "MaxRealtimePriority");
    const qlonglong maxRunTimeUs = property(bus, "RTTimeUSecMax");
    // A missing service or an unreadable property gives -1, so the function stops here before any
    // limit has been touched.
    if (maxPriority < 1 || maxRunTimeUs < 1)
        return false;

    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    // Both limits end up equal to the capped hard limit: an unlimited hard limit with a service
    // maximum of 200000 us gives 200000 us for both.
    limit.rlim_max = std::min<rlim_t>(limit.rlim_max, rlim_t(maxRunTimeUs));
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;

    QDBusMessage request =
        QDBusMessage::createMethodCall(QString::fromLatin1(RealtimeKitService), QString::fromLatin1(RealtimeKitPath),
                                       QString::fromLatin1(RealtimeKitInterface), QStringLiteral("MakeThreadRealtime"));
    // The requested priority is clamped into 1..maxPriority, so priority 99 with a service maximum
    // of 20 asks for 20.
    request << quint64(tid) << quint32(std::clamp<qlonglong>(priority, 1, maxPriority));
    return bus.call(request, QDBus::Block, TimeoutMs).type() == QDBusMessage::ReplyMessage;
}

}  // namespace RealtimeKit
