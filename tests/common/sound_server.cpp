/*
 * Runs a private PulseAudio server with one null sink for the tests. The constructor builds the
 * environment shared by the server and by every client tool it starts. That environment has a
 * home, cookie and state path inside the test's folder, with the server-selection variables and
 * LUMO_MIDI_MAPPER removed. Start launches the server and polls pactl info until it answers.
 * StartRecording launches parec on the sink's monitor and waits until the server lists it. Streams
 * parses pactl's listing of sink inputs. The destructor ends any recording before stopping the
 * server.
 */
#include "sound_server.h"

#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace {

constexpr char SinkName[] = "lumo_test";
constexpr int StartMs = 10000;

}  // namespace

SoundServer::SoundServer() : folder_(TestEnv::makeDir(QStringLiteral("sound-server")))
{
    environment_ = QProcessEnvironment::systemEnvironment();
    const QString home = folder_ + QStringLiteral("/home");
    QDir().mkpath(home);
    environment_.insert(QStringLiteral("HOME"), home);
    environment_.insert(QStringLiteral("PULSE_COOKIE"), folder_ + QStringLiteral("/cookie"));
    environment_.insert(QStringLiteral("PULSE_STATE_PATH"), folder_ + QStringLiteral("/state"));
    // The server is found where a desktop's is, in the runtime folder, not through these.
    for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_SINK", "LUMO_MIDI_MAPPER"})
        environment_.remove(QString::fromLatin1(name));
}

SoundServer::~SoundServer()
{
    // parec is ended before the server it records from.
    StopRecording();
    if (server_) {
        server_->terminate();
        // The server gets 5 s to exit after terminate, then it is killed and given 2 s more.
        if (!server_->waitForFinished(5000)) {
            server_->kill();
            server_->waitForFinished(2000);
        }
    }
}

bool SoundServer::Start()
{
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    // pactl is needed too, because Start checks readiness through it.
    if (pulseaudio.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        error_ = QStringLiteral("pulseaudio and pactl are not installed (scripts/setup installs them)");
        return false;
    }
    server_ = std::make_unique<QProcess>();
    server_->setProcessEnvironment(environment_);
    server_->setProcessChannelMode(QProcess::MergedChannels);
    server_->setStandardOutputFile(folder_ + QStringLiteral("/server.log"));
    // No configuration of the machine's (-n), in the foreground, never ending by itself,
    // without real-time requests; anonymous clients, since a client run by another user
    // (or with another HOME) has no cookie of the server's. Run as root it says it is not
    // meant to be, and works.
    server_->start(pulseaudio, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                                QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                                QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                                QStringLiteral("--load=module-null-sink sink_name=%1").arg(QLatin1String(SinkName)),
                                QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1")});
    if (!server_->waitForStarted(StartMs)) {
        error_ = QStringLiteral("pulseaudio did not start: %1").arg(server_->errorString());
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // A server that has exited ends the wait early, and the tail of its log becomes the error.
    while (waited.elapsed() < StartMs) {
        if (server_->state() != QProcess::Running)
            break;
        // Only output from a pactl that reached the server contains this line. A pactl that failed
        // or timed out gives no match, so the loop tries again.
        if (Control({QStringLiteral("info")}).contains(QStringLiteral("Server Name")))
            return true;
        QThread::msleep(50);
    }
    QFile log(folder_ + QStringLiteral("/server.log"));
    log.open(QIODevice::ReadOnly);
    // right(2000) keeps only the last 2000 bytes of the log, which is where the reason for a
    // failure is written.
    error_ = QStringLiteral("pulseaudio did not answer: %1").arg(QString::fromLocal8Bit(log.readAll().right(2000)));
    return false;
}

bool SoundServer::StartRecording(const QString& rawPath)
{
    recorder_ = std::make_unique<QProcess>();
    recorder_->setProcessEnvironment(environment_);
    // parec writes the raw samples to its standard output, which goes straight into the file.
    recorder_->setStandardOutputFile(rawPath);
    recorder_->start(QStringLiteral("parec"),
                     {QStringLiteral("-d"), QStringLiteral("%1.monitor").arg(QLatin1String(SinkName)),
                      QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                      QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20")});
    if (!recorder_->waitForStarted(StartMs))
        return false;
    // The recording has begun once the server lists it.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < StartMs) {
        // Each entry of the short listing is a tab-separated line, so any tab means at least one
        // source output is listed.
        if (Control({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
                .contains(QLatin1Char('\t')))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void SoundServer::StopRecording()
{
    if (!recorder_)
        return;
    recorder_->terminate();
    // The second wait runs on both paths, so a killed parec is reaped before the QProcess is
    // destroyed.
    if (!recorder_->waitForFinished(5000))
        recorder_->kill();
    recorder_->waitForFinished(2000);
    recorder_.reset();
}

QString SoundServer::Control(const QStringList& arguments) const
{
    QProcess pactl;
    pactl.setProcessEnvironment(environment_);
    pactl.start(QStringLiteral("pactl"), arguments);
    // A pactl that is still running after 5 s is killed, and the empty string it returns reads as
    // no answer to callers.
    if (!pactl.waitForFinished(5000)) {
        pactl.kill();
        pactl.waitForFinished(1000);
        return QString();
    }
    // Only standard output is returned, so pactl's error messages never reach a caller's parsing.
    return QString::fromUtf8(pactl.readAllStandardOutput());
}

QList<QMap<QString, QString>> SoundServer::Streams() const
{
    QList<QMap<QString, QString>> streams;
    // Matches indented property lines: a line with leading whitespace followed by application.name
    // = "x" gives the key application.name and the value x.
    static const QRegularExpression property(QStringLiteral(R"re(^\s+([\w.\-]+) = "(.*)"$)re"));
    for (const QString& line :
         Control({QStringLiteral("list"), QStringLiteral("sink-inputs")}).split(QLatin1Char('\n'))) {
        // Each header line starts a new map. A property line that comes before the first header is
        // ignored.
        if (line.startsWith(QStringLiteral("Sink Input #")))
            streams.append(QMap<QString, QString>());
        const QRegularExpressionMatch m = property.match(line);
        if (m.hasMatch() && !streams.isEmpty())
            streams.last().insert(m.captured(1), m.captured(2));
    }
    return streams;
}
