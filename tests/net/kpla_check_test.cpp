#include "common/loopback_http_server.h"
#include "common/zip_fixture.h"

#include "common/TestEnv.h"
#include "net/DownloadVavadizaData.h"
#include "smf/smf_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using Connection = LoopbackHttpServer::Connection;

struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

// Runs kpla; systemProxy stands for the desktop's proxy setting (none when empty).
ToolRun kpla(const QStringList& arguments, const QString& systemProxy = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(name));
    if (!systemProxy.isEmpty())
        environment.insert(QStringLiteral("http_proxy"), systemProxy);
    process.setProcessEnvironment(environment);
    process.start(TestEnv::programPath(QStringLiteral("kpla")), arguments);
    ToolRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

class KplaCheckTest : public testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty()) << qPrintable(TestEnv::tempDirEntries().join(' '));
    }

    QString auditionFile(const QString& url)
    {
        const QString path = QDir(TestEnv::makeDir(QStringLiteral("kpla"))).filePath(QStringLiteral("song.kpla"));
        const ToolRun made =
            kpla({"make", "--title", "夜明けのうた", "--artist", "山田 花子", "--url", url, "--limit", "30", path});
        EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
        return path;
    }
};

TEST_F(KplaCheckTest, PrintsTheSongSummary)
{
    const QString zip = QDir(TestEnv::makeDir(QStringLiteral("served"))).filePath(QStringLiteral("a.zip"));
    const QByteArray archive = ZipFixture::readFile(
        ZipFixture::make(zip, {{"docs/read me.txt", "x"}, {"audition/Song.MID", ZipFixture::smallSong()}}));
    LoopbackHttpServer server([archive](const QByteArray&, Connection& c) {
        c.send(LoopbackHttpServer::reply(200, {"Content-Type: application/x-zip-compressed"}, archive));
    });
    const ToolRun run = kpla({"check", auditionFile(server.url("/get?id=1"))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.toStdString(),
              "title: 夜明けのうた; artist: 山田 花子; format: 1; tracks: 2; events: 6; seconds: 1.5\n");
    EXPECT_EQ(server.requests().size(), 1);
}

// Times near the top of the tick range: the summary stays exact and positive, and an
// event whose time lies beyond 2^31 ticks ends its track.
TEST_F(KplaCheckTest, SummaryOfASongNearTheLastTick)
{
    using namespace smftest;
    const QByteArray song =
        header(0, 1, 96)
        + track(bytes({0x00, 0x90, 0x3C, 0x40}) + (varLen(0x0FFFFFFF) + bytes({0x3E, 0x40})).repeated(8) + varLen(8)
                + bytes({0x40, 0x40}) + endOfTrack());
    const QString zip = QDir(TestEnv::makeDir(QStringLiteral("served"))).filePath(QStringLiteral("long.zip"));
    const QByteArray archive = ZipFixture::readFile(ZipFixture::make(zip, {{"long.mid", song}}));
    LoopbackHttpServer server(
        [archive](const QByteArray&, Connection& c) { c.send(LoopbackHttpServer::reply(200, {}, archive)); });
    const ToolRun run = kpla({"check", auditionFile(server.url("/long.zip"))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // (2^31 - 8) ticks at 96 per quarter note and 120 BPM
    EXPECT_EQ(run.out.toStdString(),
              "title: 夜明けのうた; artist: 山田 花子; format: 0; tracks: 1; events: 9; seconds: 11184810.6\n");
}

// A time-code division counts frames, not beats: tempo events do not change the length.
TEST_F(KplaCheckTest, SummaryOfATimeCodeSong)
{
    using namespace smftest;
    // 25 frames of 40 ticks a second; the last event at tick 2500.
    const QByteArray song = header(0, 1, 0xE728)
                            + track(tempoEvent(0, 250000) + bytes({0x00, 0x90, 0x3C, 0x40}) + varLen(2500)
                                    + bytes({0x80, 0x3C, 0x00}) + endOfTrack());
    const QString zip = QDir(TestEnv::makeDir(QStringLiteral("served"))).filePath(QStringLiteral("smpte.zip"));
    const QByteArray archive = ZipFixture::readFile(ZipFixture::make(zip, {{"smpte.mid", song}}));
    LoopbackHttpServer server(
        [archive](const QByteArray&, Connection& c) { c.send(LoopbackHttpServer::reply(200, {}, archive)); });
    const ToolRun run = kpla({"check", auditionFile(server.url("/smpte.zip"))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.toStdString(),
              "title: 夜明けのうた; artist: 山田 花子; format: 0; tracks: 1; events: 4; seconds: 2.5\n");
}

TEST_F(KplaCheckTest, UsesTheProxyThePlayerWould)
{
    const QString zip = QDir(TestEnv::makeDir(QStringLiteral("served"))).filePath(QStringLiteral("a.zip"));
    const QByteArray archive = ZipFixture::readFile(ZipFixture::make(zip, {{"a.mid", ZipFixture::smallSong()}}));
    LoopbackHttpServer proxy(
        [archive](const QByteArray&, Connection& c) { c.send(LoopbackHttpServer::reply(200, {}, archive)); });
    const QString file = auditionFile(QStringLiteral("http://audition.example/get?id=2"));
    const ToolRun run = kpla({"check", file}, QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_EQ(proxy.requests().size(), 1);
    EXPECT_TRUE(
        proxy.requests()[0].startsWith("GET http://audition.example/get?id=2 HTTP/1.1\r\nHost: audition.example\r\n"));
}

// The staged archive has no name at any moment, so a check killed anywhere (downloading,
// staging, extracting, reading) leaves nothing in the temporary folder.
TEST_F(KplaCheckTest, KilledAnywhereLeavesNothingBehind)
{
    const QString zip = QDir(TestEnv::makeDir(QStringLiteral("served"))).filePath(QStringLiteral("big.zip"));
    const QByteArray archive =
        ZipFixture::readFile(ZipFixture::make(zip, {{"big.mid", ZipFixture::songBytes(8 << 20)}}));
    LoopbackHttpServer server(
        [archive](const QByteArray&, Connection& c) { c.send(LoopbackHttpServer::reply(200, {}, archive)); });
    const QString file = auditionFile(server.url("/big.zip"));

    // One whole run tells how long a check takes here; the kills are spread over it.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(kpla({"check", file}).exitCode, 1);  // the member is no MIDI file
    const qint64 runMs = clock.elapsed();

    constexpr int Rounds = 20;
    int killedWhileRunning = 0;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        QProcess check;
        check.start(TestEnv::programPath(QStringLiteral("kpla")), {QStringLiteral("check"), file});
        ASSERT_TRUE(check.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(runMs * round / Rounds));
        if (check.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(check.processId()), round % 2 ? SIGTERM : SIGKILL);
            ++killedWhileRunning;
        }
        ASSERT_TRUE(check.waitForFinished(60000));
        EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty()) << qPrintable(TestEnv::tempDirEntries().join(' '));
    }
    EXPECT_GT(killedWhileRunning, Rounds / 2);
}

TEST_F(KplaCheckTest, PrintsThePlayersMessage)
{
    const QString fixed = QString::fromUtf8(DownloadFailedMessage);
    const QString zip = QDir(TestEnv::makeDir(QStringLiteral("served"))).filePath(QStringLiteral("bad.zip"));
    const QByteArray notMidi = ZipFixture::readFile(ZipFixture::make(zip, {{"song.mid", "RIFF, not a song"}}));
    struct Case {
        const char* label;
        QByteArray reply;
        QString message;
    } cases[] = {
        {"404", LoopbackHttpServer::reply(404), fixed + "(404)"},
        {"server text", LoopbackHttpServer::reply(200, {"Content-Type: text/plain"}, "\x8d\xac\x8e\x47"),
         QString::fromUtf8("混雑")},
        // Nothing reaches the terminal that could steer it.
        {"server text with terminal controls",
         LoopbackHttpServer::reply(200, {"Content-Type: text/plain"}, "\x1b]0;owned\x07\x1b[2J\r\x8d\xac\x8e\x47\r\n"),
         QString::fromUtf8("]0;owned[2J 混雑")},
        {"member is no MIDI file", LoopbackHttpServer::reply(200, {}, notMidi),
         QString::fromUtf8("MIDIファイルではありません。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray reply = c.reply;
        LoopbackHttpServer server([reply](const QByteArray&, Connection& conn) { conn.send(reply); });
        const ToolRun run = kpla({"check", auditionFile(server.url("/a.zip"))});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, QString());
        EXPECT_EQ(run.err.toStdString(), (c.message + '\n').toStdString());
    }

    const ToolRun noServer = kpla(
        {"check", auditionFile(QStringLiteral("http://127.0.0.1:%1/a.zip").arg(LoopbackHttpServer::unusedPort()))});
    EXPECT_EQ(noServer.exitCode, 1);
    EXPECT_EQ(noServer.err.toStdString(), (fixed + "(-1)\n").toStdString());
}

}  // namespace
