// The synthesizer as a listener hears it, beside FluidSynth's own programs on the same
// SoundFont at the same gain (0.5):
//
//  sound    every song of a MIDI set (Debian's openttd-openmsx by default): the clipped
//           samples and the loudness of `smfplay --audio-file` (the player's path to the
//           sound card, limiter included) against `fluidsynth -F`, over the first seconds;
//  memory   peak memory of smfplay and of the player, and the time from start to the first
//           audible sample of smfplay and of `fluidsynth -a file`, on FluidR3_GM and TimGM6mb;
//  server   a PulseAudio of the benchmark's own with a null sink: underruns in a minute of
//           playback and the stream's latency as the server reports it, smfplay against
//           `fluidsynth -a pulseaudio`;
//  latency  on such a server, the delay from sending a note to its sound, the engine's
//           synthesizer against FluidSynth's own, on one recording.
//
//   sound_compare [--only sound|memory|server|latency] [--set DIR] [--seconds S] [--jobs J]
//                 [--rounds R] [--soundfont SF] [--song FILE] [--user NAME] [--load N]
//                 [--realtime-kit]
//
// --user runs the players (and the sound server) as that user, --load N keeps N cores busy
// with stress-ng at the normal priority during the server runs, --realtime-kit offers
// RealtimeKit on a system bus of the benchmark's own (needs root). Prints Markdown tables;
// progress goes to standard error.

#include "bench_user.h"
#include "capture_lateness.h"
#include "child_process.h"

#include "platform/MidiDevice.h"
#include "platform/MidiMapper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <fluidsynth.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

using benchcapture::median;

