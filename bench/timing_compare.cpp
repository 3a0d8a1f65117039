// The timing comparison, in one command: the player's engine (smfplay on the capture
// device, as a user would run it) against FluidSynth's own MIDI file player (its system
// timer, writing the same capture format) and the machine's own 5 ms sleep noise (also at
// the playback thread's real-time priority), interleaved over several rounds, on (a) a dense song whose tempo changes every four
// beats and (b) a song with a tempo event on every beat. Then the CPU time per minute of
// music and the peak memory of smfplay on the synthesizer against `fluidsynth -a file` on
// the same file and SoundFont, both in real time; the speed of LoadFromStream +
// MergeTracks; the peak memory of smfplay loading the largest MIDI member an archive may
// hold; and the latency that the synthesizer's `file` audio driver adds.
//
//   timing_compare [--rounds N] [--seconds S] [--beats B] [--keep]
//                  [--user NAME] [--load N] [--realtime-kit]
//
// N rounds (default 5), song (a) about S seconds long (default 20), song (b) B beats
// (default 60); --keep leaves the songs and the last capture files in a folder that is
// named at the end. Prints Markdown tables of the medians of the rounds' figures; progress
// goes to standard error.
//
// A busy machine, as a desktop user runs the players: --user runs both players as that
// user (FluidSynth's in a process of its own), --load N keeps N cores busy with stress-ng at
// the normal priority during the rounds, --realtime-kit offers RealtimeKit on a system bus
// of the benchmark's own (root only). With any of them only the timing rounds run.

#include "bench_user.h"
#include "capture_lateness.h"
#include "child_process.h"
#include "file_driver_latency.h"
#include "fluid_player_capture.h"
#include "smf_song_gen.h"

#include "platform/Archive.h"
#include "platform/Timing.h"
#include "smf/smf_play.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <thread>

using namespace benchcapture;

namespace {

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(" / "));
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("timing_compare: cannot write %s", qPrintable(path));
}

QString findSoundFont()
{
    for (const char* name : {"default-GM.sf2", "TimGM6mb.sf2", "FluidR3_GM.sf2"}) {
        for (const char* folder : {"/usr/share/sounds/sf2", "/usr/share/soundfonts"}) {
            const QString path = QString::fromLatin1(folder) + QLatin1Char('/') + QLatin1String(name);
            if (QFileInfo(path).isReadable())
                return path;
        }
    }
    return QString();
}

// Oversleep of 5 ms sleeps, in ms: median, p99, maximum. Either plain sleeps of a thread
// of the normal policy, or waits for absolute deadlines 5 ms apart of a thread at the
// playback thread's real-time priority, as the engine waits (the floor for any player).
// realTime is cleared when the system refuses the priority.
std::vector<double> sleepNoise(int samples, bool& realTime)
{
    std::vector<double> late;
    std::thread sleeper([&] {
        if (realTime) {
            sched_param param{};
            param.sched_priority = 10;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
                realTime = false;
        }
        Timing::WakeSignal never;
        int64_t deadline = Timing::NowUs();
        for (int i = 0; i < samples; ++i) {
            int64_t start = Timing::NowUs();
            if (realTime) {
                deadline += 5000;
                never.WaitUntil(deadline);
                start = deadline - 5000;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            late.push_back((Timing::NowUs() - start) / 1000.0 - 5);
        }
    });
    sleeper.join();
    std::sort(late.begin(), late.end());
    return {percentile(late, 0.5), percentile(late, 0.99), late.back()};
}

// Events per second of LoadFromStream + MergeTracks: the median of repeated loads. events
// receives the number of events of the merged song.
double loadRate(const QByteArray& smf, int64_t& events)
{
    std::vector<double> seconds;
    double total = 0;
    while (seconds.size() < 3 || (total < 0.3 && seconds.size() < 200)) {
        TSmfCustomPlayer player;
        QBuffer buffer;
        buffer.setData(smf);
        buffer.open(QIODevice::ReadOnly);
        const auto start = std::chrono::steady_clock::now();
        player.Song->LoadFromStream(buffer);
        player.Song->MergeTracks();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        total += seconds.back();
        events = player.Song->Tracks(0)->Count();
    }
    return double(events) / median(seconds);
}

QString fmt(double value, int decimals = 2)
{
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

void print(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
}

void progress(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stderr);
}

struct SongRun {
    QString name;
    benchsong::Song song;
    QString path;
    std::vector<Lateness> ours, fluid;
};

// The median over the rounds of one figure of a lateness.
double roundMedian(const std::vector<Lateness>& rounds, double Lateness::*figure)
{
    std::vector<double> values;
    for (const Lateness& l : rounds)
        values.push_back(l.*figure);
    return median(values);
}

// The lateness table of the songs: each player's figures and their ratio.
void printLatenessTable(const std::vector<SongRun>& songs)
{
    print(QStringLiteral("| Song | Player | median ms | p99 ms | max ms | last note ms |"));
    print(QStringLiteral("|---|---|---|---|---|---|"));
    for (const SongRun& s : songs) {
        const QString title = QStringLiteral("%1: %2 s, %3 note messages, %4 tempo events")
                                  .arg(s.name, fmt(s.song.lengthUs / 1e6, 1))
                                  .arg(s.song.notes.size())
                                  .arg(s.song.tempoEvents);
        const auto row = [&](const QString& first, const QString& player, const std::vector<Lateness>& l) {
            print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                      .arg(first, player, fmt(roundMedian(l, &Lateness::medianMs)),
                           fmt(roundMedian(l, &Lateness::p99Ms)), fmt(roundMedian(l, &Lateness::maxMs)),
                           fmt(roundMedian(l, &Lateness::lastNoteMs))));
        };
        row(title, QStringLiteral("engine (smfplay, capture device)"), s.ours);
        row(QString(), QStringLiteral("FluidSynth's player (system timer)"), s.fluid);
        const auto ratio = [&](double Lateness::*figure) {
            return fmt(roundMedian(s.ours, figure) / roundMedian(s.fluid, figure));
        };
        print(QStringLiteral("| | ratio ours / FluidSynth | %1 | %2 | %3 | |")
                  .arg(ratio(&Lateness::medianMs), ratio(&Lateness::p99Ms), ratio(&Lateness::maxMs)));
    }
}

