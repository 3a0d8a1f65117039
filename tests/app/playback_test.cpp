// The playback run end to end: real player processes, audition data from a loopback server
// of the test's own, MIDI output to capture files.

#include "common/audition_site.h"
#include "common/player_process.h"

#include "common/TestEnv.h"
#include "common/zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace E2E;

QString capturePath(const QString& name)
{
    return TestEnv::rootDir() + QLatin1Char('/') + name + QStringLiteral(".capture");
}

// The song's own volume, then steps that never go up; down to a small remainder when the
// fade could run to its end.
void expectFadedOut(const QList<int>& volumes, int songVolume, bool toTheEnd = true)
{
    ASSERT_GE(volumes.size(), 10) << "no fade-out steps";
    EXPECT_EQ(volumes.first(), songVolume);
    for (qsizetype i = 2; i < volumes.size(); ++i)
        EXPECT_LE(volumes[i], volumes[i - 1]) << "step " << i;
    if (toTheEnd)
        EXPECT_LE(volumes.last(), songVolume / 20);
    else
        EXPECT_LT(volumes.last(), songVolume / 2);
}

TEST(PlaybackTest, FileInstancePlaysFadesOutBeforeTheLimitAndClosesByItself)
{
    AuditionSite site;
    const QString capture = capturePath(QStringLiteral("song"));
    // Ten seconds of music with a play limit of 6 s: the fade starts after 2 s and has ended
    // long before the song would.
    Player player({site.publish(QStringLiteral("song"), Songs::beats(10), 6)}, {}, capture);
    ASSERT_TRUE(waitUntil([&] { return player.showsMainWindow(); }));
    ASSERT_TRUE(player.waitFinished());
    EXPECT_FALSE(player.crashed());
    EXPECT_EQ(player.exitCode(), 0);
    EXPECT_TRUE(loggedMessages().isEmpty()) << qPrintable(loggedMessages().join(QLatin1Char('|')));

    const QList<CapturedMessage> messages = readCapture(capture);
    EXPECT_GT(noteOns(messages), 4);
    EXPECT_FALSE(heardKey(messages, 96)) << "the play limit ends the audition before the song's last note";
    expectFadedOut(volumes(messages, 0), 100);
    expectFadedOut(volumes(messages, 1), 90);
    // A channel whose volume the song never set fades from the General MIDI default.
    expectFadedOut(QList<int>{100} + volumes(messages, 2), 100);

    EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty()) << qPrintable(TestEnv::tempDirEntries().join(QLatin1Char(' ')));
    EXPECT_EQ(AtomTable::find(AtomName), 0);
    expectGateAndMutexFree();
}

