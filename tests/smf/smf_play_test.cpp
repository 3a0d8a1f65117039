#include "smf/smf_play.h"
#include "smf/midi_out.h"
#include "smf_fixture.h"

#include "common/TestEnv.h"
#include "platform/MidiMapper.h"
#include "platform/UserMessage.h"

#include "platform/MidiDevice.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

using namespace smftest;

namespace {

// Simulated time: the thread's wait moves the clock to its deadline instead of waiting.
struct SimulatedClock : Timing::TimeSource {
    std::atomic<int64_t> us{4000000000LL * 1000};  // the millisecond reading is close to its wrap
    int64_t NowUs() override { return us.load(); }
    void WaitUntil(int64_t deadlineUs, Timing::WakeSignal&) override
    {
        int64_t now = us.load();
        while (deadlineUs > now && !us.compare_exchange_weak(now, deadlineUs)) {}
        // A moment of real time, so that a thread run on simulated time never hogs a core.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
};

struct Sent {
    uint32_t at;  // simulated ms since the start of playback
    int64_t us;   // the same in microseconds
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
        start_ = clock.NowUs();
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
        start_ = clock.NowUs();
        auto thread = std::make_unique<TMidiThread>(&player);
        thread->SetTempoRatio(player.TempoRatio);
        player.Playing = true;
        collect();
        return thread;
    }

    // Sets the simulated time (ms since prepare) and runs one pass.
    void tickAt(TMidiThread& thread, uint32_t ms) { tickAtUs(thread, int64_t(ms) * 1000); }
    void tickAtUs(TMidiThread& thread, int64_t us)
    {
        clock.us = start_ + us;
        thread.Tick();
        collect();
    }
    // Runs passes as the thread does, each at the deadline the one before it set, until
    // the song has ended or untilUs (since prepare) has passed.
    void runByDeadlines(TMidiThread& thread, int64_t untilUs)
    {
        while (player.Playing && clock.us - start_ <= untilUs) {
            thread.Tick();
            collect();
            clock.us = std::max(clock.us.load(), thread.WakeDeadlineUs());
        }
    }
    int64_t sinceStartUs(int64_t clockUs) const { return clockUs - start_; }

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
            const int64_t us = clock.NowUs() - start_;
            sent.push_back({uint32_t(us / 1000), us, message});
        }
    }

    // Simulated time (ms, or us) of the first message equal to bytes, or -1.
    int64_t timeOf(const QByteArray& message) const
    {
        for (const Sent& s : sent)
            if (s.bytes == message)
                return s.at;
        return -1;
    }
    int64_t usOf(const QByteArray& message) const
    {
        for (const Sent& s : sent)
            if (s.bytes == message)
                return s.us;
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
    int64_t start_ = 0;
};

// Each controller in turn with value 0, on all 16 channels.
QByteArray onEveryChannel(std::initializer_list<int> controllers)
{
    QByteArray out;
    for (int c = 0; c < 16; ++c) {
        for (int controller : controllers)
            out += bytes({0xB0 + c, controller, 0});
    }
    return out;
}

// Sustain off and all notes off: the notes end with their release.
QByteArray releaseAllNotes()
{
    return onEveryChannel({64, 123});
}

// Sustain off, all sound off and all notes off: silence at once.
QByteArray allSoundOff()
{
    return onEveryChannel({64, 120, 123});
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
        int tick;  // of the note
        uint32_t dueMs;
    } cases[] = {
        {"125 BPM, division 96", tempoEvent(0, 480000), 96, 200, 1000},
        {"no tempo plays at 120", {}, 96, 96, 500},
        {"a first tempo below 30 at tick 0 still applies", tempoEvent(0, 2500000), 96, 96, 2500},
        {"07 A1 21 plays at 119", tempoEvent(0, 500001), 119, 119, 505},  // 504.2 ms per beat
        // Time code plays at its frame rate, whatever the tempo says.
        {"25 frames of 40 ticks a second", tempoEvent(0, 240000), 0xE728, 1500, 1500},
        {"30 frames of 4 ticks", {}, 0xE204, 60, 500},
        {"29 frames (29.97) of 80 ticks", {}, 0xE350, 2398, 1001},  // 1000.17 ms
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

// A tempo change takes over at its own tick, at the time that tick was due: the pass that
// performs it late does not move the rest of the song.
TEST(SmfPlayTiming, TempoChangeIsAnchoredAtItsTick)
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
    rig.tickAt(*thread, 1002);  // tick 200, due at 1000 ms: the tempo change is performed late
    EXPECT_EQ(thread->MsPerTick, 2.5L);
    EXPECT_EQ(thread->Delay, -500);
    EXPECT_EQ(rig.player.CurrentTempo.load(), 250);
    rig.tickAt(*thread, 1499);
    EXPECT_EQ(rig.count(bytes({0x90, 0x3C, 0x40})), 0);
    rig.tickAt(*thread, 1500);
    EXPECT_EQ(rig.count(bytes({0x90, 0x3C, 0x40})), 1);
    EXPECT_FALSE(rig.player.Playing);  // the note was the last event
}

