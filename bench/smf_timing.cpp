// Timing benchmark of the player: plays a dense generated song through the capture
// device on the real clock and reports, for every note message, its lateness against the
// ideal time from the song's tempo map (median, 99th percentile, maximum), and the CPU time
// the process used per minute of music.
//
//   smf_timing [--seconds N] [--steady] [--dump]
//
// N seconds of music (default 60); --steady keeps one tempo throughout (the lateness is
// then the scheduler's alone: a tempo change re-anchors the song position at the tick the
// late pass reached, so a stall at a tempo change shifts all later events); --dump prints
// the lateness of every 16th message against its ideal time.
//
// The capture device stamps each message in microseconds since it was opened; the MIDI
// Start message, sent when the thread takes its start time, marks time 0 of the song.

#include "smf_song_gen.h"

#include "platform/MidiMapper.h"
#include "smf/smf_play.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>

using namespace benchsong;

namespace {

constexpr int kDivision = 480;
constexpr int kTracks = 4;

struct Song {
    QByteArray smf;
    std::vector<double> noteTimesMs;  // ideal time of every note message, in merged order
    double lengthMs = 0;
};

// A tempo track that changes every four beats between 96 and 144 BPM (steady: 120 BPM
// throughout, one tempo event), and four tracks of two channels each playing sixteenth
// notes: 32 note-ons and 32 note-offs per beat.
Song makeSong(double seconds, bool steady)
{
    const int tempi[] = {120, 132, 108, 144, 96, 125, 117, 140};
    std::vector<Event> tempoTrack;
    std::map<uint32_t, int> tempoMap;  // tick -> BPM
    double ms = 0;
    uint32_t tick = 0;
    for (int i = 0; ms < seconds * 1000; ++i) {
        const int bpm = steady ? 120 : tempi[i % 8];
        if (!steady || i == 0) {
            tempoTrack.push_back({tick, tempo(bpm)});
            tempoMap[tick] = bpm;
        }
        tick += 4 * kDivision;
        ms += 4 * 60000.0 / bpm;
    }
    const uint32_t endTick = tick;

    std::vector<std::vector<Event>> tracks(kTracks);
    const int sixteenth = kDivision / 4;
    for (uint32_t t = 0; t < endTick; t += sixteenth) {
        for (int tr = 0; tr < kTracks; ++tr) {
            for (int c = 0; c < 2; ++c) {
                const uint8_t channel = uint8_t(tr * 2 + c);
                const uint8_t key = uint8_t(48 + (t / sixteenth + channel * 3) % 36);
                tracks[tr].push_back({t, note(0x90 | channel, key, 90)});
                tracks[tr].push_back({t + sixteenth - 20, note(0x80 | channel, key, 0)});
            }
        }
    }
    for (auto& tr : tracks)
        std::stable_sort(tr.begin(), tr.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });

    Song song;
    song.smf = header(kTracks + 1, kDivision) + track(tempoTrack);
    for (const auto& tr : tracks)
        song.smf += track(tr);

    // Ideal times in the order the merged track performs them: by tick, then track.
    auto msAt = [&](uint32_t t) {
        double total = 0;
        uint32_t from = 0;
        int bpm = 120;
        for (const auto& [changeTick, changeBpm] : tempoMap) {
            if (changeTick >= t)
                break;
            total += (changeTick - from) * 60000.0 / bpm / kDivision;
            from = changeTick;
            bpm = changeBpm;
        }
        return total + (t - from) * 60000.0 / bpm / kDivision;
    };
    std::vector<std::pair<uint32_t, int>> order;  // tick, track
    for (int tr = 0; tr < kTracks; ++tr)
        for (const Event& e : tracks[tr])
            order.emplace_back(e.tick, tr);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    for (const auto& o : order)
        song.noteTimesMs.push_back(msAt(o.first));
    song.lengthMs = msAt(endTick);
    return song;
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0;
    const size_t index = std::min(sorted.size() - 1, size_t(p * (sorted.size() - 1) + 0.5));
    return sorted[index];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 60;
    bool dump = false;
    bool steady = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--seconds") && i + 1 < args.size())
            seconds = args[++i].toDouble();
        else if (args[i] == QStringLiteral("--dump"))
            dump = true;
        else if (args[i] == QStringLiteral("--steady"))
            steady = true;
    }

    QTemporaryDir dir;
    const QString capture = dir.path() + QStringLiteral("/capture.txt");
    MidiMapper::SetSettings(std::make_shared<MidiMapper::MemorySettings>(
        MidiMapper::MemorySettings{{QStringLiteral("Device"), QStringLiteral("capture:") + capture}}));

    const Song song = makeSong(seconds, steady);
    double cpu = 0;
    {
        TSmfPlayer player;
        QBuffer buffer;
        buffer.setData(song.smf);
        buffer.open(QIODevice::ReadOnly);
        player.LoadFromStream(buffer);
        player.OpenPort();
        const double cpuStart = cpuSeconds();
        player.Play();
        while (player.ThreadRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cpu = cpuSeconds() - cpuStart;
    }

    QFile file(capture);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "smf_timing: no capture file\n");
        return 1;
    }
    double startUs = -1;
    std::vector<double> actualMs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 2)
            continue;
        const int status = f[1].toInt(nullptr, 16);
        if (status == 0xFA)
            startUs = f[0].toDouble();
        else if ((status & 0xE0) == 0x80 && f.size() == 4)  // note on and off
            actualMs.push_back((f[0].toDouble() - startUs) / 1000.0);
    }
    if (startUs < 0 || actualMs.size() != song.noteTimesMs.size()) {
        std::fprintf(stderr, "smf_timing: %zu note messages captured, %zu expected\n", actualMs.size(),
                     song.noteTimesMs.size());
        return 1;
    }

    std::vector<double> lateness(actualMs.size());
    for (size_t i = 0; i < actualMs.size(); ++i)
        lateness[i] = actualMs[i] - song.noteTimesMs[i];
    if (dump)
        for (size_t i = 0; i < lateness.size(); i += 16)
            std::printf("%9.1f %7.2f\n", song.noteTimesMs[i], lateness[i]);
    std::vector<double> sorted = lateness;
    std::sort(sorted.begin(), sorted.end());

    const double minutes = song.lengthMs / 60000.0;
    std::printf("song: %.1f s, %zu note messages, %d tracks, division %d, %s\n", song.lengthMs / 1000.0,
                lateness.size(), kTracks + 1, kDivision, steady ? "120 BPM throughout" : "tempo changes every 4 beats");
    std::printf("lateness ms: min %.2f  median %.2f  p99 %.2f  max %.2f\n", sorted.front(), percentile(sorted, 0.5),
                percentile(sorted, 0.99), sorted.back());
    std::printf("cpu: %.1f ms per minute of music (%.3f s over %.2f min)\n", cpu * 1000.0 / minutes, cpu, minutes);
    return 0;
}
