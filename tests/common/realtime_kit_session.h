#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QThread>

#include <memory>

// RealtimeKit as a desktop offers it, on a system bus of our own: a private dbus-daemon with
// the system bus's policies, Debian's rtkit-daemon on it, and the authority that RealtimeKit
// consults answering yes, as polkit does for the programs of a desktop's active session (a
// process outside a login session is refused by polkit's rules). Programs started with
// DBUS_SYSTEM_BUS_ADDRESS set to Address() can have their threads made real-time.
//
// rtkit-daemon must be started as root (it gives up its privileges itself), so Start fails
// for anyone else.
class RealtimeKitSession {
public:
    // folder: where the bus's socket, configuration and the daemons' logs go.
    explicit RealtimeKitSession(const QString& folder);
    ~RealtimeKitSession();

    bool Start();
    QString Error() const { return error_; }
    QString Address() const;

private:
    QString folder_;
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> rtkit_;
    std::unique_ptr<QDBusConnection> connection_;
    // The authority answers on a thread of its own, so that the test's thread may wait.
    QThread authorityThread_;
    std::unique_ptr<class AuthorityObject> authority_;
    QString error_;
};
