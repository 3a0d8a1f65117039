#include "smf/smf_play.h"
#include "smf/midi_out.h"
#include "smf_fixture.h"

#include "platform/MidiMapper.h"
#include "platform/UserMessage.h"
#include "common/TestEnv.h"

#include "platform/MidiDevice.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace smftest;

namespace {

// Simulated time: the thread's sleep advances the clock instead of waiting.
struct SimulatedClock : Timing::TimeSource {
    std::atomic<uint32_t> ms{4000000000u};  // close to the wrap, which must not matter
    uint32_t Now() override { return ms.load(); }
    void Sleep(uint32_t period) override
    {
        ms += period;
        // A moment of real time, so that a thread run on simulated time never hogs a core.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
};

struct Sent {
    uint32_t at;  // simulated ms since the start of playback
    QByteArray bytes;
};

// A player on the capture device and simulated time. Messages are read back from the
// capture file after each pass and stamped with the simulated time of that pass.
class PlayRig {
public:
    PlayRig()
    {
        static int rigs = 0;
        capturePath_ = TestEnv::tempDir() + QStringLiteral("/capture%1.txt").arg(++rigs);
        MidiMapper::SetSettings(std::make_shared<MidiMapper::MemorySettings>(
            MidiMapper::MemorySettings{{QStringLiteral("Device"), QStringLiteral("capture:") + capturePath_}}));
        player.TimeSource = &clock;
        player.OpenPort();
        start_ = clock.Now();
    }
    ~PlayRig() { MidiMapper::SetSettings(nullptr); }

    void load(const QByteArray& smf)
    {
        QByteArray copy = smf;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        player.LoadFromStream(buffer);
    }

    // The thread as Play prepares it, but owned by the test, which runs its passes.
    std::unique_ptr<TMidiThread> prepare()
    {
        start_ = clock.Now();
        auto thread = std::make_unique<TMidiThread>(&player, false);
        thread->SetTempoRatio(player.TempoRatio);
        player.Playing = true;
        collect();
        return thread;
    }

    // Sets the simulated time (ms since prepare) and runs one pass.
    void tickAt(TMidiThread& thread, uint32_t ms)
    {
        clock.ms = start_ + ms;
        thread.Tick();
        collect();
    }

    // Passes every stepMs until the song has ended or limitMs has passed.
    void runUntilEnd(TMidiThread& thread, uint32_t limitMs, uint32_t stepMs = 1)
    {
        for (uint32_t t = 0; t <= limitMs && player.Playing; t += stepMs)
            tickAt(thread, t);
    }

    // Reads what the device received since the last call.
    void collect()
    {
        QFile file(capturePath_);
        if (!file.open(QIODevice::ReadOnly))
            return;
        file.seek(offset_);
        const QByteArray text = file.readAll();
        offset_ += text.size();
        for (const QByteArray& line : text.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 2)
                continue;
            QByteArray message;
            for (int i = 1; i < fields.size(); ++i)
                message.append(char(fields[i].toInt(nullptr, 16)));
            sent.push_back({clock.Now() - start_, message});
        }
    }

    // Simulated time of the first message equal to bytes, or -1.
    int64_t timeOf(const QByteArray& message) const
    {
        for (const Sent& s : sent)
            if (s.bytes == message)
                return s.at;
        return -1;
    }
    int count(const QByteArray& message) const
    {
        int n = 0;
        for (const Sent& s : sent)
            n += s.bytes == message;
        return n;
    }
    std::vector<QByteArray> messages() const
    {
        std::vector<QByteArray> out;
        for (const Sent& s : sent)
            out.push_back(s.bytes);
        return out;
    }

    SimulatedClock clock;
    TSmfPlayer player;
    std::vector<Sent> sent;

private:
    QString capturePath_;
    qint64 offset_ = 0;
    uint32_t start_ = 0;
};

QByteArray allNotesOff()
{
    QByteArray out;
    for (int c = 0; c < 16; ++c)
        out += bytes({0xB0 + c, 123, 0});
    return out;
}

QByteArray joined(const std::vector<QByteArray>& messages, size_t from, size_t count)
{
    QByteArray out;
    for (size_t i = from; i < from + count && i < messages.size(); ++i)
        out += messages[i];
    return out;
}

}  // namespace