// The machine's own noise, measured by this process in the same rounds: the floor for any
// player.
void printNoiseRows(const std::vector<std::vector<double>>& noise,
                    const std::vector<std::vector<double>>& realTimeNoise, bool realTimeAllowed)
{
    const auto noiseRow = [&](const QString& what, const std::vector<std::vector<double>>& rounds) {
        std::vector<double> figures[3];
        for (const auto& n : rounds)
            for (size_t i = 0; i < 3; ++i)
                figures[i].push_back(n[i]);
        print(QStringLiteral("| %1 | this machine | %2 | %3 | %4 | |")
                  .arg(what, fmt(median(figures[0])), fmt(median(figures[1])), fmt(median(figures[2]))));
    };
    noiseRow(QStringLiteral("5 ms sleep, normal policy (oversleep)"), noise);
    noiseRow(realTimeAllowed ? QStringLiteral("5 ms to an absolute deadline, SCHED_FIFO 10 (oversleep)")
                             : QStringLiteral("5 ms to an absolute deadline (real time refused; oversleep)"),
             realTimeNoise);
}

// FluidSynth's player as a program of its own (run as the benchmark's user): plays the song
// to the capture file and writes its timer thread's policy to CAPTURE.policy.
int fluidCapture(const QString& song, const QString& capture)
{
    QString error;
    int policy = -1;
    if (!benchfluid::playToCapture(song, capture, error, policy)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    writeFile(capture + QStringLiteral(".policy"), QByteArray::number(policy));
    return 0;
}

QString policyName(int policy)
{
    return policy == SCHED_FIFO ? QStringLiteral("SCHED_FIFO")
           : policy == SCHED_RR ? QStringLiteral("SCHED_RR")
                                : QStringLiteral("the normal policy");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5, beats = 60;
    double seconds = 20;
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("--fluid-capture"))
        return fluidCapture(args[2], args[3]);
    bool keep = false;
    QString userName;
    int load = 0;
    bool realtimeKit = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--keep"))
            keep = true;
        else if (args[i] == QStringLiteral("--realtime-kit"))
            realtimeKit = true;
        else if (i + 1 == args.size())
            break;
        else if (args[i] == QStringLiteral("--rounds"))
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--seconds"))
            seconds = std::max(1.0, args[++i].toDouble());
        else if (args[i] == QStringLiteral("--beats"))
            beats = std::max(2, args[++i].toInt());
        else if (args[i] == QStringLiteral("--user"))
            userName = args[++i];
        else if (args[i] == QStringLiteral("--load"))
            load = std::max(0, args[++i].toInt());
    }
    const bool busy = !userName.isEmpty() || load > 0 || realtimeKit;
    const QString smfplay = QCoreApplication::applicationDirPath() + QStringLiteral("/smfplay");
    const QString soundFont = findSoundFont();
    const QString fluidsynth = QStandardPaths::findExecutable(QStringLiteral("fluidsynth"));
    QTemporaryDir dir;
    dir.setAutoRemove(!keep);
    const QString startDate = QDateTime::currentDateTime().toString(Qt::ISODate);
    const QString startLoad = loadAverage();
    std::unique_ptr<RealtimeKitSession> rtkit;
    if (realtimeKit) {
        rtkit = std::make_unique<RealtimeKitSession>(dir.filePath(QStringLiteral("realtime-kit")));
        // Not qFatal: the session's daemons must be ended on the way out.
        if (!rtkit->Start()) {
            progress(QStringLiteral("timing_compare: %1").arg(rtkit->Error()));
            return 1;
        }
    }
    const QString systemBus = rtkit ? rtkit->Address() : QString();
    // The players' folder: the user's own when they run as another user.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    const benchuser::User user(userName, dir.filePath(QStringLiteral("user")));
    const QString self = QCoreApplication::applicationFilePath();
    int oursPolicy = 0;

    std::vector<SongRun> songs;
    songs.push_back(
        {QStringLiteral("(a) dense, tempo change every 4 beats"), benchsong::denseSong(seconds), {}, {}, {}});
    songs.push_back({QStringLiteral("(b) tempo event on every beat"), benchsong::tempoPerBeatSong(beats), {}, {}, {}});
    for (size_t i = 0; i < songs.size(); ++i) {
        songs[i].path = user.Folder() + QStringLiteral("/song%1.mid").arg(i);
        writeFile(songs[i].path, songs[i].song.smf);
        user.Own(songs[i].path);
    }

    int64_t largeEvents = 0, densestEvents = 0;
    const QByteArray large = benchsong::largeFile(16, 50000, largeEvents);
    const QByteArray densest = benchsong::densestFile(Archive::MaxMemberSize - 1024, densestEvents);
    struct LoadFile {
        QString name;
        QByteArray smf;
        int64_t events = 0;
        std::vector<double> rates;
    };
    std::vector<LoadFile> loads = {
        {QStringLiteral("song (a)"), songs[0].song.smf, 0, {}},
        {QStringLiteral("song (b)"), songs[1].song.smf, 0, {}},
        {QStringLiteral("16 tracks of 50,000 events (%1 MB)").arg(fmt(large.size() / 1e6, 1)), large, 0, {}},
        {QStringLiteral("densest accepted member (%1 MB, one track)").arg(fmt(densest.size() / 1e6, 1)),
         densest,
         0,
         {}},
    };

    std::vector<std::vector<double>> noise, realTimeNoise;
    bool realTimeAllowed = true;
    struct CpuRun {
        std::vector<double> cpuPerMinute, peakMb;
    } cpuOurs, cpuFluid;
    int fluidTimerPolicy = -1;

    const benchuser::Load busyCores(load);
    for (int round = 1; round <= rounds; ++round) {
        progress(QStringLiteral("round %1 of %2, load %3").arg(round).arg(rounds).arg(loadAverage()));
        for (SongRun& s : songs) {
            // Alternate who goes first, so that a slow spell of the machine does not always hit
            // the same player.
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (turn == 0) == (round % 2 == 1);
                const QString capture =
                    user.Folder()
                    + QStringLiteral("/%1-%2.txt")
                          .arg(QFileInfo(s.path).baseName(), QLatin1String(oursNow ? "ours" : "fluid"));
                QFile::remove(capture);
                benchchild::Options asUser;
                if (busy)
                    asUser.environment = user.Environment(systemBus);
                if (oursNow) {
                    const benchchild::Run r =
                        benchchild::run(user.Command({smfplay, QStringLiteral("--device"),
                                                      QStringLiteral("capture:") + capture, s.path}),
                                        asUser);
                    if (r.exitCode != 0)
                        qFatal("timing_compare: smfplay failed on %s", qPrintable(s.path));
                    oursPolicy = std::max(oursPolicy, r.highestPolicy);
                    s.ours.push_back(lateness(s.song, readNotes(capture)));
                } else if (busy) {
                    const benchchild::Run r = benchchild::run(
                        user.Command({self, QStringLiteral("--fluid-capture"), s.path, capture}), asUser);
                    QFile policy(capture + QStringLiteral(".policy"));
                    if (r.exitCode != 0 || !policy.open(QIODevice::ReadOnly))
                        qFatal("timing_compare: FluidSynth's player failed on %s", qPrintable(s.path));
                    fluidTimerPolicy = policy.readAll().toInt();
                    s.fluid.push_back(lateness(s.song, readNotes(capture)));
                } else {
                    QString error;
                    if (!benchfluid::playToCapture(s.path, capture, error, fluidTimerPolicy))
                        qFatal("timing_compare: %s", qPrintable(error));
                    s.fluid.push_back(lateness(s.song, readNotes(capture)));
                }
            }
            progress(QStringLiteral("  %1: ours median %2 ms p99 %3 ms, FluidSynth median %4 ms p99 %5 ms")
                         .arg(s.name, fmt(s.ours.back().medianMs), fmt(s.ours.back().p99Ms),
                              fmt(s.fluid.back().medianMs), fmt(s.fluid.back().p99Ms)));
        }
        bool normal = false;
        noise.push_back(sleepNoise(400, normal));
        realTimeNoise.push_back(sleepNoise(400, realTimeAllowed));
        if (busy)
            continue;

        if (!soundFont.isEmpty() && !fluidsynth.isEmpty()) {
            const double minutes = songs[0].song.lengthUs / 60e6;
            const QString wav = dir.filePath(QStringLiteral("out.wav"));
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (turn == 0) == (round % 2 == 1);
                const benchchild::Run r =
                    oursNow ? benchchild::run({smfplay, QStringLiteral("--soundfont"), soundFont,
                                               QStringLiteral("--audio-file"), wav, songs[0].path})
                            : benchchild::run({fluidsynth, QStringLiteral("-ni"), QStringLiteral("-a"),
                                               QStringLiteral("file"), QStringLiteral("-o"),
                                               QStringLiteral("audio.file.name=") + wav, soundFont, songs[0].path});
                CpuRun& target = oursNow ? cpuOurs : cpuFluid;
                target.cpuPerMinute.push_back(r.exitCode == 0 ? r.cpuSeconds * 1000 / minutes : NAN);
                target.peakMb.push_back(r.peakRssKb / 1024.0);
            }
            progress(QStringLiteral("  CPU per minute of music: smfplay %1 ms, fluidsynth %2 ms")
                         .arg(fmt(cpuOurs.cpuPerMinute.back(), 0), fmt(cpuFluid.cpuPerMinute.back(), 0)));
        }
        for (LoadFile& l : loads)
            l.rates.push_back(loadRate(l.smf, l.events));
    }

    if (busy) {
        print(
            QStringLiteral("Run of %1 on %2 cores, %3; load average %4 at the start, %5 at the end; %6 rounds; "
                           "medians of the rounds' figures.")
                .arg(startDate)
                .arg(std::thread::hardware_concurrency())
                .arg(QStringLiteral("both players run as %1%2%3")
                         .arg(userName.isEmpty() ? QStringLiteral("the benchmark's user")
                                                 : QStringLiteral("the user ") + userName,
                              load > 0
                                  ? QStringLiteral(", %1 cores kept busy by stress-ng at the normal priority").arg(load)
                                  : QString(),
                              rtkit ? QStringLiteral(", RealtimeKit offered") : QStringLiteral(", no RealtimeKit")))
                .arg(startLoad, loadAverage())
                .arg(rounds));
        print(QStringLiteral("FluidSynth %1; its timer thread ran at %2, the engine's timing thread at %3.")
                  .arg(QString::fromLatin1(fluid_version_str()), policyName(fluidTimerPolicy), policyName(oursPolicy)));
        print(QString());
        printLatenessTable(songs);
        printNoiseRows(noise, realTimeNoise, realTimeAllowed);
        if (keep)
            progress(QStringLiteral("songs and captures kept in %1").arg(dir.path()));
        return 0;
    }

    // The largest member an archive may hold, and one far beyond: loaded by smfplay as the
    // player loads an audition's archive.
    const QString member = dir.filePath(QStringLiteral("dense.mid"));
    writeFile(member, densest);
    const QString archive = dir.filePath(QStringLiteral("dense.zip"));
    benchchild::run({QStringLiteral("zip"), QStringLiteral("-q"), QStringLiteral("-j"), archive, member});
    const benchchild::Run accepted =
        benchchild::run({smfplay, QStringLiteral("--device"), QStringLiteral("capture:/dev/null"), archive});
    int64_t hugeEvents = 0;
    writeFile(member, benchsong::densestFile(int64_t(64) << 20, hugeEvents));
    const QString hugeArchive = dir.filePath(QStringLiteral("huge.zip"));
    benchchild::run({QStringLiteral("zip"), QStringLiteral("-q"), QStringLiteral("-j"), hugeArchive, member});
    const benchchild::Run refused =
        benchchild::run({smfplay, QStringLiteral("--device"), QStringLiteral("capture:/dev/null"), hugeArchive});

    print(QStringLiteral("Run of %1 on %2 cores; load average %3 at the start, %4 at the end; %5 rounds; "
                         "medians of the rounds' figures.")
              .arg(startDate)
              .arg(std::thread::hardware_concurrency())
              .arg(startLoad, loadAverage())
              .arg(rounds));
    print(QStringLiteral("FluidSynth %1; its timer thread ran at %2.")
              .arg(QString::fromLatin1(fluid_version_str()),
                   fluidTimerPolicy == SCHED_FIFO || fluidTimerPolicy == SCHED_RR
                       ? QStringLiteral("a real-time policy")
                       : QStringLiteral("the normal policy")));
    print(QString());
    printLatenessTable(songs);
    printNoiseRows(noise, realTimeNoise, realTimeAllowed);
    print(QString());

    if (!cpuOurs.cpuPerMinute.empty()) {
        print(QStringLiteral("| Synthesizer in real time, song (a) | CPU ms per minute of music | peak RSS MB |"));
        print(QStringLiteral("|---|---|---|"));
        print(QStringLiteral("| smfplay --audio-file | %1 | %2 |")
                  .arg(fmt(median(cpuOurs.cpuPerMinute), 0), fmt(median(cpuOurs.peakMb), 1)));
        print(QStringLiteral("| fluidsynth -a file | %1 | %2 |")
                  .arg(fmt(median(cpuFluid.cpuPerMinute), 0), fmt(median(cpuFluid.peakMb), 1)));
        print(QStringLiteral("| ratio | %1 | %2 |")
                  .arg(fmt(median(cpuOurs.cpuPerMinute) / median(cpuFluid.cpuPerMinute)),
                       fmt(median(cpuOurs.peakMb) / median(cpuFluid.peakMb))));
        print(QString());
    }

    print(QStringLiteral("| LoadFromStream + MergeTracks | events | M events/s |"));
    print(QStringLiteral("|---|---|---|"));
    for (const LoadFile& l : loads)
        print(QStringLiteral("| %1 | %2 | %3 |").arg(l.name).arg(l.events).arg(fmt(median(l.rates) / 1e6, 1)));
    print(QString());
    print(QStringLiteral("| smfplay on an archive (capture device) | exit status | peak RSS MB |"));
    print(QStringLiteral("|---|---|---|"));
    print(QStringLiteral("| densest accepted member, %1 events | %2 | %3 |")
              .arg(densestEvents)
              .arg(accepted.exitCode)
              .arg(fmt(accepted.peakRssKb / 1024.0, 1)));
    print(QStringLiteral("| 64 MiB member of the same kind (refused) | %1 | %2 |")
              .arg(refused.exitCode)
              .arg(fmt(refused.peakRssKb / 1024.0, 1)));
    print(QString());

    if (!soundFont.isEmpty()) {
        const benchfile::Latency file = benchfile::measure(soundFont, dir.filePath(QStringLiteral("latency.wav")), 30);
        const double instrument = benchfile::instrumentOnsetMs(soundFont);
        std::vector<double> added;
        for (double ms : file.ms)
            added.push_back(ms - instrument);
        std::sort(added.begin(), added.end());
        print(
            QStringLiteral("| Synthesizer on the file driver | notes found | added latency ms: median | min | max |"));
        print(QStringLiteral("|---|---|---|---|---|"));
        print(QStringLiteral("| note-on sent to the device -> its onset in the file (less the instrument's own %1 ms; "
                             "the file's start is known to +-%2 ms) | %3 of 30 | %4 | %5 | %6 |")
                  .arg(fmt(instrument), fmt(file.openUncertaintyMs))
                  .arg(added.size())
                  .arg(fmt(percentile(added, 0.5)), fmt(added.empty() ? NAN : added.front()),
                       fmt(added.empty() ? NAN : added.back())));
    }
    if (keep)
        progress(QStringLiteral("songs and captures kept in %1").arg(dir.path()));
    return 0;
}
