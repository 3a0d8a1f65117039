// Servers that try to keep a download going for ever or to make it take all memory. Each
// row downloads as the player does (download, staging, extraction, reading the song) with
// the client's time limits shortened, and prints its outcome, its time and the peak memory
// it added, for the table in README.md.

#include "common/loopback_http_server.h"
#include "common/zip_fixture.h"

#include "common/TestEnv.h"
#include "net/DownloadVavadizaData.h"
#include "net/HttpClient.h"
#include "platform/Archive.h"
#include "platform/Exception.h"
#include "smf/smf_unit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Connection = LoopbackHttpServer::Connection;

const QString Fixed = QString::fromUtf8(DownloadFailedMessage);

// AddressSanitizer keeps freed memory in quarantine and adds shadow memory of its own: the
// bound on memory holds for the program as built normally.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MemoryAsShipped = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool MemoryAsShipped = false;
#else
constexpr bool MemoryAsShipped = true;
#endif
#else
constexpr bool MemoryAsShipped = true;
#endif

// Resident memory of this process in KiB: now, and the peak since the last reset.
qint64 statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

const QByteArray OkHead = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\n";

// Sends head, then chunk every pause until the client goes away.
LoopbackHttpServer::Handler endless(const QByteArray& head, const QByteArray& chunk, std::chrono::milliseconds pause)
{
    return [=](const QByteArray&, Connection& c) {
        if (!c.send(head))
            return;
        while (!c.stopping() && c.send(chunk))
            std::this_thread::sleep_for(pause);
    };
}

LoopbackHttpServer::Handler replyWith(const QByteArray& reply)
{
    return [reply](const QByteArray&, Connection& c) { c.send(reply); };
}

QByteArray archiveOf(const QString& name, const QByteArray& member)
{
    const QString path = QDir(TestEnv::makeDir(QStringLiteral("served"))).filePath(name);
    return ZipFixture::readFile(ZipFixture::make(path, {{QStringLiteral("song.mid"), member}}));
}

struct Row {
    const char* name;
    std::function<LoopbackHttpServer::Handler()> server;  // made when the row runs
    QString outcome;
};

class HostileServerTest : public testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty()) << qPrintable(TestEnv::tempDirEntries().join(' '));
    }

    // Downloads and reads the song as the player does; "OK" or the message shown.
    static QString playerOutcome(THttpClient& client, const QString& url)
    {
        try {
            std::unique_ptr<QBuffer> stream = DownloadVavadizaData(client, url);
            stream->seek(0);
            TSmfSong song(nullptr);
            song.LoadFromStream(*stream);
            song.MergeTracks();
            return QStringLiteral("OK");
        } catch (const Exception& e) {
            return e.message();
        }
    }

    void run(const Row& row)
    {
        SCOPED_TRACE(row.name);
        LoopbackHttpServer server(row.server());
        THttpClient client;
        client.TotalTimeout = 2s;
        client.RateGracePeriod = 500ms;

        resetPeakMemory();
        const qint64 before = statusKb("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        const QString outcome = playerOutcome(client, server.url(QStringLiteral("/song.zip")));
        const double seconds = clock.elapsed() / 1000.0;
        const qint64 addedKb = statusKb("VmHWM:") - before;
        const qint64 addedMb = addedKb / 1024;

        EXPECT_EQ(outcome, row.outcome);
        EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty());
        // Nothing may hold more than about twice the largest body accepted.
        if (MemoryAsShipped) {
            EXPECT_LT(addedMb, 2 * THttpClient::DefaultBodyLimit / (1024 * 1024) + 32);
        }
        const QString memory = addedKb < 1024 ? QStringLiteral("< 1 MB") : QStringLiteral("%1 MB").arg(addedMb);
        std::printf("| %s | %s | %.1f s | %s |\n", row.name, qPrintable(outcome), seconds, qPrintable(memory));
    }
};

TEST_F(HostileServerTest, EveryDownloadEndsSoonAndSmall)
{
    constexpr int MemberLimit = int(Archive::MaxMemberSize);  // the archive layer's largest member
    const Row rows[] = {
        {"trickle, 10 bytes/s", [] { return endless(OkHead + "Content-Length: 100000\r\n\r\n", "x", 100ms); }, Fixed},
        {"endless body at 4 KB/s (above the minimum rate)",
         [] { return endless(OkHead + "\r\n", QByteArray(400, 'x'), 100ms); }, Fixed},
        {"endless body at full speed", [] { return endless(OkHead + "\r\n", QByteArray(1 << 20, 'x'), 0ms); }, Fixed},
        {"silent after the request",
         [] {
             return [](const QByteArray&, Connection& c) {
                 while (!c.stopping())
                     std::this_thread::sleep_for(10ms);
             };
         },
         Fixed + "(-1)"},
        {"endless header lines",
         [] { return endless("HTTP/1.1 200 OK\r\n", "X-Pad: " + QByteArray(1000, 'a') + "\r\n", 0ms); }, Fixed},
        {"endless interim replies", [] { return endless({}, "HTTP/1.1 100 Continue\r\nX-Pad: aaaaaaaa\r\n\r\n", 0ms); },
         Fixed + "(-1)"},
        {"length longer than the body",
         [] { return replyWith(OkHead + "Content-Length: 1000000\r\n\r\n" + QByteArray(1000, 'x')); }, Fixed},
        {"length shorter than the body",
         [] {
             const QByteArray zip = archiveOf(QStringLiteral("short.zip"), ZipFixture::smallSong());
             return replyWith(OkHead + "Content-Length: 100\r\n\r\n" + zip);
         },
         Fixed},
        {"redirect loop", [] { return replyWith(LoopbackHttpServer::reply(302, {"Location: /song.zip"})); },
         Fixed + "(302)"},
        {"member size announced as 4 GB",
         [] {
             QByteArray zip = archiveOf(QStringLiteral("lying.zip"), ZipFixture::smallSong());
             ZipFixture::setUncompressedSize(zip, 0xFFFFFFF0u);
             return replyWith(LoopbackHttpServer::reply(200, {}, zip));
         },
         Fixed},
        {"zip bomb: the largest member, 8 MB of zeros in 8 KB",
         [] {
             return replyWith(LoopbackHttpServer::reply(
                 200, {}, archiveOf(QStringLiteral("bomb.zip"), QByteArray(MemberLimit, '\0'))));
         },
         QString::fromUtf8("MIDIファイルではありません。")},
        {"zip bomb over the member limit",
         [] {
             return replyWith(LoopbackHttpServer::reply(
                 200, {}, archiveOf(QStringLiteral("big.zip"), QByteArray(MemberLimit + 1, '\0'))));
         },
         Fixed},
    };
    std::printf("| server | outcome | time | peak memory added |\n|---|---|---|---|\n");
    for (const Row& row : rows)
        run(row);
}

}  // namespace