TEST(SmfPlayTiming, EventsFallDueByTempoAndDivision)
{
    struct Case {
        const char* name;
        QByteArray tempo;  // tempo event at tick 0 (empty: none)
        int division;
        int tick;          // of the note
        uint32_t dueMs;
    } cases[] = {
        {"125 BPM, division 96", tempoEvent(0, 480000), 96, 200, 1000},
        {"no tempo plays at 120", {}, 96, 96, 500},
        {"a first tempo below 30 at tick 0 still applies", tempoEvent(0, 2500000), 96, 96, 2500},
        {"07 A1 21 plays at 119", tempoEvent(0, 500001), 119, 119, 505},  // 504.2 ms per beat
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.load(file(c.division, {track(c.tempo + bytes({0x00, 0x90, 0x3C, 0x40, 0x81, 0x00, 0x80, 0x3C, 0x00})),
                                   track(varLen(uint32_t(c.tick)) + bytes({0x91, 0x40, 0x40}))}));
        rig.player.SyncOut = false;
        auto thread = rig.prepare();
        rig.runUntilEnd(*thread, c.dueMs + 10);
        EXPECT_EQ(rig.timeOf(bytes({0x91, 0x40, 0x40})), int64_t(c.dueMs));
    }
}

TEST(SmfPlayTiming, TempoChangeKeepsThePosition)
{
    PlayRig rig;
    // 125 BPM; at tick 200 the tempo becomes 250 BPM; a note at tick 400.
    rig.load(file(96, {track(tempoEvent(0, 480000) + bytes({0x81, 0x48}) + tempoEvent(0, 240000).mid(1)
                             + bytes({0x81, 0x48, 0x90, 0x3C, 0x40}))}));
    rig.player.SyncOut = false;
    auto thread = rig.prepare();
    EXPECT_EQ(thread->MsPerTick, 5.0L);
    rig.tickAt(*thread, 0);
    rig.tickAt(*thread, 995);
    EXPECT_EQ(thread->CurrentTick, 199);
    rig.tickAt(*thread, 1002);  // tick 200: the tempo change is performed late
    EXPECT_EQ(thread->MsPerTick, 2.5L);
    EXPECT_EQ(thread->Delay, -502);
    EXPECT_EQ(rig.player.CurrentTempo.load(), 250);
    rig.tickAt(*thread, 1501);
    EXPECT_EQ(rig.count(bytes({0x90, 0x3C, 0x40})), 0);
    rig.tickAt(*thread, 1502);
    EXPECT_EQ(rig.count(bytes({0x90, 0x3C, 0x40})), 1);
    EXPECT_FALSE(rig.player.Playing);  // the note was the last event
}

// A song that races to a late tick and then slows to a crawl has times beyond the range
// of the millisecond values: they stop at the end of the range instead of wrapping round
// to a negative song position.
TEST(SmfPlayTiming, TimesBeyondTheMillisecondRangeDoNotWrap)
{
    PlayRig rig;
    // Division 1 at 60000000 BPM; at tick 199948 the slowest tempo (20 s per tick).
    rig.load(file(1, {track(tempoEvent(0, 1) + bytes({0x00, 0x90, 0x3C, 0x40}) + varLen(199948)
                            + tempoEvent(0, 0xFFFFFF).mid(1) + bytes({0x00, 0x90, 0x3E, 0x40}))}));
    rig.player.SyncOut = false;
    auto thread = rig.prepare();
    for (uint32_t ms = 0; ms < 1000; ms += 5) {
        rig.tickAt(*thread, ms);
        ASSERT_GE(thread->Elapsed, 0) << "at " << ms << " ms";
        ASSERT_GE(thread->CurrentTick, 0) << "at " << ms << " ms";
    }
}