// The window of a song that ended by itself closes only once the synthesizer's last notes have
// rung out: closing frees the player and with it the synthesizer's sound.
TEST(PlaybackTest, LastNotesRingOutBeforeTheWindowCloses)
{
    AuditionSite site;
    const QString wav = TestEnv::rootDir() + QStringLiteral("/chord.wav");
    Player player(
        {site.publish(QStringLiteral("chord"), Songs::chord(), 0)},
        {{QStringLiteral("LUMO_MIDI_MAPPER"), QStringLiteral("Device=synth;AudioDriver=file;AudioFile=") + wav}});
    ASSERT_TRUE(player.waitFinished());
    EXPECT_EQ(player.exitCode(), 0);
    EXPECT_TRUE(loggedMessages().isEmpty()) << qPrintable(loggedMessages().join(QLatin1Char('|')));

    // 16-bit stereo after a 44-byte header: loud while the chord sounds, silent at the end.
    const QByteArray audio = ZipFixture::readFile(wav).mid(44);
    const auto* samples = reinterpret_cast<const qint16*>(audio.constData());
    const qsizetype count = audio.size() / 2;
    ASSERT_GT(count, 44100 * 2) << "less than a second of sound";
    int peak = 0;
    for (qsizetype i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    int tail = 0;
    for (qsizetype i = count - 2 * 441; i < count; ++i)  // the last 10 ms
        tail = std::max(tail, std::abs(int(samples[i])));
    EXPECT_GT(peak, 1000);
    EXPECT_LT(tail, peak / 100) << "the sound was cut off while the chord still rang";
}

TEST(PlaybackTest, SongWhoseTracksHoldNoEventsClosesTheWindowWithoutAMessage)
{
    AuditionSite site;
    Player player({site.publish(QStringLiteral("empty"), Songs::empty(), 30)}, {},
                  capturePath(QStringLiteral("empty")));
    ASSERT_TRUE(player.waitFinished());
    EXPECT_EQ(player.exitCode(), 0);
    EXPECT_TRUE(loggedMessages().isEmpty()) << qPrintable(loggedMessages().join(QLatin1Char('|')));
    EXPECT_EQ(noteOns(readCapture(capturePath(QStringLiteral("empty")))), 0);
}

// Every failure of the playback run shows its message once and leaves the window open (the
// monitor does not close it); the user ends the instance.
struct FailureCase {
    const char* name;
    const char* message;
};

void PrintTo(const FailureCase& row, std::ostream* out)
{
    *out << row.name;
}

class PlaybackFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(PlaybackFailureTest, ShowsItsMessageAndKeepsTheWindowOpen)
{
    AuditionSite site;
    const QString name = QString::fromLatin1(GetParam().name);
    QString capture = capturePath(name);
    QString audition;
    const QString folder = TestEnv::makeDir(QStringLiteral("failure"));
    if (name == QLatin1String("not-an-audition-file")) {
        audition = QDir(folder).filePath(QStringLiteral("notes.kpla"));
        ZipFixture::writeFile(audition, "These are my notes, not an audition file.");
    } else if (name == QLatin1String("404")) {
        audition = site.publishReply(QStringLiteral("gone.zip"),
                                     LoopbackHttpServer::reply(404, {"Content-Type: text/html"}, "<h1>Not Found</h1>"));
    } else if (name == QLatin1String("no-midi-member")) {
        const QString zip = QDir(folder).filePath(QStringLiteral("readme.zip"));
        const QByteArray archive =
            ZipFixture::readFile(ZipFixture::make(zip, {{QStringLiteral("readme.txt"), "hello"}}));
        audition = site.publishReply(QStringLiteral("readme.zip"), LoopbackHttpServer::reply(200, {}, archive));
    } else if (name == QLatin1String("not-midi-data")) {
        audition = site.publish(QStringLiteral("riff"), "RIFF, not a song", 30);
    } else if (name == QLatin1String("port-cannot-open")) {
        audition = site.publish(QStringLiteral("song"), Songs::beats(10), 30);
        capture = TestEnv::rootDir() + QStringLiteral("/no-such-folder/midi.capture");
    }

    Player player({audition}, {}, capture);
    ASSERT_TRUE(waitUntil([] { return !loggedMessages().isEmpty(); }));
    EXPECT_EQ(loggedMessages(), QStringList{QString::fromUtf8(GetParam().message)});
    // Several monitor cycles later the window is still there.
    QThread::msleep(2000);
    EXPECT_FALSE(player.finished());
    EXPECT_TRUE(player.showsMainWindow());
    EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty()) << qPrintable(TestEnv::tempDirEntries().join(QLatin1Char(' ')));

    player.signal(SIGTERM);
    ASSERT_TRUE(player.waitFinished());
    EXPECT_EQ(player.exitCode(), 0);
    EXPECT_EQ(loggedMessages().size(), 1);
    expectGateAndMutexFree();
}

