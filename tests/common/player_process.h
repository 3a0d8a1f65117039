#pragma once

// Real player processes for the end-to-end tests. Every test runs in folders of its own (the
// test main sets XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR), which the players inherit; a
// test looks at the same named objects through the platform layer to see what they do.

#include "platform/NamedObjects.h"

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace E2E {

inline const QString ApplicationTitle = QStringLiteral("ミルテラ SMF試聴プレーヤー");
inline const QString AtomName = QStringLiteral("LumoPlayerAtom");
inline const QString SemaphoreName = QStringLiteral("LumoPlayerSemaphore");
inline const QString MutexName = QStringLiteral("LumoPlayerMutex");
inline const QString OrderName = QStringLiteral("LumoPlayerStartOrder");
inline const QString StartFailedMessage = QStringLiteral("不明なエラーが発生した為、プログラムを起動できません｡");

// Generous: the machine is shared and slow under load. Only reached when something is wrong.
constexpr int Deadline = 60000;

// CLOCK_MONOTONIC in ms, the clock the window directory stamps its changes with.
qint64 monotonicMs();
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = Deadline);

// The message boxes the players showed (they write them to this log instead of showing them).
QString messageLogPath();
QStringList loggedMessages();

// One running player process. Its MIDI output is the capture device writing to capturePath
// (given for this run only, through LUMO_MIDI_MAPPER) unless the environment says otherwise.
class Player {
public:
    explicit Player(const QStringList& arguments, const QMap<QString, QString>& extraEnvironment = {},
                    const QString& capturePath = {});
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    bool started() const { return started_; }
    qint64 pid() const { return pid_; }

    // Whether the process has ended; notes the moment it was first seen ended.
    bool finished();
    bool waitFinished(int timeoutMs = Deadline);
    qint64 exitSeenAt() const { return exitSeenAt_; }
    int exitCode() const { return process_.exitCode(); }
    bool crashed() const { return process_.exitStatus() == QProcess::CrashExit; }

    void signal(int number);

    // The player's main window, reached as a newer instance reaches it: its application
    // window carries the application title and the main window's handle as user data.
    std::optional<WindowDirectory::WindowInfo> mainWindow() const;
    bool hasAnyWindow() const;
    bool showsMainWindow() const;

private:
    QProcess process_;
    bool started_ = false;
    qint64 pid_ = 0;
    qint64 exitSeenAt_ = 0;
};

// Both units of the start gate are free and the play mutex is as expected (not held).
void expectGateAndMutexFree(NamedMutex::TryResult expectedMutex = NamedMutex::TryResult::Acquired);
bool playMutexHeld();

}  // namespace E2E
