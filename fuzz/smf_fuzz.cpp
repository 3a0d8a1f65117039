// Fuzz target: a Standard MIDI File as the player takes it - read, merged into one track and
// played for a few seconds of simulated time through a capture device that writes nowhere.
// Each input costs that playback: the reader alone is fuzzed, far faster, by
// smf_read_fuzz.cpp.

#include "fuzz/FuzzEnvironment.h"

#include "platform/MidiMapper.h"
#include "platform/UserMessage.h"
#include "smf/midi_out.h"
#include "smf/smf_play.h"

#include <QBuffer>
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace {

// Time passes only when the playback thread waits: its wait moves the clock to the deadline
// (at least a millisecond on), so a song plays in a moment.
struct SimulatedClock : Timing::TimeSource {
    std::atomic<int64_t> us{0};
    int64_t NowUs() override { return us.load(); }
    void WaitUntil(int64_t deadlineUs, Timing::WakeSignal&) override
    {
        int64_t now = us.load();
        while (!us.compare_exchange_weak(now, std::max(deadlineUs, now + 1000))) {}
        std::this_thread::yield();
    }
    uint32_t ms() const { return static_cast<uint32_t>(us.load() / 1000); }
};

// The play limit ends every song: the fade starts after a second and lasts five.
constexpr int32_t PlayLimitSeconds = 5;
constexpr uint32_t SimulatedMsAtMost = 10000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzEnvironment::start(argc, argv);
    MidiMapper::SetSettings(std::make_shared<MidiMapper::MemorySettings>(
        MidiMapper::MemorySettings{{QStringLiteral("Device"), QStringLiteral("capture:/dev/null")}}));
    UserMessage::setHandler([](const QString&) {});  // failures inside the thread are expected
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);

    SimulatedClock clock;
    TSmfPlayer player;
    TMidiOutDoneReceiver receiver(player.MidiOut.get());
    try {
        player.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;  // refused with a message: that is all a damaged file may do
    }
    player.TimeSource = &clock;
    player.PlayLimit = PlayLimitSeconds;
    player.MidiOut->CallBackWindowHandle = &receiver;
    try {
        player.OpenPort();
        player.Play();
    } catch (const Exception&) {
        return 0;
    }
    while (player.ThreadRunning() && clock.ms() < SimulatedMsAtMost) {
        QCoreApplication::processEvents();
        std::this_thread::yield();
    }
    player.Stop();
    player.MidiOut->CallBackWindowHandle = nullptr;
    return 0;
}