TEST(SmfPlayFade, PlayLimitFadesVolumedChannelsAndEndsTheSong)
{
    PlayRig rig;
    // Volume 100 on channel 0 and 80 on channel 2, none on channel 1; the song would last
    // far beyond the limit.
    rig.load(file(96, {track(bytes({0x00, 0xB0, 0x07, 100, 0x00, 0xB2, 0x07, 80, 0x00, 0x91, 0x3C, 0x40,
                                    0x00, 0xFF, 0x01, 0x01, 'x', 0x8F, 0xFF, 0x7F, 0x80, 0x3C, 0x00}))}));
    rig.player.PlayLimit = 45;
    rig.player.SyncOut = false;
    auto thread = rig.prepare();
    rig.runUntilEnd(*thread, 60000, 10);

    // The fade starts at 41 s; its first step is the next 100-ms boundary.
    EXPECT_EQ(rig.timeOf(bytes({0xB0, 0x07, 98})), 41100);
    EXPECT_FALSE(rig.player.Playing);
    std::vector<QByteArray> fade;
    for (const Sent& s : rig.sent)
        if (s.at >= 41000)
            fade.push_back(s.bytes);
    // 49 steps with two channels each, then the 50th step ends the song (no MIDI Stop).
    ASSERT_EQ(fade.size(), 49u * 2 + 16);
    for (int level = 98, i = 0; level >= 2; level -= 2, i += 2) {
        EXPECT_EQ(fade[i], bytes({0xB0, 0x07, level}));
        EXPECT_EQ(fade[i + 1], bytes({0xB2, 0x07, 80 * level / 100}));
    }
    EXPECT_EQ(joined(fade, 98, 16), allNotesOff());
    EXPECT_EQ(rig.sent.back().at, 46000u);
    EXPECT_EQ(rig.count(bytes({0xFC})), 0);
}

TEST(SmfPlayFade, FadeOutRequestsAndVolumeEventsWhileFading)
{
    PlayRig rig;
    // 125 BPM. Volume 100 at tick 0; while fading, a raise to 120 and a drop to 33.
    rig.load(file(96, {track(tempoEvent(0, 480000) + bytes({0x00, 0xB0, 0x07, 100,
                                    0x83, 0x60, 0xB0, 0x07, 120,   // tick 480 (2400 ms)
                                    0x60, 0xB0, 0x07, 33,          // tick 576 (2880 ms)
                                    0x8F, 0xFF, 0x7F, 0xB0, 0x07, 1}))}));
    rig.player.SyncOut = false;
    auto thread = rig.prepare();
    rig.tickAt(*thread, 0);
    rig.tickAt(*thread, 50);
    // A request within the first 100 ms is honoured; a second one changes nothing.
    thread->StartFadeOut();
    const int32_t step = thread->FadeStep;
    thread->StartFadeOut();
    EXPECT_TRUE(thread->IsFading());
    EXPECT_EQ(thread->FadeStep, step);
    rig.runUntilEnd(*thread, 20000, 10);

    EXPECT_EQ(rig.timeOf(bytes({0xB0, 0x07, 98})), 100);
    EXPECT_EQ(rig.count(bytes({0xB0, 0x07, 120})), 0);  // would raise the channel: dropped
    // A lower volume is sent unscaled and becomes the base: level 42 at 2900 ms.
    EXPECT_EQ(rig.timeOf(bytes({0xB0, 0x07, 33})), 2880);
    EXPECT_EQ(rig.timeOf(bytes({0xB0, 0x07, 33 * 42 / 100})), 2900);
    EXPECT_EQ(rig.sent.back().at, 5000u);
    EXPECT_FALSE(rig.player.Playing);
}

TEST(SmfPlaySync, StartClockAndStop)
{
    PlayRig rig;
    // Division 480 at 120 BPM: 20 ticks per clock, 1.0417 ms per tick.
    rig.load(file(480, {track(bytes({0x00, 0xC0, 0x05, 0x8F, 0x00, 0x90, 0x3C, 0x40}))}));
    auto thread = rig.prepare();
    // MIDI Start once before the first pass; event 0, a program change, is chased and
    // then performed by the first pass.
    EXPECT_EQ(rig.messages(), (std::vector<QByteArray>{bytes({0xC0, 0x05}), bytes({0xFA})}));
    rig.tickAt(*thread, 0);
    EXPECT_EQ(rig.count(bytes({0xC0, 0x05})), 2);
    EXPECT_EQ(rig.count(bytes({0xF8})), 0);
    rig.tickAt(*thread, 20);  // tick 19
    EXPECT_EQ(rig.count(bytes({0xF8})), 0);
    rig.tickAt(*thread, 21);  // tick 20
    EXPECT_EQ(rig.count(bytes({0xF8})), 1);
    rig.tickAt(*thread, 500);  // tick 480: still only one clock for this pass
    EXPECT_EQ(rig.count(bytes({0xF8})), 2);
    EXPECT_EQ(thread->NextClock, 60);
    EXPECT_EQ(rig.count(bytes({0xFA})), 1);

    const size_t before = rig.sent.size();
    rig.player.Stop();
    rig.collect();
    ASSERT_EQ(rig.sent.size(), before + 17);
    EXPECT_EQ(joined(rig.messages(), before, 16), allNotesOff());
    EXPECT_EQ(rig.sent.back().bytes, bytes({0xFC}));
}