namespace {

// Frames per second of every WAV and recording here. Sample vectors are interleaved stereo, so one
// second is 2 × 44100 entries; analyse and firstAudibleMs depend on that factor of two.
constexpr double SampleRate = 44100;
// Largest positive 16-bit sample. It is the clipping mark and the 0 dBFS reference of rmsDb.
constexpr int FullScale = 32767;

// Flushes after each line, so a table row reaches a pipe or file at once and stays in order with
// the progress lines on standard error.
void print(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void progress(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stderr);
}

// A NaN prints as "-". This is how an absent figure shows in the tables, such as rmsDb of a sound
// with no samples or a ratio built from one.
QString fmt(double value, int decimals = 1)
{
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

// The interleaved 16-bit stereo samples of a WAV file. A file whose writer was stopped
// before it completed its header (size 0) counts to its end.
std::vector<int16_t> wavSamples(const QString& path)
{
    // An unreadable file gives an empty vector. Its onset is then 0 == size, and analyse returns
    // zero seconds and a NaN loudness.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wav = file.readAll();
    // The first "data" bytes anywhere in the file are taken as the data chunk. Its little-endian
    // size is in the 4 bytes after the tag, and the samples start 8 bytes after it.
    const qsizetype data = wav.indexOf("data");
    if (data < 0)
        return {};
    qsizetype size = qFromLittleEndian<quint32>(wav.constData() + data + 4);
    // A zero size or one past the file's end is replaced by everything to the end. For example, a
    // 1000-byte file with the tag at 36 gets size 956, which is 478 samples.
    if (size == 0 || size > wav.size() - data - 8)
        size = wav.size() - data - 8;
    // Integer division drops a trailing odd byte.
    std::vector<int16_t> samples(size_t(size / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(wav.constData() + data + 8 + 2 * qsizetype(i));
    return samples;
}

// The first sample above -60 dBFS.
size_t onset(const std::vector<int16_t>& s)
{
    // Both channels are scanned alike because the vector is interleaved. 32 of 32767 is
    // 20·log10(32/32767) ≈ −60.2 dBFS. With no louder sample, the result is s.size(), which
    // callers treat as "no onset".
    size_t i = 0;
    while (i < s.size() && std::abs(int(s[i])) <= 32)
        ++i;
    return i;
}

struct Sound {
    // Counts single samples, both channels together, not frames.
    long clipped = 0;  // samples at full scale
    // Stays NaN when the analysed window is empty.
    double rmsDb = NAN;
    // Length of the window actually analysed, which is shorter than asked for when the file ends
    // early.
    double seconds = 0;
};

// Clipped samples and loudness over seconds of sound from the onset.
Sound analyse(const std::vector<int16_t>& s, double seconds)
{
    Sound r;
    const size_t from = onset(s);
    // The window is seconds × 44100 × 2 entries from the onset, clamped to the file. For example,
    // 30 s gives 2,646,000 entries.
    const size_t to = std::min(s.size(), from + size_t(seconds * SampleRate) * 2);
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
        if (std::abs(int(s[i])) >= FullScale)
            ++r.clipped;
        // Squares are summed in double, because millions of values near 32767² would overflow an
        // int.
        sum += double(s[i]) * s[i];
    }
    // Entries divided by 2 give frames, and dividing by the rate gives seconds.
    r.seconds = double(to - from) / 2 / SampleRate;
    // Mean square relative to full scale squared. A steady amplitude of 3277 gives (3277/32767)² ≈
    // 0.01, which is −20 dB.
    if (to > from)
        r.rmsDb = 10 * std::log10(sum / double(to - from) / (double(FullScale) * FullScale));
    return r;
}

QString findSoundFont(const QString& name)
{
    // The first readable match wins. An empty result means the font is missing: main stops on it
    // and memoryTable skips the font.
    for (const char* folder : {"/usr/share/sounds/sf2", "/usr/share/soundfonts"}) {
        const QString path = QString::fromLatin1(folder) + QLatin1Char('/') + name;
        if (QFileInfo(path).isReadable())
            return path;
    }
    return QString();
}

// Runs the jobs on up to parallel threads.
void runParallel(std::vector<std::function<void()>> jobs, int parallel)
{
    // Shared claim counter. Each thread takes the next index with an atomic post-increment, so
    // every job runs exactly once, whichever thread gets it.
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    // A parallel of 0 or less still gets one thread, so the jobs always run.
    for (int i = 0; i < std::max(1, parallel); ++i) {
        threads.emplace_back([&] {
            // A thread stops once its claimed index passes the end. The counter may then exceed
            // jobs.size(), which is harmless.
            for (size_t j; (j = next++) < jobs.size();)
                jobs[j]();
        });
    }
    // The threads capture jobs and next by reference, so both must stay alive until every thread
    // is joined here.
    for (std::thread& t : threads)
        t.join();
}

struct Config {
    QString set = QStringLiteral("/usr/share/games/openttd/baseset/openmsx");
    // main raises any smaller value to 5.
    double seconds = 30;
    // Parallel processes in soundTable. The two players of one song are separate jobs.
    int jobs = 3;
    // Repetitions in memoryTable, whose figures are medians over the rounds.
    int rounds = 3;
    QString soundFont;
    QString song;
    QString user;
    int load = 0;
    bool realtimeKit = false;
    QString only;
    // Folder of this executable. smfplay, demo-server, kpla and LumoPlayer are all run from here.
    QString bin;
    // Found on PATH by main. An empty value stops the program before any table.
    QString fluidsynth;
};

// ---------------------------------------------------------------------------------------

void soundTable(const Config& c, const QTemporaryDir& dir)
{
    const QStringList songs = QDir(c.set).entryList({QStringLiteral("*.mid")}, QDir::Files, QDir::Name);
    // qFatal ends the process, so a set without songs produces no table at all.
    if (songs.isEmpty())
        qFatal("sound_compare: no *.mid in %s (scripts/bench installs openttd-openmsx)", qPrintable(c.set));
    struct Row {
        QString name;
        Sound ours, fluid;
        // Exit codes stay −1 until the job has run.
        int exitOurs = -1, exitFluid = -1;
    };
    // Rows are sized before any job starts, and each job writes only its own row through the
    // reference, so the threads need no lock.
    std::vector<Row> rows(size_t(songs.size()));
    std::vector<std::function<void()>> jobs;
    // For example, seconds 30 gives a limit of 35, so the analysed 30 s from the onset ends before
    // the player's closing fade.
    const int limit = int(std::ceil(c.seconds)) + 5;  // the fade starts after the compared part
    for (int i = 0; i < songs.size(); ++i) {
        rows[size_t(i)].name = songs[i];
        const QString song = QDir(c.set).filePath(songs[i]);
        // Two jobs per song, so with --jobs 3 up to three players run at once. i and song are
        // copied. c, dir, rows and songs are referenced, which holds because runParallel returns
        // only after every job.
        jobs.push_back([&, i, song] {
            const QString wav = dir.filePath(QStringLiteral("ours%1.wav").arg(i));
            const auto r = benchchild::run({c.bin + QStringLiteral("/smfplay"), QStringLiteral("--soundfont"),
                                            c.soundFont, QStringLiteral("--audio-file"), wav, QStringLiteral("--limit"),
                                            QString::number(limit), song});
            rows[size_t(i)].exitOurs = r.exitCode;
            rows[size_t(i)].ours = analyse(wavSamples(wav), c.seconds);
            // Each WAV is analysed and then deleted, so the temporary folder never holds the whole
            // set.
            QFile::remove(wav);
            // Only our side reports progress. Its line shows clipped samples and loudness as they
            // come in.
            progress(QStringLiteral("  %1: ours %2 clipped, %3 dB")
                         .arg(songs[i])
                         .arg(rows[size_t(i)].ours.clipped)
                         .arg(fmt(rows[size_t(i)].ours.rmsDb, 2)));
        });
        jobs.push_back([&, i, song] {
            const QString wav = dir.filePath(QStringLiteral("fluid%1.wav").arg(i));
            // FluidSynth without shell or MIDI input, at gain 0.5 and 44100 Hz to match
            // SampleRate, rendering the song to the WAV file.
            const auto r = benchchild::run({c.fluidsynth, QStringLiteral("-ni"), QStringLiteral("-g"),
                                            QStringLiteral("0.5"), QStringLiteral("-r"), QStringLiteral("44100"),
                                            QStringLiteral("-F"), wav, c.soundFont, song});
            rows[size_t(i)].exitFluid = r.exitCode;
            rows[size_t(i)].fluid = analyse(wavSamples(wav), c.seconds);
            QFile::remove(wav);
        });
    }
    // The reported length is the play limit plus one second per run.
    progress(QStringLiteral("sound: %1 songs, %2 s each in real time, %3 at a time")
                 .arg(songs.size())
                 .arg(limit + 1)
                 .arg(c.jobs));
    runParallel(std::move(jobs), c.jobs);

    print(QStringLiteral("Sound of the %1 songs of %2 on %3 (gain 0.5), the first %4 s of each: "
                         "`smfplay --audio-file` (limiter) against `fluidsynth -F` (none).")
              .arg(songs.size())
              .arg(c.set, QFileInfo(c.soundFont).fileName())
              .arg(c.seconds));
    print(QString());
    print(QStringLiteral(
        "| Song | clipped samples: fluidsynth -F | smfplay | RMS dBFS: fluidsynth -F | smfplay | difference dB |"));
    print(QStringLiteral("|---|---|---|---|---|---|"));
    int clippedFluid = 0, clippedOurs = 0;
    std::vector<double> quietDiff, loudDiff;
    for (const Row& r : rows) {
        // A positive difference means smfplay is louder. A NaN on either side gives NaN, printed
        // as "-".
        const double diff = r.ours.rmsDb - r.fluid.rmsDb;
        print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                  .arg(r.name)
                  .arg(r.fluid.clipped)
                  .arg(r.exitOurs == 0 ? QString::number(r.ours.clipped) : QStringLiteral("failed"))
                  .arg(fmt(r.fluid.rmsDb, 2), fmt(r.ours.rmsDb, 2), fmt(diff, 2)));
        // Counts songs with at least one clipped sample, not samples.
        clippedFluid += r.fluid.clipped > 0;
        clippedOurs += r.ours.clipped > 0;
        (r.fluid.clipped > 0 ? loudDiff : quietDiff).push_back(diff);
    }
    // Largest difference in magnitude, sign dropped, or NaN for an empty group. A NaN difference
    // is skipped, because std::max(m, NaN) returns m.
    const auto absMax = [](const std::vector<double>& v) {
        double m = 0;
        for (double d : v)
            m = std::max(m, std::fabs(d));
        return v.empty() ? NAN : m;
    };
    print(QString());
    print(QStringLiteral("| Summary | fluidsynth -F | smfplay |"));
    print(QStringLiteral("|---|---|---|"));
    // %3 appears twice, so both columns show "of" the same song count.
    print(QStringLiteral("| songs with clipped samples | %1 of %3 | %2 of %3 |")
              .arg(clippedFluid)
              .arg(clippedOurs)
              .arg(rows.size()));
    print(QStringLiteral("| songs that never clip: loudness difference, median / largest | | %1 / %2 dB (%3 songs) |")
              .arg(fmt(median(quietDiff), 2), fmt(absMax(quietDiff), 2))
              .arg(quietDiff.size()));
    print(QStringLiteral("| songs that clip: loudness difference, median / largest | | %1 / %2 dB (%3 songs) |")
              .arg(fmt(median(loudDiff), 2), fmt(absMax(loudDiff), 2))
              .arg(loudDiff.size()));
    print(QString());
}

// ---------------------------------------------------------------------------------------

// Milliseconds from the start of a program to the first audible sample of the file it
// writes in real time: the file's sample 0 is when the program created it.
double firstAudibleMs(const benchchild::Run& run, const QString& wav)
{
    // The file's creation time is taken as its sample 0. A filesystem without birth times gives an
    // invalid date and a NaN result.
    const QDateTime born = QFileInfo(wav).birthTime();
    const std::vector<int16_t> s = wavSamples(wav);
    const size_t at = onset(s);
    if (!born.isValid() || at >= s.size())
        return NAN;
    // For example, a file born 1200 ms after the program's start, with its onset at entry 8820
    // (frame 4410, which is 100 ms), gives 1300 ms.
    return double(born.toMSecsSinceEpoch() - run.startEpochMs) + double(at / 2) * 1000 / SampleRate;
}

void memoryTable(const Config& c, const QTemporaryDir& dir)
{
    struct Figures {
        std::vector<double> peakMb, firstMs;
    };
    struct FontRun {
        QString font;
        Figures ours, fluid, player;
    };
    std::vector<FontRun> fonts;
    // Only fonts found on the system are measured. With neither present, the table has headers
    // only.
    for (const char* name : {"FluidR3_GM.sf2", "TimGM6mb.sf2"}) {
        const QString path = findSoundFont(QString::fromLatin1(name));
        if (!path.isEmpty())
            fonts.push_back({path, {}, {}, {}});
    }

    // The player needs an audition file and a server for it: the demo's loopback server.
    const QString site = dir.filePath(QStringLiteral("site"));
    QDir().mkpath(site);
    // The song is zipped without its folder into the site, where demo-server serves it as
    // song.zip.
    benchchild::run({QStringLiteral("zip"), QStringLiteral("-q"), QStringLiteral("-j"),
                     site + QStringLiteral("/song.zip"), c.song});
    QProcess server;
    server.start(c.bin + QStringLiteral("/demo-server"), {site});
    server.waitForReadyRead(10000);
    // The server's first output is taken as its port. If nothing comes within 10 s, the port and
    // so the URL in the audition file have none.
    const QString port = QString::fromLatin1(server.readAllStandardOutput()).trimmed();
    const QString kpla = dir.filePath(QStringLiteral("song.kpla"));
    // Play limit in seconds. It is the same for smfplay, the audition file and FluidSynth's run
    // limit, so the three play equally long.
    constexpr int Limit = 6;
    benchchild::run({c.bin + QStringLiteral("/kpla"), QStringLiteral("make"), QStringLiteral("--title"),
                     QStringLiteral("A"), QStringLiteral("--artist"), QStringLiteral("B"), QStringLiteral("--url"),
                     QStringLiteral("http://127.0.0.1:%1/song.zip").arg(port), QStringLiteral("--limit"),
                     QString::number(Limit), kpla});

    const QString wav = dir.filePath(QStringLiteral("start.wav"));
    for (int round = 1; round <= c.rounds; ++round) {
        progress(QStringLiteral("memory and start: round %1 of %2").arg(round).arg(c.rounds));
        for (FontRun& f : fonts) {
            for (int turn = 0; turn < 3; ++turn) {
                // The order of the three programs rotates with the round: round 1 runs 1, 2, 0,
                // round 2 runs 2, 0, 1, and round 3 runs 0, 1, 2. No program always goes first.
                const int who = (turn + round) % 3;
                // Removing the old file makes birthTime that of the file the next program creates.
                QFile::remove(wav);
                if (who == 0) {
                    const auto r = benchchild::run({c.bin + QStringLiteral("/smfplay"), QStringLiteral("--soundfont"),
                                                    f.font, QStringLiteral("--audio-file"), wav,
                                                    QStringLiteral("--limit"), QString::number(Limit), c.song});
                    f.ours.peakMb.push_back(r.peakRssKb / 1024.0);
                    f.ours.firstMs.push_back(firstAudibleMs(r, wav));
                } else if (who == 1) {
                    benchchild::Options options;
                    options.limitSeconds = Limit;
                    const auto r = benchchild::run(
                        {c.fluidsynth, QStringLiteral("-ni"), QStringLiteral("-g"), QStringLiteral("0.5"),
                         QStringLiteral("-a"), QStringLiteral("file"), QStringLiteral("-o"),
                         QStringLiteral("audio.file.name=") + wav, f.font, c.song},
                        options);
                    f.fluid.peakMb.push_back(r.peakRssKb / 1024.0);
                    f.fluid.firstMs.push_back(firstAudibleMs(r, wav));
                } else {
                    // Each round has a fresh home with config, runtime and tmp folders, so the
                    // player's settings and sockets start empty and stay out of the user's own.
                    const QString home = dir.filePath(QStringLiteral("player%1").arg(round));
                    for (const char* sub : {"config", "runtime", "tmp"})
                        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
                    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
                    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
                    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
                    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
                    env.remove(QStringLiteral("http_proxy"));
                    env.remove(QStringLiteral("HTTP_PROXY"));
                    // The engine's mapper is set through the environment: this SoundFont, the file
                    // driver, and the shared WAV path. Only peak memory is recorded for the
                    // player.
                    env.insert(QStringLiteral("LUMO_MIDI_MAPPER"),
                               QStringLiteral("SoundFont=%1;AudioDriver=file;AudioFile=%2").arg(f.font, wav));
                    benchchild::Options options;
                    options.environment = env.toStringList();
                    options.limitSeconds = 30;  // it closes itself after the play limit
                    const auto r = benchchild::run({c.bin + QStringLiteral("/LumoPlayer"), kpla}, options);
                    f.player.peakMb.push_back(r.peakRssKb / 1024.0);
                }
            }
        }
    }
    // The demo server is stopped only after every round, since every player run downloads from it.
    server.terminate();
    server.waitForFinished(5000);

    print(QStringLiteral("Memory and start on %1 (%2 rounds, medians): smfplay and the player (the audition "
                         "file's play limit %3 s, offscreen) on the file output, beside `fluidsynth -a file`; the "
                         "start is the time from the program's start to the first sample above -60 dBFS in its file.")
              .arg(QFileInfo(c.song).fileName())
              .arg(c.rounds)
              .arg(Limit));
    print(QString());
    print(QStringLiteral("| SoundFont | program | peak RSS MB | start to first audible sample ms |"));
    print(QStringLiteral("|---|---|---|---|"));
    for (const FontRun& f : fonts) {
        // Font size in decimal megabytes, rounded to whole MB.
        const QString font =
            QStringLiteral("%1 (%2 MB)").arg(QFileInfo(f.font).fileName(), fmt(QFileInfo(f.font).size() / 1e6, 0));
        print(QStringLiteral("| %1 | smfplay | %2 | %3 |")
                  .arg(font, fmt(median(f.ours.peakMb)), fmt(median(f.ours.firstMs), 0)));
        print(QStringLiteral("| | fluidsynth -a file | %1 | %2 |")
                  .arg(fmt(median(f.fluid.peakMb)), fmt(median(f.fluid.firstMs), 0)));
        // A ratio above 1 means smfplay used more memory or took longer to sound. Any NaN median
        // makes the cell "-".
        print(QStringLiteral("| | ratio | %1 | %2 |")
                  .arg(fmt(median(f.ours.peakMb) / median(f.fluid.peakMb), 2),
                       fmt(median(f.ours.firstMs) / median(f.fluid.firstMs), 2)));
        print(QStringLiteral("| | LumoPlayer | %1 | |").arg(fmt(median(f.player.peakMb))));
    }
    print(QString());
}

// ---------------------------------------------------------------------------------------

// A PulseAudio of the benchmark's own with a null sink, run as the user, logging what it
// does (underruns among it).
class PulseServer {
public:
    // Runs pulseaudio as the given user. It loads a null sink named bench and the native protocol
    // with anonymous access, so pactl and players under the same environment connect without a
    // cookie. Debug output is merged into pulse.log.
    PulseServer(const benchuser::User& user, const QString& systemBus) : user_(user), systemBus_(systemBus)
    {
        log_ = user.Folder() + QStringLiteral("/pulse.log");
        const QStringList argv =
            user.Command({QStringLiteral("pulseaudio"), QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                          QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                          QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=debug"),
                          QStringLiteral("--load=module-null-sink sink_name=bench"),
                          QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1")});
        process_.setEnvironment(user.Environment(systemBus));
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(log_);
        process_.start(argv.first(), argv.mid(1));
        QElapsedTimer waited;
        waited.start();
        // Polls "pactl info" every 50 ms for up to 10 s. The constructor returns even if the
        // server never answers.
        while (waited.elapsed() < 10000 && !Control({QStringLiteral("info")}).contains(QStringLiteral("Server Name")))
            QThread::msleep(50);
    }
    // Asks the server to end, and kills it after 5 s.
    ~PulseServer()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }
    // Runs pactl as the same user with the same environment. It returns its standard output, which
    // is empty if pactl fails or does not finish within 5 s.
    QString Control(const QStringList& args) const
    {
        QProcess pactl;
        pactl.setEnvironment(user_.Environment(systemBus_));
        const QStringList argv = user_.Command(QStringList{QStringLiteral("pactl")} + args);
        pactl.start(argv.first(), argv.mid(1));
        pactl.waitForFinished(5000);
        return QString::fromUtf8(pactl.readAllStandardOutput());
    }
    // Taken before a run, so that UnderrunsSince counts only that run's lines.
    qint64 LogSize() const { return QFileInfo(log_).size(); }
    // Underruns the server logged since offset.
    int UnderrunsSince(qint64 offset) const
    {
        QFile file(log_);
        // −1 means the log could not be read from offset. The table prints that −1 as it is.
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return -1;
        const QByteArray log = file.readAll();
        // Both message forms are counted as underruns.
        return int(log.count("Implicit underrun of '") + log.count("Underrun on '"));
    }

private:
    // Held by reference, so the User must outlive the server. Both callers declare it first in the
    // same scope.
    const benchuser::User& user_;
    QString systemBus_;
    QString log_;
    QProcess process_;
};

void serverTable(const Config& c, const QTemporaryDir& dir)
{
    std::unique_ptr<RealtimeKitSession> rtkit;
    if (c.realtimeKit) {
        rtkit = std::make_unique<RealtimeKitSession>(dir.filePath(QStringLiteral("realtime-kit")));
        // Not qFatal: the session's daemons must be ended on the way out.
        if (!rtkit->Start()) {
            progress(QStringLiteral("sound_compare: %1").arg(rtkit->Error()));
            return;
        }
    }
    // Without RealtimeKit the bus is empty and is passed that way to the user's environment.
    const QString bus = rtkit ? rtkit->Address() : QString();
    const QString userDir = dir.filePath(QStringLiteral("user"));
    QDir().mkpath(userDir);
    // The temporary folder becomes owner-only except for search permission for group and others.
    // Another user can then reach the user folder by its path without listing the rest.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ExeOther | QFileDevice::ExeGroup);
    const benchuser::User user(c.user, userDir);
    const QString song = userDir + QStringLiteral("/song.mid");
    // The song is copied into the user's folder and given to that user, so players run as the user
    // can open it.
    QFile::copy(c.song, song);
    user.Own(song);
    PulseServer server(user, bus);
    // Seconds of playback per player.
    constexpr int Seconds = 60;

    struct Figures {
        int underruns = -1;
        double latencyMs = NAN;
        // 0 means an ordinary scheduling policy, the value printed as "normal".
        int policy = 0;
    } ours, fluid;
    // Plays one program under the server for Seconds. A sampler thread meanwhile collects the
    // stream latency the server reports.
    const auto play = [&](const QStringList& argv, Figures& f) {
        std::atomic<bool> done{false};
        std::vector<double> latency;
        // Every 500 ms the sink inputs are listed. Only the first match of each pattern is used,
        // and the first four matches (about 2 s) are skipped. For example, buffer 20000 and sink
        // 5000 µs give 25 ms.
        std::thread sampler([&] {
            static const QRegularExpression buffer(QStringLiteral("Buffer Latency: (\\d+) usec"));
            static const QRegularExpression sink(QStringLiteral("Sink Latency: (\\d+) usec"));
            int sample = 0;
            while (!done.load()) {
                QThread::msleep(500);
                const QString list = server.Control({QStringLiteral("list"), QStringLiteral("sink-inputs")});
                const auto b = buffer.match(list), s = sink.match(list);
                if (b.hasMatch() && s.hasMatch() && ++sample > 4)  // past the stream's start
                    latency.push_back((b.captured(1).toDouble() + s.captured(1).toDouble()) / 1000);
            }
        });
        // The load lives until play returns, so it covers the run and the sampler's last samples.
        const benchuser::Load load(c.load);
        // The log size before the run. Underruns logged before it belong to earlier runs and are
        // not counted.
        const qint64 offset = server.LogSize();
        benchchild::Options options;
        options.environment = user.Environment(bus);
        options.limitSeconds = Seconds;
        const auto r = benchchild::run(user.Command(argv), options);
        // Half a second so the server can log the stream's end before the log is read.
        QThread::msleep(500);
        f.underruns = server.UnderrunsSince(offset);
        f.policy = r.highestPolicy;
        // The sampler stops only after counting and may take one more sample while the stream has
        // gone.
        done.store(true);
        sampler.join();
        f.latencyMs = median(latency);
    };
    progress(QStringLiteral("server: %1 s of smfplay, then of fluidsynth -a pulseaudio").arg(Seconds));
    // smfplay's own limit is 5 s beyond options.limitSeconds.
    play({c.bin + QStringLiteral("/smfplay"), QStringLiteral("--soundfont"), c.soundFont, QStringLiteral("--limit"),
          QString::number(Seconds + 5), song},
         ours);
    play({c.fluidsynth, QStringLiteral("-ni"), QStringLiteral("-g"), QStringLiteral("0.5"), QStringLiteral("-a"),
          QStringLiteral("pulseaudio"), c.soundFont, song},
         fluid);

    const QString who = c.user.isEmpty() ? QStringLiteral("as %1").arg(QString::fromLocal8Bit(qgetenv("USER")))
                                         : QStringLiteral("as the user %1").arg(c.user);
    print(QStringLiteral("A PulseAudio with a null sink, %1 s of %2 on %3, %4%5%6.")
              .arg(Seconds)
              .arg(QFileInfo(c.song).fileName(), QFileInfo(c.soundFont).fileName(), who)
              .arg(c.load > 0 ? QStringLiteral(", %1 cores kept busy by stress-ng").arg(c.load) : QString())
              .arg(rtkit ? QStringLiteral(", RealtimeKit offered") : QStringLiteral(", no RealtimeKit")));
    print(QString());
    print(
        QStringLiteral("| Player | underruns | stream latency ms (server's figure, median) | highest thread policy |"));
    print(QStringLiteral("|---|---|---|---|"));
    // 1 and 2 are Linux's SCHED_FIFO and SCHED_RR numbers. Any other value is printed as normal.
    const auto policy = [](int p) {
        return p == 1 ? QStringLiteral("SCHED_FIFO") : p == 2 ? QStringLiteral("SCHED_RR") : QStringLiteral("normal");
    };
    print(QStringLiteral("| smfplay | %1 | %2 | %3 |")
              .arg(ours.underruns)
              .arg(fmt(ours.latencyMs, 2), policy(ours.policy)));
    print(QStringLiteral("| fluidsynth -a pulseaudio | %1 | %2 | %3 |")
              .arg(fluid.underruns)
              .arg(fmt(fluid.latencyMs, 2), policy(fluid.policy)));
    print(QString());
}

// The delay from a note's sending to its sound on the sink, the engine's synthesizer against
// FluidSynth's own synthesizer and PulseAudio driver, on one clock: both play the same notes
// at the same moments into one recording of the sink's monitor, ours panned hard left and
// FluidSynth's hard right (without reverb and chorus), so the difference of their onsets in
// the recording is the difference of their delays, whatever the recording's own latency.
void latencyTable(const Config& c, const QTemporaryDir& dir)
{
    const benchuser::User user(QString(), dir.filePath(QStringLiteral("latency")));
    PulseServer server(user, QString());
    // This process is the players' client: it uses the server as a desktop program would.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(user.Folder() + QStringLiteral("/runtime")));
    qputenv("HOME", QFile::encodeName(user.Folder()));
    const QString raw = user.Folder() + QStringLiteral("/monitor.raw");
    QProcess recorder;
    recorder.setEnvironment(user.Environment(QString()));
    recorder.setStandardOutputFile(raw);
    // Records the monitor of the bench sink as raw 16-bit stereo at 44100 Hz, asking for 5 ms of
    // latency. Any recording delay affects both channels alike.
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), QStringLiteral("bench.monitor"), QStringLiteral("--raw"),
                    QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                    QStringLiteral("--latency-msec=5")});
    recorder.waitForStarted(5000);
    // The recorder is given half a second to run before the first note.
    QThread::msleep(500);

