// LoadFromStream plus MergeTracks on a large generated Standard MIDI File.

#include "smf_song_gen.h"

#include "smf/smf_play.h"

#include <QBuffer>

#include <benchmark/benchmark.h>

using namespace benchsong;

namespace {

void BM_LoadAndMerge(benchmark::State& state)
{
    int64_t events = 0;
    const QByteArray smf = largeFile(int(state.range(0)), int(state.range(1)), events);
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