TEST(SmfPlaySync, NaturalEndSilencesWithoutStop)
{
    PlayRig rig;
    rig.load(file(96, {track(bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00}))}));
    auto thread = rig.prepare();
    rig.runUntilEnd(*thread, 2000, 5);
    EXPECT_FALSE(rig.player.Playing);
    EXPECT_TRUE(thread->Terminated());
    const std::vector<QByteArray> m = rig.messages();
    ASSERT_GE(m.size(), 16u);
    EXPECT_EQ(joined(m, m.size() - 16, 16), allNotesOff());
    EXPECT_EQ(rig.count(bytes({0xFC})), 0);
}

TEST(SmfPlaySync, SmallDivisionPlaysWithoutClock)
{
    PlayRig rig;
    rig.load(file(12, {track(bytes({0x00, 0x90, 0x3C, 0x40, 0x18, 0x80, 0x3C, 0x00}))}));
    auto thread = rig.prepare();
    rig.runUntilEnd(*thread, 2000, 5);
    EXPECT_EQ(thread->TicksPerClock, 0);
    EXPECT_EQ(rig.count(bytes({0xF8})), 0);
    EXPECT_EQ(rig.timeOf(bytes({0x80, 0x3C, 0x00})), 1000);
}

TEST(SmfPlayEvents, FiltersAndVolumeRecording)
{
    PlayRig rig;
    rig.load(file(96, {track(bytes({0x00, 0xB3, 0x07, 90, 0x00, 0xB3, 0x0A, 10, 0x00, 0xE3, 0x00, 0x40,
                                    0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x00, 0x93, 0x3C, 0x40}))}));
    rig.player.ControlEnabled = false;
    rig.player.PitchBendEnabled = false;
    rig.player.SysExEnabled = false;
    rig.player.SyncOut = false;
    auto thread = rig.prepare();
    thread->ControlEnabled = thread->PitchBendEnabled = thread->SysExEnabled = false;
    const size_t chased = rig.sent.size();
    rig.tickAt(*thread, 0);
    // Only the note goes out; the volume is still recorded for the fade.
    EXPECT_EQ(joined(rig.messages(), chased, 99), bytes({0x93, 0x3C, 0x40}) + allNotesOff());
    EXPECT_EQ(thread->ChannelVolume[3], 90);
}

TEST(SmfPlayEvents, PortsAndSongInformation)
{
    PlayRig rig;
    // A note on port 1 (not open) is not heard; text and time signature reach the player.
    rig.load(file(96, {track(bytes({0x00, 0xFF, 0x21, 0x01, 0x01, 0x00, 0x90, 0x3C, 0x40})),
                       track(bytes({0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, 0x00, 0xFF, 0x05, 0x02, 'l', 'a',
                                    0x00, 0xFF, 0x05, 0x02, 'l', 'i', 0x00, 0x91, 0x3D, 0x40}))}));
    rig.player.SyncOut = false;
    auto thread = rig.prepare();
    rig.tickAt(*thread, 0);
    EXPECT_EQ(rig.count(bytes({0x90, 0x3C, 0x40})), 0);
    EXPECT_EQ(rig.count(bytes({0x91, 0x3D, 0x40})), 1);
    EXPECT_EQ(rig.player.Numerator, 6);
    EXPECT_EQ(rig.player.Denominator, 8);
    EXPECT_EQ(rig.player.SongText, QByteArray("la\r\nli\r\n"));
}

