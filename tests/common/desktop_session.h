#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// A private desktop session for one test, in the test's own folders: a D-Bus session bus of
// its own (which starts dconf and the accessibility bus on demand, with the test's
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR, so the real user's settings stay untouched) and, on
// request, an X server (Xvfb). Programs started with environment() see this session and
// none of the desktop that the test itself runs in.
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Whether the bus runs; the reason when it does not.
    bool ok() const { return !busAddress_.isEmpty(); }
    QString error() const { return error_; }

    // Starts an X server (800 x 600 unless told otherwise); its display (":N"), or empty.
    QString startX(const QString& size = QStringLiteral("800x600"));

    // The test's environment with this session's bus (and display), without the variables
    // of the desktop the test runs in.
    QProcessEnvironment environment() const;

    // Runs "gsettings set SCHEMA KEY VALUE" on this session; false when it failed.
    bool gsettingsSet(const QString& schema, const QString& key, const QString& value);

    // Starts a program in this session (environment() plus extra); the caller ends it.
    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments,
                                    const QProcessEnvironment& extra = {}) const;

private:
    QProcess bus_;
    QProcess xvfb_;
    QString busAddress_;
    QString display_;
    QString error_;
};