INSTANTIATE_TEST_SUITE_P(
    , PlaybackFailureTest,
    testing::Values(FailureCase{"not-an-audition-file", "指定されたファイルは試聴用ファイルではありません。"},
                    FailureCase{"404", "試聴データのダウンロードでエラーが発生しました。(404)"},
                    FailureCase{"no-midi-member", "試聴データのダウンロードでエラーが発生しました。"},
                    FailureCase{"not-midi-data", "MIDIファイルではありません。"},
                    FailureCase{"port-cannot-open", "MIDIポートが開けません。"}),
    [](const testing::TestParamInfo<FailureCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// What several players did, watched from outside: the capture of each, polled, and the
// polls at which each one first sent a message and last sent one. Two players whose sending
// spans share more than the poll where one ended and the other began sounded at once: the
// play mutex must rule that out. (An older process may still be ending when the newer one
// sounds; it has sent its last message before it gave back the right to play.)
class Watch {
public:
    void add(Player* player, const QString& capture) { players_.push_back({player, capture}); }

    void poll()
    {
        ++polls_;
        for (Entry& entry : players_) {
            const qint64 size = QFileInfo(entry.capture).size();
            if (size <= entry.size)
                continue;
            if (entry.firstSentPoll == 0)
                entry.firstSentPoll = polls_;
            entry.lastSentPoll = polls_;
            entry.size = size;
        }
    }
    bool allFinished()
    {
        return std::all_of(players_.begin(), players_.end(), [](Entry& e) { return e.player->finished(); });
    }
    QStringList overlaps() const
    {
        QStringList found;
        for (auto a = players_.begin(); a != players_.end(); ++a) {
            for (auto b = std::next(a); b != players_.end(); ++b) {
                if (a->firstSentPoll == 0 || b->firstSentPoll == 0)
                    continue;
                const int shared =
                    std::min(a->lastSentPoll, b->lastSentPoll) - std::max(a->firstSentPoll, b->firstSentPoll);
                if (shared > 1)
                    found.append(
                        QStringLiteral("%1 and %2 sent music over %3 polls").arg(a->capture, b->capture).arg(shared));
            }
        }
        return found;
    }

private:
    struct Entry {
        Player* player;
        QString capture;
        qint64 size = 0;
        int firstSentPoll = 0;
        int lastSentPoll = 0;
    };
    std::vector<Entry> players_;
    int polls_ = 0;
};

// A server that keeps a download going for a quarter of an hour at 10 KB/s, fast enough for
// every limit of the client but the total time.
class SlowServer {
public:
    SlowServer()
        : server_([](const QByteArray&, LoopbackHttpServer::Connection& c) {
              c.send("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 10000000\r\n\r\n");
              while (!c.stopping() && c.send(QByteArray(512, 'z')))
                  QThread::msleep(50);
          })
    {
    }
    QString url() const { return server_.url(QStringLiteral("/slow.zip")); }
    bool downloading() const { return !server_.requests().isEmpty(); }

private:
    LoopbackHttpServer server_;
};

// A window being closed does not wait for the transfer to end.
TEST(PlaybackTest, InstanceEndedWhileDownloadingEndsWithoutWaitingForTheServer)
{
    AuditionSite site;
    SlowServer slow;
    Player player({site.auditionFile(QStringLiteral("slow"), slow.url(), 0)}, {}, capturePath(QStringLiteral("slow")));
    ASSERT_TRUE(waitUntil([&] { return slow.downloading(); }));
    player.signal(SIGTERM);
    ASSERT_TRUE(player.waitFinished()) << "the process waited for the download";
    EXPECT_EQ(player.exitCode(), 0);
    EXPECT_TRUE(loggedMessages().isEmpty()) << qPrintable(loggedMessages().join(QLatin1Char('|')));
    expectGateAndMutexFree();
}

// An instance still downloading from a slow server gives way at once to a newer one, which
// would otherwise wait for the older window until the older download ends.
TEST(PlaybackTest, OlderInstanceStillDownloadingGivesWayToANewerOne)
{
    AuditionSite site;
    SlowServer slow;
    const QString olderCapture = capturePath(QStringLiteral("older"));
    const QString newerCapture = capturePath(QStringLiteral("newer"));
    Player older({site.auditionFile(QStringLiteral("older"), slow.url(), 0)}, {}, olderCapture);
    ASSERT_TRUE(waitUntil([&] { return slow.downloading(); }));

    Player newer({site.publish(QStringLiteral("newer"), Songs::beats(4), 0)}, {}, newerCapture);
    ASSERT_TRUE(waitUntil([&] { return older.finished() && newer.finished(); })) << "the newer instance did not play";
    EXPECT_EQ(older.exitCode(), 0);
    EXPECT_EQ(newer.exitCode(), 0);
    EXPECT_EQ(noteOns(readCapture(olderCapture)), 0);
    EXPECT_TRUE(heardKey(readCapture(newerCapture), 96)) << "the newer instance played its song to the end";
    EXPECT_TRUE(loggedMessages().isEmpty()) << qPrintable(loggedMessages().join(QLatin1Char('|')));
}

TEST(PlaybackTest, TakeOverWhilePlayingFadesTheOlderOutAndTheNewerPlaysOnlyAfterIt)
{
    AuditionSite site;
    const QString olderCapture = capturePath(QStringLiteral("older"));
    const QString newerCapture = capturePath(QStringLiteral("newer"));
    Player older({site.publish(QStringLiteral("older"), Songs::beats(60), 0)}, {}, olderCapture);
    ASSERT_TRUE(waitUntil([&] { return noteOns(readCapture(olderCapture)) > 0 && older.showsMainWindow(); }));
    const WindowHandle olderMain = older.mainWindow()->handle;

    Player newer({site.publish(QStringLiteral("newer"), Songs::beats(4), 0)}, {}, newerCapture);
    std::optional<WindowDirectory::WindowInfo> hidden;
    ASSERT_TRUE(waitUntil([&] {
        hidden = WindowDirectory::windowInfo(olderMain);
        return hidden && !hidden->visible;
    })) << "the older window never hid";

    // The newer instance's first message comes only once the older one has sent its last:
    // what the older capture holds when the newer one first sounds is all it ever holds. (The
    // older process may still be ending by then; it has given back the right to play.)
    std::optional<qint64> olderSizeWhenNewerSounded;
    ASSERT_TRUE(waitUntil([&] {
        const qint64 olderSize = QFileInfo(olderCapture).size();
        if (!olderSizeWhenNewerSounded && QFileInfo(newerCapture).size() > 0)
            olderSizeWhenNewerSounded = olderSize;
        return older.finished() && newer.finished();
    }));
    ASSERT_TRUE(olderSizeWhenNewerSounded.has_value()) << "the newer instance never sounded";
    EXPECT_EQ(QFileInfo(olderCapture).size(), *olderSizeWhenNewerSounded) << "both played at once";
    EXPECT_GE(older.exitSeenAt() - hidden->changedAt, 4000) << "closed sooner than 4 s after hiding";
    EXPECT_EQ(older.exitCode(), 0);
    EXPECT_EQ(newer.exitCode(), 0);

    const QList<CapturedMessage> olderMessages = readCapture(olderCapture);
    EXPECT_FALSE(heardKey(olderMessages, 96));
    // The window closes 4 s after it hid, which ends the 5-s fade before its last steps.
    expectFadedOut(volumes(olderMessages, 0), 100, false);
    EXPECT_TRUE(heardKey(readCapture(newerCapture), 96)) << "the newer instance played its song to the end";
    EXPECT_TRUE(loggedMessages().isEmpty()) << qPrintable(loggedMessages().join(QLatin1Char('|')));
}

// Players started one after another, gapMs apart, each on an audition of its own, watched
// until every one has ended.
struct PlayerRow {
    PlayerRow(AuditionSite& site, const QString& name, int count, int gapMs, int songSeconds)
    {
        for (int i = 0; i < count; ++i) {
            if (i > 0 && gapMs > 0)
                QThread::msleep(gapMs);
            const QString member = QStringLiteral("%1-%2").arg(name).arg(i);
            captures.push_back(capturePath(member));
            players.push_back(std::make_unique<Player>(QStringList{site.publish(member, Songs::beats(songSeconds), 0)},
                                                       QMap<QString, QString>{}, captures.back()));
            watch.add(players.back().get(), captures.back());
        }
    }
    // Waits until all have ended, running alsoEachPoll at every look.
    bool waitAllFinished(const std::function<void()>& alsoEachPoll = {})
    {
        return waitUntil([&] {
            if (alsoEachPoll)
                alsoEachPoll();
            watch.poll();
            return watch.allFinished();
        });
    }
    // The players that played their song to its end.
    std::vector<size_t> playedToTheEnd() const
    {
        std::vector<size_t> played;
        for (size_t i = 0; i < captures.size(); ++i) {
            if (heardKey(readCapture(captures[i]), 96))
                played.push_back(i);
        }
        return played;
    }

    std::vector<QString> captures;
    std::vector<std::unique_ptr<Player>> players;
    Watch watch;
};

// Three audition links clicked at once: the instance started last is the one that plays its
// audition; the others end without playing or step aside, and no two ever play at once.
TEST(PlaybackTest, OfThreeInstancesStartedAtOnceTheNewestPlays)
{
    AuditionSite site;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // Long enough that one that steps aside has faded out before its song would end.
        PlayerRow row(site, QStringLiteral("r%1").arg(round), 3, 0, 8);
        std::map<qint64, quint64> numberOfPid;
        ASSERT_TRUE(row.waitAllFinished([&] {
            for (const StartOrder::Entry& entry : StartOrder::running(OrderName))
                numberOfPid[entry.pid] = entry.number;
        }));
        EXPECT_TRUE(row.watch.overlaps().isEmpty()) << qPrintable(row.watch.overlaps().join(QLatin1Char('\n')));
        for (const auto& player : row.players)
            EXPECT_EQ(player->exitCode(), 0);

        // An instance that finds itself outdated once past the gate ends within a moment, and
        // may never be seen in the order; the newest is seen, for it plays.
        const std::vector<size_t> played = row.playedToTheEnd();
        ASSERT_EQ(played.size(), 1u) << "not exactly one instance played to the end";
        const qint64 player = row.players[played.front()]->pid();
        ASSERT_TRUE(numberOfPid.count(player));
        for (const auto& [pid, number] : numberOfPid)
            EXPECT_LE(number, numberOfPid[player]) << "an instance started later than the one that played";
        EXPECT_TRUE(loggedMessages().isEmpty()) << qPrintable(loggedMessages().join(QLatin1Char('|')));
    }
}

// Regression: the order that decides the newest was drawn after the start gate, so of
// several players started in a row one that got through the gate later played, and the last
// one ended silently. Now the last one started plays, every time.
TEST(PlaybackTest, OfFivePlayersStartedInARowTheLastOnePlays)
{
    AuditionSite site;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        PlayerRow row(site, QStringLiteral("row%1").arg(round), 5, 100, 4);
        ASSERT_TRUE(row.waitAllFinished());
        EXPECT_TRUE(row.watch.overlaps().isEmpty()) << qPrintable(row.watch.overlaps().join(QLatin1Char('\n')));
        for (const auto& player : row.players)
            EXPECT_EQ(player->exitCode(), 0);
        EXPECT_EQ(row.playedToTheEnd(), std::vector<size_t>{row.players.size() - 1});
        EXPECT_TRUE(loggedMessages().isEmpty()) << qPrintable(loggedMessages().join(QLatin1Char('|')));
    }
}