    MidiMapper::SetSettings(std::make_shared<MidiMapper::MemorySettings>(
        MidiMapper::MemorySettings{{QStringLiteral("SoundFont"), c.soundFont}}));
    std::unique_ptr<MidiDevice::Port> ours;
    if (MidiDevice::Open(ours, MidiDevice::Mapper, nullptr) != MidiDevice::NoError)
        qFatal("sound_compare: the synthesizer does not open on the sound server");
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.gain", 0.5);
    fluid_settings_setstr(settings, "audio.driver", "pulseaudio");
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_synth_sfload(synth, QFile::encodeName(c.soundFont).constData(), 1);
    fluid_audio_driver_t* driver = new_fluid_audio_driver(settings, synth);
    if (!driver)
        qFatal("sound_compare: FluidSynth's PulseAudio driver does not open");
    constexpr int PercussionChannel = 9, BlockKey = 76, kNotes = 40;  // a wood block: a sharp attack
    // Controllers 91 and 93 are set to 0 on both synthesizers. ShortMessage packs status | data1
    // << 8 | data2 << 16, with data2 0 here. The comma runs both calls in one loop statement.
    for (int cc : {91, 93})
        ours->ShortMessage(uint32_t(0xB0 | PercussionChannel) | uint32_t(cc) << 8),
            fluid_synth_cc(synth, PercussionChannel, cc, 0);
    // Pan 0 for ours, which is hard left, and 127 for FluidSynth's, hard right. Each side then has
    // its own recording channel.
    ours->ShortMessage(uint32_t(0xB0 | PercussionChannel) | 10u << 8);
    fluid_synth_cc(synth, PercussionChannel, 10, 127);
    // A second passes before the first note, so both synthesizers are running on the server when
    // the notes start.
    QThread::msleep(1000);
    for (int i = 0; i < kNotes; ++i) {
        // Velocity 127 to both, ours first, microseconds apart. The recorded difference is then
        // almost all output delay.
        ours->ShortMessage(uint32_t(0x90 | PercussionChannel) | uint32_t(BlockKey) << 8 | 127u << 16);
        fluid_synth_noteon(synth, PercussionChannel, BlockKey, 127);
        QThread::msleep(50);
        ours->ShortMessage(uint32_t(0x80 | PercussionChannel) | uint32_t(BlockKey) << 8);
        fluid_synth_noteoff(synth, PercussionChannel, BlockKey);
        // Pauses of 200–249 ms: i = 1 gives 237 and i = 2 gives 224. With the 50 ms note, onsets
        // are at least 250 ms apart, well over the 100 ms of quiet an onset needs.
        QThread::msleep(200 + (i * 37) % 50);  // not in step with any period
    }
    // Lets the last notes reach the recording before it stops.
    QThread::msleep(500);
    recorder.terminate();
    recorder.waitForFinished(5000);
    // The driver is deleted before the synth it pulls from, and the settings last.
    delete_fluid_audio_driver(driver);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    // Our port is closed before its mapper settings are cleared.
    ours.reset();
    MidiMapper::SetSettings(nullptr);

