// The error box sounds the desktop's error sound: freedesktop's "dialog-error" through
// libcanberra, here on a PulseAudio server of the test's own with a null sink, which shows
// the sound as a stream while it plays. Where a sound cannot be played the box rings the bell instead.

#include "foundation/TBxTools_MsgBox.h"
#include "platform/EventSound.h"

#include "common/TestEnv.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace {

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

TEST(ErrorSoundTest, TheBoxPlaysDialogErrorOnTheDesktopsSoundServer)
{
    const QString folder = TestEnv::makeDir(QStringLiteral("pulse"));
    const QString server = QStringLiteral("unix:") + folder + QStringLiteral("/native");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folder);
    environment.insert(QStringLiteral("PULSE_SERVER"), server);
    QProcess pulse;
    pulse.setProcessEnvironment(environment);
    pulse.start(QStringLiteral("pulseaudio"),
                {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                 QStringLiteral("--use-pid-file=no"), QStringLiteral("--load=module-null-sink sink_name=null"),
                 QStringLiteral("--load=module-native-protocol-unix socket=") + folder + QStringLiteral("/native")});
    ASSERT_TRUE(pulse.waitForStarted());
    const QDeadlineTimer ready(20000);
    while (!QFile::exists(folder + QStringLiteral("/native")) && !ready.hasExpired())
        QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/native"))) << pulse.readAllStandardError().toStdString();

    qputenv("PULSE_SERVER", server.toUtf8());
    qputenv("LUMO_MESSAGE_LOG", QFile::encodeName(TestEnv::rootDir() + QStringLiteral("/messages.log")));
    InitializeBxTools();
    BxMsgBox->ShowMessageBox(QStringLiteral("試聴データのダウンロードでエラーが発生しました。"));
    // The server plays it as a stream of its own while it lasts.
    QString streams;
    const QDeadlineTimer deadline(10000);
    while (!streams.contains(QLatin1String("dialog-error")) && !deadline.hasExpired()) {
        QProcess pactl;
        pactl.setProcessEnvironment(environment);
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
        pactl.waitForFinished(5000);
        streams = QString::fromUtf8(pactl.readAllStandardOutput());
    }
    // A sound that no theme holds cannot be played: the box rings the bell then.
    EXPECT_FALSE(EventSound::Play("lumo-no-such-sound", QStringLiteral("none")));
    FinalizeBxTools();
    qunsetenv("LUMO_MESSAGE_LOG");
    qunsetenv("PULSE_SERVER");
    stop(pulse);
    EXPECT_TRUE(streams.contains(QLatin1String("event.id = \"dialog-error\""))) << qPrintable(streams);
}

}  // namespace