// Regression: an older player that hung while playing (stopped, or stuck in an audio driver)
// kept a newer one waiting for the right to play for as long as it hung, silently. The newer
// one waits as long as an older one may take to step aside, then says why it does not play
// and keeps its window; the two never sound at once.
TEST(PlaybackTest, NewerPlayerStopsWaitingForAHungOlderOneAndSaysSo)
{
    AuditionSite site;
    const QString olderCapture = capturePath(QStringLiteral("older"));
    const QString newerCapture = capturePath(QStringLiteral("newer"));
    Player older({site.publish(QStringLiteral("older"), Songs::beats(120), 0)}, {}, olderCapture);
    ASSERT_TRUE(waitUntil([&] { return noteOns(readCapture(olderCapture)) > 0 && playMutexHeld(); }));
    older.signal(SIGSTOP);

    const qint64 newerStarted = monotonicMs();
    Player newer({site.publish(QStringLiteral("newer"), Songs::beats(4), 0)}, {}, newerCapture);
    ASSERT_TRUE(waitUntil([&] { return !loggedMessages().isEmpty(); }));
    EXPECT_GE(monotonicMs() - newerStarted, 15000) << "gave up before the older one had its time";
    EXPECT_EQ(loggedMessages(),
              QStringList{QStringLiteral("前に起動したプレーヤーが終了しないため、再生できません。")});
    EXPECT_TRUE(newer.showsMainWindow());
    EXPECT_FALSE(newer.finished());
    EXPECT_EQ(QFileInfo(newerCapture).size(), 0) << "played alongside the older one";

    older.signal(SIGKILL);
    ASSERT_TRUE(older.waitFinished());
    newer.signal(SIGTERM);
    ASSERT_TRUE(newer.waitFinished());
    EXPECT_EQ(newer.exitCode(), 0);
    expectGateAndMutexFree(NamedMutex::TryResult::Abandoned);
}

}  // namespace
