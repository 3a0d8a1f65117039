// LoadFromStream plus MergeTracks on a large generated Standard MIDI File.

#include "smf_song_gen.h"

#include "smf/smf_play.h"

#include <QBuffer>

#include <benchmark/benchmark.h>

using namespace benchsong;

namespace {

// tracks x eventsPerTrack channel events with running status, a controller and a
// program change now and then, and a tempo track.
QByteArray makeFile(int tracks, int eventsPerTrack, int64_t& events)
{
    QByteArray smf = header(tracks + 1, 480);
    std::vector<Event> tempoTrack;
    for (uint32_t t = 0; t < uint32_t(eventsPerTrack) * 30; t += 1920)
        tempoTrack.push_back({t, tempo(100 + (t / 1920) % 60)});
    smf += track(tempoTrack);
    events = int64_t(tempoTrack.size()) + 1;
    for (int tr = 0; tr < tracks; ++tr) {
        std::vector<Event> list;
        uint32_t tick = 0;
        const uint8_t channel = uint8_t(tr % 16);
        for (int i = 0; i < eventsPerTrack; ++i) {
            if (i % 64 == 0)
                list.push_back({tick, note(0xB0 | channel, 7, uint8_t(80 + i % 40))});
            else if (i % 97 == 0)
                list.push_back({tick, QByteArray(1, char(0xC0 | channel)) + char(i % 128)});
            else
                list.push_back({tick, note((i % 2 ? 0x80 : 0x90) | channel, uint8_t(40 + i % 50), 100)});
            tick += (i * 7 + tr) % 60;
        }
        smf += track(list);
        events += int64_t(list.size()) + 1;
    }
    return smf;
}

void BM_LoadAndMerge(benchmark::State& state)
{
    int64_t events = 0;
    const QByteArray smf = makeFile(int(state.range(0)), int(state.range(1)), events);
    for (auto _ : state) {
        TSmfCustomPlayer player;
        QBuffer buffer;
        buffer.setData(smf);
        buffer.open(QIODevice::ReadOnly);
        player.Song->LoadFromStream(buffer);
        player.Song->MergeTracks();
        benchmark::DoNotOptimize(player.Song->Tracks(0)->Count());
    }
    state.counters["events"] = double(events);
    state.counters["events/s"] = benchmark::Counter(double(events), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(smf.size());
}

// A track of pairs of one note and one port event, all at tick 0: each port event also
// moves the events before it at that tick.
void BM_LoadPortEvents(benchmark::State& state)
{
    std::vector<Event> list;
    for (int i = 0; i < state.range(0); ++i) {
        list.push_back({0, note(0x90, 60, 100)});
        list.push_back({0, QByteArray("\xFF\x21\x01", 3) + char(i % 2)});
    }
    const QByteArray smf = header(1, 480) + track(list);
    for (auto _ : state) {
        TSmfCustomPlayer player;
        QBuffer buffer;
        buffer.setData(smf);
        buffer.open(QIODevice::ReadOnly);
        player.Song->LoadFromStream(buffer);
        benchmark::DoNotOptimize(player.Song->Tracks(0)->Count());
    }
    state.counters["events"] = double(list.size() + 1);
    state.counters["bytes"] = double(smf.size());
}

}  // namespace

BENCHMARK(BM_LoadAndMerge)->Args({16, 2000})->Args({16, 50000})->Args({65534, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPortEvents)->Arg(50000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
