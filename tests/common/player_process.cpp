/*
 * Starts and watches real player processes for the end-to-end tests. Each Player launches the
 * program with a private message log, a MIDI capture device and no proxy variables. The test can
 * then poll for its exit, send it signals and find its windows through WindowDirectory. Polling
 * goes through waitUntil and the monotonic millisecond clock, which also stamps the moment an exit
 * was first seen. The free functions read the messages the players logged and probe the named
 * semaphore and mutex that all players share.
 */
#include "common/player_process.h"

#include "common/TestEnv.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

namespace E2E {

qint64 monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds become milliseconds and the leftover nanoseconds are truncated: 5 s and
    // 250,999,999 ns give 5250.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const qint64 end = monotonicMs() + timeoutMs;
    // The condition is tested before the deadline, so it is tried at least once even with a
    // timeout of 0, and polling sleeps 20 ms between tries.
    while (!condition()) {
        if (monotonicMs() > end)
            return false;
        QThread::msleep(20);
    }
    return true;
}

QString messageLogPath()
{
    return TestEnv::rootDir() + QStringLiteral("/messages.log");
}

QStringList loggedMessages()
{
    QFile log(messageLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // split always yields at least one element, and the last one is what follows the final
    // separator. A missing log returns an empty list before this point.
    QStringList messages = QString::fromUtf8(log.readAll()).split(QStringLiteral("\x1e\n"));
    messages.removeLast();  // after the last separator
    return messages;
}

Player::Player(const QStringList& arguments, const QMap<QString, QString>& extraEnvironment, const QString& capturePath)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMO_MESSAGE_LOG"), messageLogPath());
    const QString capture = capturePath.isEmpty() ? TestEnv::rootDir() + QStringLiteral("/midi.capture") : capturePath;
    environment.insert(QStringLiteral("LUMO_MIDI_MAPPER"), QStringLiteral("Device=capture:") + capture);
    // The loopback servers of the tests are reached directly.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(name));
    // Extra variables are applied last, so a test can override the message log or the MIDI mapper
    // set above.
    for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it)
        environment.insert(it.key(), it.value());
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(TestEnv::programPath(QStringLiteral("LumoPlayer")), arguments);
    started_ = process_.waitForStarted(Deadline);
    pid_ = process_.processId();
}

Player::~Player()
{
    if (!finished()) {
        process_.kill();
        process_.waitForFinished(Deadline);
    }
}

bool Player::finished()
{
    // The exit moment is recorded only once. waitForFinished(0) lets QProcess notice an exit
    // without a running event loop.
    if (exitSeenAt_ == 0 && (process_.state() == QProcess::NotRunning || process_.waitForFinished(0)))
        exitSeenAt_ = monotonicMs();
    return exitSeenAt_ != 0;
}

bool Player::waitFinished(int timeoutMs)
{
    return waitUntil([this] { return finished(); }, timeoutMs);
}

void Player::signal(int number)
{
    ::kill(pid_t(pid_), number);
}

std::optional<WindowDirectory::WindowInfo> Player::mainWindow() const
{
    for (const auto& window : WindowDirectory::windows()) {
        if (window.pid == pid_ && window.title == ApplicationTitle)
            return WindowDirectory::windowInfo(window.userData);
    }
    return std::nullopt;
}

bool Player::hasAnyWindow() const
{
    for (const auto& window : WindowDirectory::windows()) {
        if (window.pid == pid_)
            return true;
    }
    return false;
}

bool Player::showsMainWindow() const
{
    const auto window = mainWindow();
    return window && window->visible;
}

void expectGateAndMutexFree(NamedMutex::TryResult expectedMutex)
{
    NamedSemaphore gate(SemaphoreName, 2);
    EXPECT_TRUE(gate.tryAcquire());
    EXPECT_TRUE(gate.tryAcquire());
    NamedMutex mutex(MutexName);
    EXPECT_EQ(mutex.tryLock(), expectedMutex);
}

bool playMutexHeld()
{
    NamedMutex mutex(MutexName);
    return mutex.tryLock() == NamedMutex::TryResult::Busy;
}

}  // namespace E2E