TEST(SmfPlayEvents, ResumesFromPositionWithChasedState)
{
    PlayRig rig;
    // 125 BPM. Program 5 at tick 0, program 6 and a note at tick 100, a note at tick 200.
    rig.load(file(96, {track(tempoEvent(0, 480000) + bytes({0x00, 0xC0, 0x05, 0x00, 0x90, 0x30, 0x40, 0x64, 0xC0,
                                                            0x06, 0x00, 0x90, 0x31, 0x40, 0x64, 0x90, 0x32, 0x40}))}));
    rig.player.SyncOut = false;
    rig.player.Position = 150;
    auto thread = rig.prepare();
    // Programs chased, notes not; the tempo at tick 0 applies.
    EXPECT_EQ(rig.messages(), (std::vector<QByteArray>{bytes({0xC0, 0x05}), bytes({0xC0, 0x06})}));
    EXPECT_EQ(thread->MsPerTick, 5.0L);
    rig.tickAt(*thread, 0);
    EXPECT_EQ(thread->CurrentTick, 150);
    EXPECT_EQ(rig.count(bytes({0x90, 0x32, 0x40})), 0);
    rig.tickAt(*thread, 250);
    EXPECT_EQ(rig.count(bytes({0x90, 0x32, 0x40})), 1);
    EXPECT_EQ(rig.count(bytes({0x90, 0x31, 0x40})), 0);
}

// The whole playback on its own thread, on simulated time.
TEST(SmfPlayThread, PlaysTheSongInOrderAndEnds)
{
    PlayRig rig;
    QByteArray events;
    for (int i = 0; i < 40; ++i)
        events += bytes({0x10, 0x90 + i % 3, 0x30 + i, 0x40});
    rig.load(file(96, {track(events)}));
    rig.player.Play();
    EXPECT_TRUE(rig.player.Playing);
    for (int i = 0; i < 5000 && rig.player.ThreadRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(rig.player.ThreadRunning());
    EXPECT_FALSE(rig.player.Playing);
    rig.collect();
    std::vector<QByteArray> notes;
    for (const QByteArray& m : rig.messages())
        if ((uint8_t(m[0]) & 0xF0) == 0x90)
            notes.push_back(m);
    ASSERT_EQ(notes.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(notes[i], bytes({0x90 + i % 3, 0x30 + i, 0x40}));
    // The position keeps the tick reached.
    EXPECT_EQ(rig.player.Position.load(), 640);
}

TEST(SmfPlayThread, StopEndsTheThreadBeforeSilencing)
{
    PlayRig rig;
    QByteArray events;
    for (int i = 0; i < 200; ++i)
        events += bytes({0x01, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x00});
    events += bytes({0x8F, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40});  // keeps the song going
    rig.load(file(96, {track(events)}));
    rig.player.Play();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(rig.player.ThreadRunning());
    rig.player.Stop();
    EXPECT_FALSE(rig.player.ThreadRunning());
    EXPECT_FALSE(rig.player.Playing);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rig.collect();
    const std::vector<QByteArray> m = rig.messages();
    ASSERT_GE(m.size(), 17u);
    EXPECT_EQ(joined(m, m.size() - 17, 16), allNotesOff());
    EXPECT_EQ(m.back(), bytes({0xFC}));
}

TEST(SmfPlayThread, FailureIsShownAndPlayingStays)
{
    QString shown;
    std::atomic<bool> done{false};
    UserMessage::setHandler([&](const QString& text) {
        shown = text;
        done = true;
    });
    {
        PlayRig rig;
        // A system-exclusive message with no callback object set: the port refuses it.
        rig.load(file(96, {track(bytes({0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x60, 0x90, 0x3C, 0x40}))}));
        rig.player.Play();
        for (int i = 0; i < 5000 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_FALSE(rig.player.ThreadRunning());
        EXPECT_TRUE(rig.player.Playing);
        rig.player.FadeOut();  // no thread: nothing happens
        rig.player.Stop();
        EXPECT_FALSE(rig.player.Playing);
    }
    UserMessage::setHandler(nullptr);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("エクスクルーシブを送信するときは")));
}

TEST(SmfPlayThread, PlayerCanBeDestroyedWhilePlaying)
{
    auto rig = std::make_unique<PlayRig>();
    rig->load(file(96, {track(bytes({0x00, 0x90, 0x3C, 0x40, 0x8F, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x00}))}));
    rig->player.Play();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(rig->player.ThreadRunning());
    rig.reset();  // waits for the thread; nothing may crash
    SUCCEED();
}

TEST(SmfPlayer, NothingToPlayAndPortFailures)
{
    PlayRig rig;
    rig.player.Play();  // no song loaded
    EXPECT_FALSE(rig.player.Playing);
    rig.load(file(96, {track(QByteArray())}));
    rig.player.Play();  // one empty track
    EXPECT_FALSE(rig.player.Playing);

    // Neither a file without tracks nor a division of 0 can be played.
    EXPECT_THROW(rig.load(header(0, 0, 96)), ESmfReadSMF);
    EXPECT_THROW(rig.load(file(0, {track(bytes({0x00, 0x90, 0x3C, 0x40}))})), ESmfReadSMF);

    MidiMapper::SetSettings(std::make_shared<MidiMapper::MemorySettings>(
        MidiMapper::MemorySettings{{QStringLiteral("Device"), QStringLiteral("capture:")}}));
    TSmfPlayer other;
    try {
        other.OpenPort();
        ADD_FAILURE() << "the port opened";
    } catch (const ESmfPlayer& e) {
        EXPECT_EQ(e.message(), QStringLiteral("MIDIポートが開けません。"));
    }
}

TEST(SmfPlayEvents, LoopRestartsUntilAFadeEndsIt)
{
    PlayRig rig;
    // 120 BPM, division 96: a note at tick 0 and its end at tick 96 (500 ms).
    rig.load(file(96, {track(bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00}))}));
    rig.player.Loop = true;
    auto thread = rig.prepare();
    for (uint32_t t = 0; t <= 1100; ++t)
        rig.tickAt(*thread, t);
    EXPECT_EQ(rig.count(bytes({0x90, 0x3C, 0x40})), 3);
    // The clock restarted with the song: the next one follows the current tick.
    EXPECT_LT(thread->CurrentTick, 96);
    EXPECT_EQ(thread->NextClock, (thread->CurrentTick / 4 + 1) * 4);
    EXPECT_TRUE(rig.player.Playing);

    // The end of a fade ends a looping song too.
    thread->StartFadeOut();
    rig.runUntilEnd(*thread, 7000, 5);
    EXPECT_FALSE(rig.player.Playing);
    EXPECT_LE(rig.sent.back().at, 6200u);
    EXPECT_EQ(rig.sent.back().bytes, bytes({0xBF, 123, 0}));
}

