#include "common/loopback_http_server.h"
#include "common/zip_fixture.h"

#include "common/TestEnv.h"
#include "net/DownloadVavadizaData.h"
#include "net/HttpClient.h"
#include "platform/Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Connection = LoopbackHttpServer::Connection;

const QString Fixed = QString::fromUtf8(DownloadFailedMessage);

class DownloadTest : public testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty()) << qPrintable(TestEnv::tempDirEntries().join(' '));
    }

    QByteArray archiveWith(const QList<ZipFixture::Member>& members)
    {
        const QString path =
            QDir(TestEnv::makeDir(QStringLiteral("served"))).filePath(QStringLiteral("a%1.zip").arg(++archives_));
        return ZipFixture::readFile(ZipFixture::make(path, members));
    }

    // The message DownloadVavadizaData fails with, or "OK: <size>" when it succeeds.
    QString outcome(const QString& url)
    {
        try {
            // The test's own events keep flowing while it waits, as a window's would.
            std::unique_ptr<QBuffer> stream =
                DownloadVavadizaData(client, url, {}, [] { QCoreApplication::processEvents(); });
            return QStringLiteral("OK: ") + QString::fromLatin1(stream->data());
        } catch (const Exception& e) {
            return e.message();
        }
    }

    THttpClient client;
    int archives_ = 0;
};

TEST_F(DownloadTest, RepliesAndTheirMessages)
{
    const QByteArray song = "MThd song data";
    const QByteArray good = archiveWith({{"readme.txt", "hello"}, {"Songs/Tune.MID", song}});
    const QByteArray noMidi = archiveWith({{"readme.txt", "hello"}});
    // "混雑しています。" in code page 932
    const QByteArray busy = "\x8d\xac\x8e\x47\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x81\x42";

    struct Case {
        const char* label;
        QByteArray reply;
        QString expected;
    } cases[] = {
        {"archive", LoopbackHttpServer::reply(200, {"Content-Type: application/zip"}, good),
         "OK: " + QString::fromLatin1(song)},
        {"404", LoopbackHttpServer::reply(404, {"Content-Type: text/html"}, "<p>gone</p>"), Fixed + "(404)"},
        {"204", LoopbackHttpServer::reply(204), Fixed + "(204)"},
        {"server text", LoopbackHttpServer::reply(200, {"Content-Type: text/plain"}, busy),
         QString::fromUtf8("混雑しています。")},
        {"server text, type with blanks", LoopbackHttpServer::reply(200, {"Content-Type:  text/plain  "}, busy),
         QString::fromUtf8("混雑しています。")},
        {"server text on an error reply", LoopbackHttpServer::reply(500, {"Content-Type: text/plain"}, busy),
         Fixed + "(500)"},
        {"empty server text", LoopbackHttpServer::reply(200, {"Content-Type: text/plain"}), Fixed},
        // Nothing of the text may steer a terminal or the box: control characters go (the
        // rest of an escape sequence stays as text), line breaks become a space.
        {"server text with controls",
         LoopbackHttpServer::reply(200, {"Content-Type: text/plain"},
                                   "\x1b[31m" + busy.left(4) + QByteArray("\r\n\0\x07", 4) + busy.mid(4) + "\r\n"),
         QString::fromUtf8("[31m混雑 しています。")},
        {"server text of controls only", LoopbackHttpServer::reply(200, {"Content-Type: text/plain"}, "\x1b\r\n"),
         Fixed},
        {"huge text of controls after a word",
         LoopbackHttpServer::reply(200, {"Content-Type: text/plain"}, "busy" + QByteArray(10 << 20, '\x07')),
         QString::fromUtf8("busy…")},
        // A message box holds a few lines: a longer text is cut, never halfway into a character.
        {"server text of the longest length",
         LoopbackHttpServer::reply(200, {"Content-Type: text/plain"}, busy.repeated(64)),
         QString::fromUtf8("混雑しています。").repeated(64)},
        {"longer server text",
         LoopbackHttpServer::reply(200, {"Content-Type: text/plain"}, busy.repeated(64) + busy.left(2)),
         QString::fromUtf8("混雑しています。").repeated(64) + QString::fromUtf8("…")},
        {"huge server text", LoopbackHttpServer::reply(200, {"Content-Type: text/plain"}, QByteArray(10 << 20, 'a')),
         QString(MaxServerTextLength, 'a') + QString::fromUtf8("…")},
        {"text with a charset", LoopbackHttpServer::reply(200, {"Content-Type: text/plain; charset=Shift_JIS"}, busy),
         Fixed},
        {"text in other case", LoopbackHttpServer::reply(200, {"Content-Type: Text/Plain"}, busy), Fixed},
        {"not an archive", LoopbackHttpServer::reply(200, {"Content-Type: text/html"}, "<html></html>"), Fixed},
        {"no mid member", LoopbackHttpServer::reply(200, {"Content-Type: application/zip"}, noMidi), Fixed},
        {"redirect to a local file", LoopbackHttpServer::reply(302, {"Location: file:///etc/hostname"}),
         Fixed + "(302)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray reply = c.reply;
        LoopbackHttpServer server([reply](const QByteArray&, Connection& conn) { conn.send(reply); });
        EXPECT_EQ(outcome(server.url("/audition/song.zip")), c.expected);
        EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty());
    }
}