// Regression: a late pass at a tempo change (a stall of the scheduler), or a tempo event on
// every beat performed by passes that come on their own schedule, used to shift every later
// event by the lateness of those passes, and the song drifted. Now every event falls due at
// its time in the tempo map, to the microsecond: it goes out at the first pass from then on.
TEST(SmfPlayTiming, EventsFollowTheTempoMapWhateverThePasses)
{
    struct Note {
        int tick;
        int64_t dueUs;
    };
    struct Case {
        const char* name;
        int division;
        QByteArray events;  // tempo events; notes are added at the ticks below
        std::vector<Note> notes;
        int64_t stepUs;                  // passes every stepUs, or at the thread's deadlines (0)
        int64_t stallFromUs, stallToUs;  // no pass in between
    };
    // 250 BPM, and 125 BPM from tick 96 (240 ms).
    const QByteArray slowDown = tempoEvent(0, 240000) + varLen(96) + tempoEvent(0, 480000).mid(1);
    // A tempo event on every beat of 480 ticks, alternating 133 and 97 BPM, for 60 beats.
    QByteArray everyBeat;
    std::vector<Note> beatNotes;
    long double us = 0;
    for (int beat = 0; beat < 60; ++beat) {
        const uint32_t usPerQuarter = beat % 2 ? 60000000 / 97 : 60000000 / 133;
        everyBeat += varLen(beat == 0 ? 0 : 480) + tempoEvent(0, usPerQuarter).mid(1);
        const int bpm = 60000000 / int(usPerQuarter);
        if (beat % 10 == 9)
            beatNotes.push_back({beat * 480 + 240, int64_t(std::ceil(us + 240 * 60000000.0L / bpm / 480))});
        us += 60000000.0L / bpm;
    }
    const Case cases[] = {
        {"100 ms stall just before a change from 250 to 125 BPM",
         96,
         slowDown,
         {{100, 260000}, {150, 510000}, {200, 760000}},
         0,
         230000,
         340000},
        {"a tempo event on every beat, passes every 5 ms", 480, everyBeat, beatNotes, 5000, 0, 0},
        {"a tempo event on every beat, passes at the deadlines", 480, everyBeat, beatNotes, 0, 5000000, 5100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        QByteArray notes;
        int last = 0;
        for (size_t i = 0; i < c.notes.size(); ++i) {
            notes += varLen(uint32_t(c.notes[i].tick - last)) + bytes({0x91, 0x30 + int(i), 0x40});
            last = c.notes[i].tick;
        }
        rig.load(file(c.division, {track(c.events), track(notes)}));
        rig.player.SyncOut = false;
        auto thread = rig.prepare();
        if (c.stepUs) {
            for (int64_t t = 0; t <= 60000000 && rig.player.Playing; t += c.stepUs)
                rig.tickAtUs(*thread, t);
        } else {
            rig.runByDeadlines(*thread, c.stallFromUs);
            rig.tickAtUs(*thread, c.stallToUs);
            rig.runByDeadlines(*thread, 600000000);
        }
        for (size_t i = 0; i < c.notes.size(); ++i) {
            // The first pass at or after the note's time in the tempo map.
            int64_t firstPass = std::max(c.notes[i].dueUs, c.stallToUs);
            if (c.stepUs)
                firstPass = (firstPass + c.stepUs - 1) / c.stepUs * c.stepUs;
            EXPECT_NEAR(rig.usOf(bytes({0x91, 0x30 + int(i), 0x40})), firstPass, 1)
                << "note at tick " << c.notes[i].tick;
        }
    }
}

// Between two passes the thread sleeps until the next thing that falls due, and never
// longer than one period.
TEST(SmfPlayTiming, TheNextPassIsDueAtTheNextThingDue)
{
    struct Case {
        const char* name;
        int division;
        bool syncOut;
        uint8_t period;
        bool fade;  // fade out after the first pass
        std::vector<int64_t> passesUs;
        int64_t deadlineUs;
    } cases[] = {
        // Notes at ticks 1 and 1000; at 120 BPM a tick lasts 5208.3 us at division 96 and
        // 1041.7 us at division 480.
        {"the next event, sooner than a period", 96, false, 5, false, {1000}, 5209},
        {"a period from now when nothing is due sooner", 96, false, 5, false, {1000, 5209}, 10209},
        {"the next Timing Clock (tick 20 at division 480)", 480, true, 50, false, {0, 1042}, 20834},
        {"the next fade step", 96, false, 255, true, {1000, 5209}, 100000},
        {"the next whole second of playback", 96, false, 255, false, {990000}, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.load(file(c.division, {track(bytes({0x01, 0x90, 0x3C, 0x40, 0x87, 0x67, 0x90, 0x3D, 0x40}))}));
        rig.player.SyncOut = c.syncOut;
        rig.player.TimerPeriod = c.period;
        auto thread = rig.prepare();
        for (int64_t us : c.passesUs) {
            rig.tickAtUs(*thread, us);
            if (c.fade)
                thread->StartFadeOut();
        }
        EXPECT_EQ(rig.sinceStartUs(thread->WakeDeadlineUs()), c.deadlineUs);
    }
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

// The fade follows the time: a pass that comes late (a stall of the scheduler) takes the
// steps that have passed at once, so the fade still ends on time. Every channel fades: from
// the song's volume where it set one, from 100 (the General MIDI default) where it did not;
// a channel that the song silenced gets no steps.
TEST(SmfPlayFade, PlayLimitFadesEveryChannelAndEndsTheSong)
{
    struct Case {
        const char* name;
        uint32_t stallFrom, stallTo;  // ms without a pass
        int firstLevel;               // sent at firstLevelAt
        uint32_t firstLevelAt;
        int levelAfterStall;  // sent at stallTo (0: none expected there)
    } cases[] = {
        {"passes every 10 ms", 0, 0, 98, 41100, 0},
        {"a stall in the middle of the fade", 42050, 43000, 98, 41100, 60},
        {"a stall across the start of the fade", 40500, 41700, 86, 41700, 86},
    };
    // The volume each channel fades from: 100 on channel 0 and 80 on channel 2, 0 on
    // channel 5, none set on the others.
    int base[16];
    std::fill(std::begin(base), std::end(base), 100);
    base[2] = 80;
    base[5] = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        // The song would last far beyond the limit.
        rig.load(
            file(96, {track(bytes({0x00, 0xB0, 0x07, 100,  0x00, 0xB2, 0x07, 80,   0x00, 0xB5, 0x07, 0,    0x00, 0x91,
                                   0x3C, 0x40, 0x00, 0xFF, 0x01, 0x01, 'x',  0x8F, 0xFF, 0x7F, 0x80, 0x3C, 0x00}))}));
        rig.player.PlayLimit = 45;
        rig.player.SyncOut = false;
        auto thread = rig.prepare();
        for (uint32_t t = 0; t <= 60000 && rig.player.Playing; t += 10) {
            if (t > c.stallFrom && t < c.stallTo)
                continue;
            rig.tickAt(*thread, t);
        }

        // The fade starts at 41 s; its steps fall on the 100-ms boundaries after that.
        EXPECT_EQ(rig.timeOf(bytes({0xB0, 0x07, c.firstLevel})), int64_t(c.firstLevelAt));
        if (c.levelAfterStall) {
            EXPECT_EQ(rig.timeOf(bytes({0xB0, 0x07, c.levelAfterStall})), int64_t(c.stallTo));
        }
        EXPECT_FALSE(rig.player.Playing);
        std::vector<QByteArray> fade;
        for (const Sent& s : rig.sent)
            if (s.at >= 41000)
                fade.push_back(s.bytes);
        // A step for the 15 channels with a volume, levels falling by 2 (all 49 of them
        // without a stall), then the 50th step ends the song: silence at once, and no MIDI
        // Stop where no Start went out.
        const size_t perStep = 15, silencing = 48;
        ASSERT_GE(fade.size(), silencing);
        const size_t steps = (fade.size() - silencing) / perStep;
        ASSERT_EQ(fade.size(), steps * perStep + silencing);
        if (!c.stallTo) {
            EXPECT_EQ(steps, 49u);
        }
        int previous = 100;
        for (size_t i = 0; i < steps; ++i) {
            const int level = uint8_t(fade[perStep * i][2]);
            QByteArray step;
            for (int channel = 0; channel < 16; ++channel)
                if (base[channel] > 0)
                    step += bytes({0xB0 + channel, 0x07, base[channel] * level / 100});
            EXPECT_EQ(joined(fade, perStep * i, perStep), step);
            EXPECT_TRUE(level < previous && level % 2 == 0) << level << " after " << previous;
            previous = level;
        }
        EXPECT_EQ(previous, 2);
        EXPECT_EQ(joined(fade, perStep * steps, silencing), allSoundOff());
        EXPECT_EQ(rig.sent.back().at, 46000u);
    }
}

TEST(SmfPlayFade, FadeOutRequestsAndVolumeEventsWhileFading)
{
    PlayRig rig;
    // 125 BPM. Volume 100 at tick 0; while fading, a raise to 120 and a drop to 33.
    rig.load(file(96, {track(tempoEvent(0, 480000)
                             + bytes({0x00, 0xB0, 0x07, 100, 0x83, 0x60, 0xB0, 0x07, 120,  // tick 480 (2400 ms)
                                      0x60, 0xB0, 0x07, 33,                                // tick 576 (2880 ms)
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

    // A stop silences at once, then answers the MIDI Start.
    const size_t before = rig.sent.size();
    rig.player.Stop();
    rig.collect();
    EXPECT_EQ(joined(rig.messages(), before, 99), allSoundOff() + bytes({0xFC}));
}

// At the last event the notes end with their release (pedal included), and MIDI Stop
// answers the Start. A stop after that sends no second Stop.
TEST(SmfPlaySync, NaturalEndReleasesTheNotesAndStopsTheClock)
{
    PlayRig rig;
    rig.load(file(96, {track(bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xB0, 0x40, 0x7F, 0x60, 0x80, 0x3C, 0x00}))}));
    auto thread = rig.prepare();
    rig.runUntilEnd(*thread, 2000, 5);
    EXPECT_FALSE(rig.player.Playing);
    EXPECT_TRUE(thread->Terminated());
    const std::vector<QByteArray> m = rig.messages();
    const size_t end = 33;
    ASSERT_GE(m.size(), end);
    EXPECT_EQ(joined(m, m.size() - end, end), releaseAllNotes() + bytes({0xFC}));

    rig.player.Stop();
    rig.collect();
    EXPECT_EQ(joined(rig.messages(), m.size(), 99), allSoundOff());
    EXPECT_EQ(rig.count(bytes({0xFC})), 1);
}

// MIDI Stop goes out once for each MIDI Start, and never without one.
TEST(SmfPlaySync, MidiStopOnlyAnswersAMidiStart)
{
    struct Case {
        const char* name;
        bool syncOut;
        bool play;
        int stops;  // calls of Stop
        int midiStops;
    } cases[] = {
        {"a stop with nothing played", true, false, 1, 0},
        {"a stop of a playback without sync", false, true, 1, 0},
        {"two stops of one playback", true, true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.load(file(96, {track(bytes({0x00, 0x90, 0x3C, 0x40, 0x8F, 0x00, 0x80, 0x3C, 0x00}))}));
        rig.player.SyncOut = c.syncOut;
        std::unique_ptr<TMidiThread> thread;
        if (c.play) {
            thread = rig.prepare();
            rig.tickAt(*thread, 0);
        }
        for (int i = 0; i < c.stops; ++i)
            rig.player.Stop();
        rig.collect();
        EXPECT_EQ(rig.count(bytes({0xFA})), c.midiStops);
        EXPECT_EQ(rig.count(bytes({0xFC})), c.midiStops);
    }
}

// Without a whole tick per clock, or without beats (time code), a song plays without
// Timing Clock.
TEST(SmfPlaySync, SongsWithoutClock)
{
    struct Case {
        const char* name;
        int division;
        int tick;  // of the note-off, due at 1000 ms
    } cases[] = {
        {"division 12", 12, 24},
        {"time code: 25 frames of 40 ticks", 0xE728, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.load(file(c.division,
                      {track(bytes({0x00, 0x90, 0x3C, 0x40}) + varLen(uint32_t(c.tick)) + bytes({0x80, 0x3C, 0x00}))}));
        auto thread = rig.prepare();
        rig.runUntilEnd(*thread, 2000, 5);
        EXPECT_EQ(thread->TicksPerClock, 0);
        EXPECT_EQ(rig.count(bytes({0xFA})), 1);
        EXPECT_EQ(rig.count(bytes({0xF8})), 0);
        EXPECT_EQ(rig.timeOf(bytes({0x80, 0x3C, 0x00})), 1000);
    }
}

TEST(SmfPlayEvents, FiltersAndVolumeRecording)
{
    PlayRig rig;
    rig.load(file(96, {track(bytes({0x00, 0xB3, 0x07, 90,   0x00, 0xB3, 0x0A, 10,   0x00, 0xE3, 0x00,
                                    0x40, 0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x00, 0x93, 0x3C, 0x40}))}));
    rig.player.ControlEnabled = false;
    rig.player.PitchBendEnabled = false;
    rig.player.SysExEnabled = false;
    rig.player.SyncOut = false;
    auto thread = rig.prepare();
    thread->ControlEnabled = thread->PitchBendEnabled = thread->SysExEnabled = false;
    const size_t chased = rig.sent.size();
    rig.tickAt(*thread, 0);
    // Only the note goes out; the volume is still recorded for the fade.
    EXPECT_EQ(joined(rig.messages(), chased, 99), bytes({0x93, 0x3C, 0x40}) + releaseAllNotes());
    EXPECT_EQ(thread->ChannelVolume[3], 90);
}

TEST(SmfPlayEvents, PortsAndSongInformation)
{
    PlayRig rig;
    // A note on port 1 (not open) is not heard; text and time signature reach the player.
    rig.load(file(96, {track(bytes({0x00, 0xFF, 0x21, 0x01, 0x01, 0x00, 0x90, 0x3C, 0x40})),
                       track(bytes({0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, 0x00, 0xFF, 0x05, 0x02,
                                    'l',  'a',  0x00, 0xFF, 0x05, 0x02, 'l',  'i',  0x00, 0x91, 0x3D, 0x40}))}));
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
    // 125 BPM. Program 5 at tick 0, program 6, a note and volume 40 on channel 1 at tick
    // 100, a note at tick 200.
    rig.load(file(96, {track(tempoEvent(0, 480000)
                             + bytes({0x00, 0xC0, 0x05, 0x00, 0x90, 0x30, 0x40, 0x64, 0xC0, 0x06, 0x00,
                                      0x90, 0x31, 0x40, 0x00, 0xB1, 0x07, 40,   0x64, 0x90, 0x32, 0x40}))}));
    rig.player.SyncOut = false;
    rig.player.Position = 150;
    auto thread = rig.prepare();
    // Programs and the volume chased, notes not; the tempo at tick 0 applies.
    EXPECT_EQ(rig.messages(),
              (std::vector<QByteArray>{bytes({0xC0, 0x05}), bytes({0xC0, 0x06}), bytes({0xB1, 0x07, 40})}));
    EXPECT_EQ(thread->MsPerTick, 5.0L);
    // A fade starts from the chased volume, and from 100 where the song set none.
    EXPECT_EQ(thread->ChannelVolume[1], 40);
    EXPECT_EQ(thread->ChannelVolume[0], 100);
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
    // At the last event the notes are released and MIDI Stop answers the Start; once they
    // have rung out (at once on a device that cannot tell) the thread silences the port.
    const std::vector<QByteArray> m = rig.messages();
    const size_t end = 32 + 1 + 48;
    ASSERT_GE(m.size(), end);
    EXPECT_EQ(joined(m, m.size() - end, end), releaseAllNotes() + bytes({0xFC}) + allSoundOff());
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
    ASSERT_GE(m.size(), 49u);
    EXPECT_EQ(joined(m, m.size() - 49, 49), allSoundOff() + bytes({0xFC}));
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

// A song that ends by itself lets the synthesizer's last notes ring out before its thread
// ends (the audio would otherwise stop at the last event); a stop silences at once. The
// synthesizer renders into a file here, in real time.
TEST(SmfPlayThread, LastNotesRingOutAfterTheSongEndsByItselfNotAfterAStop)
{
    MidiMapper::SetSettings(std::make_shared<MidiMapper::MemorySettings>(
        MidiMapper::MemorySettings{{QStringLiteral("Device"), QStringLiteral("synth")},
                                   {QStringLiteral("AudioDriver"), QStringLiteral("file")},
                                   {QStringLiteral("AudioFile"), TestEnv::tempDir() + QStringLiteral("/ring.wav")}}));
    // Piano: C4 for half a beat, then the end of the song.
    QByteArray smf = file(96, {track(bytes({0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x64, 0x30, 0x80, 0x3C, 0x00}))});
    const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 10000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped at the end" : "left to end");
        TSmfPlayer player;
        QBuffer buffer(&smf);
        buffer.open(QIODevice::ReadOnly);
        player.LoadFromStream(buffer);
        player.OpenPort();
        player.Play();
        waitFor([&] { return !player.Playing; });
        ASSERT_FALSE(player.Playing);
        if (stop) {
            player.Stop();
            EXPECT_TRUE(player.MidiOut->Sounding());  // cut off while the note was still ringing
        } else {
            EXPECT_TRUE(player.ThreadRunning());
            waitFor([&] { return !player.ThreadRunning(); });
            EXPECT_FALSE(player.MidiOut->Sounding());
        }
        EXPECT_FALSE(player.ThreadRunning());
    }
    MidiMapper::SetSettings(nullptr);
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
    const std::vector<QByteArray> m = rig.messages();
    EXPECT_EQ(joined(m, m.size() - 49, 49), allSoundOff() + bytes({0xFC}));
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

    // A tempo written from outside takes effect at the next pass, from the position
    // reached: tick 100.2 at 501 ms, so tick 200 falls due 99.8 ticks of 2.5 ms later.
    rig.tickAt(*thread, 500);  // tick 100
    rig.player.ChangeTempo(250);
    rig.tickAt(*thread, 501);
    EXPECT_EQ(thread->Tempo, 250);
    EXPECT_EQ(thread->MsPerTick, 2.5L);
    rig.tickAt(*thread, 750);
    EXPECT_EQ(rig.count(bytes({0x90, 0x3E, 0x40})), 0);
    rig.tickAt(*thread, 751);
    EXPECT_EQ(rig.count(bytes({0x90, 0x3E, 0x40})), 1);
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

TEST(SmfPlayEvents, EventsSendTheirBytes)
{
    PlayRig rig;
    TMidiOutDoneReceiver receiver(rig.player.MidiOut.get());
    rig.player.MidiOut->CallBackWindowHandle = &receiver;
    rig.player.MidiOut->Close(0);
    rig.player.OpenPort();                                   // the callback object is taken when the port opens
    rig.load(file(96, {track(bytes({0x00, 0xE3, 0x00, 0x40,  // bend centre
                                    0x00, 0xD2, 0x33,        // pressure
                                    0x00, 0xA1, 0x3C, 0x22,  // key pressure
                                    0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // GM on
                                    0x00, 0xF7, 0x02, 0x43, 0xF7}))}));              // escape form
    for (int i = 0; i < rig.player.Song->Tracks(0)->Count(); ++i)
        EXPECT_TRUE(rig.player.Song->Tracks(0)->Events(i)->Send()) << i;
    rig.collect();
    EXPECT_EQ(rig.messages(),
              (std::vector<QByteArray>{bytes({0xE3, 0x00, 0x40}), bytes({0xD2, 0x33}), bytes({0xA1, 0x3C, 0x22}),
                                       bytes({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), bytes({0x43, 0xF7})}));
    rig.player.MidiOut->CallBackWindowHandle = nullptr;
}

// A pass that has many system-exclusive messages due at once takes a while (each waits for
// its done notice): a stop ends it between two events instead of waiting for the rest.
TEST(SmfPlayThread, StopEndsALongPassBetweenEvents)
{
    PlayRig rig;
    TMidiOutDoneReceiver receiver(rig.player.MidiOut.get());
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