TEST(SmfPlayEvents, TempoFromOutsideAndTempoRatio)
{
    PlayRig rig;
    // 125 BPM, division 96: notes at ticks 0, 100 and 200.
    rig.load(file(96, {track(tempoEvent(0, 480000)
                             + bytes({0x00, 0x90, 0x3C, 0x40, 0x64, 0x90, 0x3D, 0x40, 0x64, 0x90, 0x3E, 0x40}))}));
    rig.player.SyncOut = false;
    auto thread = rig.prepare();
    // A ratio applies to the song's tempo; a second ratio replaces the first.
    thread->SetTempoRatio(2.0L);
    thread->SetTempoRatio(2.0L);
    EXPECT_EQ(rig.player.CurrentTempo.load(), 250);
    thread->SetTempoRatio(1.0L);
    rig.tickAt(*thread, 0);  // the tempo event at tick 0 is performed again: 125 BPM
    EXPECT_EQ(thread->Tempo, 125);

    // A tempo written from outside takes effect before the next sounding event, from the
    // position reached.
    rig.tickAt(*thread, 500);  // tick 100
    rig.player.CurrentTempo = 250;
    rig.tickAt(*thread, 501);
    EXPECT_EQ(thread->Tempo, 125);  // no event due: not applied yet
    rig.tickAt(*thread, 750);  // tick 150: still nothing due at 125 BPM
    EXPECT_EQ(rig.count(bytes({0x90, 0x3E, 0x40})), 0);
    rig.tickAt(*thread, 1000);  // tick 200: the note is due; the new tempo applies first
    EXPECT_EQ(rig.count(bytes({0x90, 0x3E, 0x40})), 1);
    EXPECT_EQ(thread->Tempo, 250);
    EXPECT_EQ(thread->MsPerTick, 2.5L);
}