TEST_F(DownloadTest, NoServerGivesMinusOne)
{
    EXPECT_EQ(outcome(QStringLiteral("http://127.0.0.1:%1/song.zip").arg(LoopbackHttpServer::unusedPort())),
              Fixed + "(-1)");
}

TEST_F(DownloadTest, BodyOverTheLimitFailsWithoutCode)
{
    client.BodyLimit = 4096;
    LoopbackHttpServer server([](const QByteArray&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        c.send(QByteArray(64 * 1024, 'x'));
    });
    EXPECT_EQ(outcome(server.url("/big.zip")), Fixed);
}

TEST_F(DownloadTest, MissingTemporaryFolderFailsWithoutCode)
{
    const QByteArray archive = archiveWith({{"a.mid", "MThd"}});
    LoopbackHttpServer server(
        [&](const QByteArray&, Connection& c) { c.send(LoopbackHttpServer::reply(200, {}, archive)); });
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp + "/missing");
    EXPECT_EQ(outcome(server.url("/a.zip")), Fixed);
    qputenv("TMPDIR", tmp);
}

// The reply body waits until the main thread has handled a timer event after the request
// arrived, so the test can only pass when events are processed while the download runs.
TEST_F(DownloadTest, EventsAreProcessedWhileWaiting)
{
    const QByteArray song = "MThd slow";
    const QByteArray archive = archiveWith({{"slow.mid", song}});
    std::atomic<int> ticks{0};
    std::atomic<bool> sawTick{false};
    LoopbackHttpServer server([&](const QByteArray&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(archive.size()) + "\r\n\r\n");
        const int before = ticks.load();
        for (int i = 0; i < 1000 && ticks.load() == before && !c.stopping(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sawTick.store(ticks.load() != before);
        c.send(archive);
    });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    EXPECT_EQ(outcome(server.url("/slow.zip")), "OK: " + QString::fromLatin1(song));
    EXPECT_TRUE(sawTick.load());
}

// The user sees the one download message; the log says why the transfer failed, without a
// password that the address may hold.
TEST_F(DownloadTest, FailedTransferIsLoggedWithItsReason)
{
    LoopbackHttpServer server(
        [](const QByteArray&, Connection& c) { c.send(LoopbackHttpServer::reply(302, {"Location: /again"})); });
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            logged << QString::fromLatin1(context.category) + QStringLiteral(": ") + text;
        });
    QString url = server.url("/loop.zip");
    url.replace(QStringLiteral("http://"), QStringLiteral("http://user:secret@"));
    EXPECT_EQ(outcome(url), Fixed + "(302)");
    qInstallMessageHandler(previous);
    ASSERT_EQ(logged.size(), 1) << qPrintable(logged.join('|'));
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("lumo.net: download of http://127.0.0.1:")))
        << qPrintable(logged[0]);
    EXPECT_TRUE(logged[0].endsWith(QStringLiteral("/loop.zip failed: too many redirects"))) << qPrintable(logged[0]);
}

// Events processed around the extraction let a timer look at the staged file: it is open
// in this process, private, holds the whole body, and has no name in the folder.
TEST_F(DownloadTest, StagesTheBodyInAPrivateFileWithoutAName)
{
    const QByteArray archive = archiveWith({{"a.mid", "MThd staged"}});
    LoopbackHttpServer server(
        [&](const QByteArray&, Connection& c) { c.send(LoopbackHttpServer::reply(200, {}, archive)); });
    QStringList seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (const QString& name : TestEnv::tempDirEntries())
            seen << QStringLiteral("named: ") + name;
        for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
            if (!fd.symLinkTarget().startsWith(TestEnv::tempDir()))
                continue;
            struct stat st {};
            ::stat(QFile::encodeName(fd.filePath()).constData(), &st);
            seen << QStringLiteral("open %1 %2").arg(st.st_mode & 0777, 0, 8).arg(st.st_size);
        }
    });
    timer.start(0);
    EXPECT_EQ(outcome(server.url("/a.zip")), "OK: MThd staged");
    // Last seen while the archive was being extracted: whole body written.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), QStringLiteral("open 600 %1").arg(archive.size())) << qPrintable(seen.join(", "));
    EXPECT_FALSE(seen.join(' ').contains(QStringLiteral("named"))) << qPrintable(seen.join(", "));
}

}  // namespace