    // Onsets of each channel, note by note: the first sample above the threshold after a
    // quiet stretch.
    QFile file(raw);
    file.open(QIODevice::ReadOnly);
    const QByteArray data = file.readAll();
    // Frames alternate left and right, so entry 2f + channel is channel's sample of frame f.
    std::vector<int16_t> s(size_t(data.size() / 2));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = qFromLittleEndian<qint16>(data.constData() + 2 * i);
    // An onset is a sample above 300 (about −40.8 dBFS) after more than 4410 quiet frames (0.1 s),
    // in ms from the recording's start. quiet starts at 0, so sound within the first 100 ms is not
    // taken.
    const auto onsets = [&](int channel) {
        std::vector<double> at;
        size_t quiet = 0;
        for (size_t f = 0; 2 * f + 1 < s.size(); ++f) {
            const int v = std::abs(int(s[2 * f + size_t(channel)]));
            if (v > 300 && quiet > size_t(0.1 * SampleRate))
                at.push_back(double(f) * 1000 / SampleRate);
            quiet = v > 300 ? 0 : quiet + 1;
        }
        return at;
    };
    const std::vector<double> left = onsets(0), right = onsets(1);
    // Each of our onsets with FluidSynth's nearest, if it is within 50 ms (a note that one
    // side lost in the recording's start or end is left out).
    std::vector<double> differences;
    // For each of our onsets, the nearest FluidSynth onset within 50 ms. best starts as NaN, and
    // any comparison with NaN is false, so the first candidate in range is always accepted.
    for (double l : left) {
        double best = NAN;
        for (double r : right)
            if (std::fabs(l - r) < 50 && !(std::fabs(l - r) >= std::fabs(best)))
                best = l - r;
        // An onset without a partner in range is left out of the differences.
        if (!std::isnan(best))
            differences.push_back(best);
    }
    // Sorted, so front and back are the smallest and largest differences.
    std::sort(differences.begin(), differences.end());
    print(QStringLiteral("Delay from sending a note to its sound in the recording of a PulseAudio null sink's "
                         "monitor, %1 notes sent to both synthesizers at once (ours left, FluidSynth's right), "
                         "as root:")
              .arg(kNotes));
    print(QString());
    print(QStringLiteral(
        "| notes found: ours | FluidSynth | paired | ours later than FluidSynth, ms: median | min | max |"));
    print(QStringLiteral("|---|---|---|---|---|---|"));
    print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
              .arg(left.size())
              .arg(right.size())
              .arg(differences.size())
              .arg(fmt(benchcapture::percentile(differences, 0.5), 2),
                   fmt(differences.empty() ? NAN : differences.front(), 2),
                   fmt(differences.empty() ? NAN : differences.back(), 2)));
    print(QString());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Config c;
    // Tools are looked for beside this executable.
    c.bin = QCoreApplication::applicationDirPath();
    c.fluidsynth = QStandardPaths::findExecutable(QStringLiteral("fluidsynth"));
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // The only option without a value.
        if (a == QStringLiteral("--realtime-kit")) {
            c.realtimeKit = true;
            continue;
        }
        // Every other option needs a value. One given last without it stops the program.
        if (i + 1 >= args.size())
            qFatal("sound_compare: %s needs a value", qPrintable(a));
        const QString v = args[++i];
        if (a == QStringLiteral("--set"))
            c.set = v;
        else if (a == QStringLiteral("--seconds"))
            c.seconds = std::max(5.0, v.toDouble());
        else if (a == QStringLiteral("--jobs"))
            c.jobs = std::max(1, v.toInt());
        else if (a == QStringLiteral("--rounds"))
            c.rounds = std::max(1, v.toInt());
        else if (a == QStringLiteral("--soundfont"))
            c.soundFont = v;
        else if (a == QStringLiteral("--song"))
            c.song = v;
        else if (a == QStringLiteral("--user"))
            c.user = v;
        else if (a == QStringLiteral("--load"))
            c.load = v.toInt();
        else if (a == QStringLiteral("--only"))
            c.only = v;
        else
            qFatal("sound_compare: unknown option %s", qPrintable(a));
    }
    // Without --soundfont, TimGM6mb.sf2 from the system folders is used.
    if (c.soundFont.isEmpty())
        c.soundFont = findSoundFont(QStringLiteral("TimGM6mb.sf2"));
    // Without --song, the first *.mid of the set by name is used.
    if (c.song.isEmpty()) {
        const QStringList songs = QDir(c.set).entryList({QStringLiteral("*.mid")}, QDir::Files, QDir::Name);
        if (!songs.isEmpty())
            c.song = QDir(c.set).filePath(songs.first());
    }
    // Any of the three missing stops the program before output.
    if (c.fluidsynth.isEmpty() || c.soundFont.isEmpty() || c.song.isEmpty())
        qFatal("sound_compare: needs fluidsynth, a SoundFont and a song (scripts/bench installs them)");

    QTemporaryDir dir;
    // The first three fields of /proc/loadavg are the 1, 5 and 15 minute averages, printed joined
    // by " / ".
    QFile loadAverage(QStringLiteral("/proc/loadavg"));
    loadAverage.open(QIODevice::ReadOnly);
    print(QStringLiteral("Run of %1 on %2 cores; load average %3 at the start; FluidSynth %4.")
              .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
              .arg(std::thread::hardware_concurrency())
              .arg(QString::fromLatin1(loadAverage.readAll().split(' ').mid(0, 3).join(" / ")),
                   QString::fromLatin1(fluid_version_str())));
    print(QString());
    // With --only empty all four tables run in this order. Any other value runs just the matching
    // one, or none if it matches no name.
    if (c.only.isEmpty() || c.only == QStringLiteral("sound"))
        soundTable(c, dir);
    if (c.only.isEmpty() || c.only == QStringLiteral("memory"))
        memoryTable(c, dir);
    if (c.only.isEmpty() || c.only == QStringLiteral("server"))
        serverTable(c, dir);
    if (c.only.isEmpty() || c.only == QStringLiteral("latency"))
        latencyTable(c, dir);
    return 0;
}