TEST(SmfPlayEvents, DebugTraceLines)
{
    PlayRig rig;
    rig.load(file(96, {track(bytes({0x00, 0x90, 0x3C, 0x40, 0x82, 0x00, 0xB1, 0x07, 0x64}))}));
    rig.player.DebugTrace = true;
    rig.player.SyncOut = false;
    auto thread = rig.prepare();
    for (uint32_t t = 0; t <= 1400; t += 5)
        rig.tickAt(*thread, t);
    EXPECT_EQ(PlayTrace(), QStringLiteral("stime/etime(+delay) - event status\r\n"
                                          "    0(+   0m) - 0x90\r\n"
                                          "ElapseTime = 1\r\n"
                                          "  256(+   0m) - 0xB1\r\n"));

    // The trace keeps only its newest 4096 characters.
    rig.player.Position = 0;
    auto again = rig.prepare();
    for (int i = 0; i < 300; ++i) {
        again->EventIndex = 0;
        again->Tick();
    }
    const QString trace = PlayTrace();
    EXPECT_EQ(trace.size(), 4096);
    EXPECT_TRUE(trace.endsWith(QStringLiteral("    0(+   0m) - 0x90\r\n")));
}

namespace {

// Hands the device's done notices of system-exclusive messages to the port.
class DoneReceiver : public QObject {
public:
    explicit DoneReceiver(TMidiOut* port) : port_(port) {}
    bool event(QEvent* e) override
    {
        if (e->type() != MidiDevice::DoneEvent::eventType())
            return QObject::event(e);
        port_->LongMessageDone();
        return true;
    }

private:
    TMidiOut* port_;
};

}  // namespace

TEST(SmfPlayEvents, EventsSendTheirBytes)
{
    PlayRig rig;
    DoneReceiver receiver(rig.player.MidiOut.get());
    rig.player.MidiOut->CallBackWindowHandle = &receiver;
    rig.player.MidiOut->Close(0);
    rig.player.OpenPort();  // the callback object is taken when the port opens
    rig.load(file(96, {track(bytes({0x00, 0xE3, 0x00, 0x40,                         // bend centre
                                    0x00, 0xD2, 0x33,                               // pressure
                                    0x00, 0xA1, 0x3C, 0x22,                         // key pressure
                                    0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // GM on
                                    0x00, 0xF7, 0x02, 0x43, 0xF7}))}));              // escape form
    for (int i = 0; i < rig.player.Song->Tracks(0)->Count(); ++i)
        EXPECT_TRUE(rig.player.Song->Tracks(0)->Events(i)->Send()) << i;
    rig.collect();
    EXPECT_EQ(rig.messages(), (std::vector<QByteArray>{bytes({0xE3, 0x00, 0x40}), bytes({0xD2, 0x33}),
                                                       bytes({0xA1, 0x3C, 0x22}),
                                                       bytes({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),
                                                       bytes({0x43, 0xF7})}));
    rig.player.MidiOut->CallBackWindowHandle = nullptr;
}

// A pass that has many system-exclusive messages due at once takes a while (each waits for
// its done notice): a stop ends it between two events instead of waiting for the rest.
TEST(SmfPlayThread, StopEndsALongPassBetweenEvents)
{
    PlayRig rig;
    DoneReceiver receiver(rig.player.MidiOut.get());
    rig.player.MidiOut->CallBackWindowHandle = &receiver;
    rig.player.MidiOut->Close(0);
    rig.player.OpenPort();
    const QByteArray sysex = bytes({0xF0, 0x01, 0xF7});
    const int count = 5000;
    QByteArray events;
    for (int i = 0; i < count; ++i)
        events += bytes({0x00, 0xF0, 0x02, 0x01, 0xF7});
    rig.load(file(96, {track(events)}));
    rig.player.SyncOut = false;
    rig.player.Play();
    for (int i = 0; i < 5000 && rig.count(sysex) == 0; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rig.collect();
    }
    ASSERT_GT(rig.count(sysex), 0);
    rig.player.Stop();
    EXPECT_FALSE(rig.player.ThreadRunning());
    rig.collect();
    EXPECT_LT(rig.count(sysex), count);
    rig.player.MidiOut->CallBackWindowHandle = nullptr;
}
