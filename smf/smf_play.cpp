#include "smf/smf_play.h"

#include "platform/Logging.h"
#include "platform/UserMessage.h"
#include "smf/midi_out.h"
#include "smf/smf_sounds.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

const char PortFailed[] = QT_TRANSLATE_NOOP("TSmfPlayer", "MIDIポートが開けません。");
constexpr long double FallbackMsPerTick = 5.2L;
constexpr int PlayTraceLimit = 4096;
constexpr int64_t FadeStepUs = 100'000;
// The volume of a channel that the song has not set: the fade starts from there.
constexpr uint8_t GeneralMidiVolume = 100;
constexpr int64_t SecondUs = 1'000'000;
// How long a song that ended by itself lets the synthesizer's last notes ring out at most,
// and how often it looks whether they have.
constexpr int64_t RingOutUs = 2'000'000;
constexpr int64_t RingOutPollUs = 10'000;
// A pass that has performed events for this long without waiting pauses for a moment: a
// real-time thread that runs too long without blocking may be killed by the system
// (RLIMIT_RTTIME, which RealtimeKit demands), and a normal one starves the others.
constexpr int64_t LongPassUs = 50'000;

// PlayTrace is shared by every player's thread; the lock keeps concurrent appends whole.
std::mutex traceMutex;
QString playTrace;

void resetTrace(const QString& text)
{
    std::lock_guard lock(traceMutex);
    playTrace = text;
}

void appendTrace(const QString& text)
{
    std::lock_guard lock(traceMutex);
    playTrace += text;
    if (playTrace.size() > PlayTraceLimit)
        playTrace = playTrace.right(PlayTraceLimit);
}

// The lines end in CR LF as the debugger shows them; the log adds its own line end.
void debugOutput(const char* text)
{
    if (lcPlaybackTrace().isDebugEnabled())
        qCDebug(lcPlaybackTrace, "%s", QByteArray(text).trimmed().constData());
}

// Whole part (toward zero) of a value, kept within the 32-bit range so that an absurd
// tempo or division cannot make the conversion undefined. Sums of times go through it as
// well: a file that slows to a crawl at a late tick must not overflow them and wrap the
// song position round to a negative tick.
int32_t wholePart(long double value)
{
    if (!(value == value))  // NaN
        return 0;
    if (value >= 2147483647.0L)
        return INT32_MAX;
    if (value <= -2147483648.0L)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The first clock tick after tick, on the grid of ticksPerClock (above 0).
int32_t nextClockAfter(int32_t tick, int32_t ticksPerClock)
{
    return wholePart(static_cast<long double>(tick / ticksPerClock) * ticksPerClock + ticksPerClock);
}

// A microsecond time from the tempo map as a clock reading: rounded up, so that whatever
// falls due at that time is due when the clock reads it; kept within range.
int64_t ceilUs(long double us)
{
    if (!(us == us))
        return 0;
    if (us >= 9.0e18L)
        return INT64_MAX / 2;
    if (us <= -9.0e18L)
        return INT64_MIN / 2;
    return static_cast<int64_t>(std::ceil(us));
}

// The length of a tick: a song with a time-code division plays at its frame rate, which no
// tempo changes; any other at the tempo over its ticks per quarter note.
long double msPerTick(long double effectiveTempo, const TSmfSong& song)
{
    long double ms = 0;
    if (song.TimeCodeDivision()) {
        if (const long double ticksPerSecond = song.TicksPerSecond(); ticksPerSecond > 0)
            ms = 1000.0L / ticksPerSecond;
    } else if (effectiveTempo > 0 && song.Division > 0) {
        ms = 60000.0L / effectiveTempo / song.Division;
    }
    return ms > 0 ? ms : FallbackMsPerTick;
}

// Ticks per Timing Clock (24 to the quarter note); 0 for no clock: a division below 24, or
// time code, which has no beat to follow.
int32_t ticksPerClock(const TSmfSong& song)
{
    return song.TimeCodeDivision() ? 0 : static_cast<int32_t>(song.Division / 24);
}

// What the timing thread tells events apart by: the status byte, from which the reader made
// each event's class (CreateEvent), so that no pass needs to ask the objects themselves.
bool isNote(const TSmfEvent& event)
{
    return event.Status >= 0x80 && event.Status < 0xA0;
}

bool isControlChange(const TSmfEvent& event)
{
    return (event.Status & 0xF0) == 0xB0;
}

bool isPitchBend(const TSmfEvent& event)
{
    return (event.Status & 0xF0) == 0xE0;
}

bool isSysEx(const TSmfEvent& event)
{
    return event.Status == 0xF0 || event.Status == 0xF7;
}

// A meta event, or one of the system statuses that files do not hold, read the same way.
bool isMetaClass(const TSmfEvent& event)
{
    return event.Status >= 0xF0 && !isSysEx(event);
}

const TSmfControlChange* asControlChange(const TSmfEvent* event)
{
    return isControlChange(*event) ? static_cast<const TSmfControlChange*>(event) : nullptr;
}

const TSmfMeta* asTempo(const TSmfEvent* event)
{
    if (event->Status != 0xFF)
        return nullptr;
    const auto* meta = static_cast<const TSmfMeta*>(event);
    return meta->IsMeta(0x51) ? meta : nullptr;
}

}  // namespace

QString PlayTrace()
{
    std::lock_guard lock(traceMutex);
    return playTrace;
}

// ---------------------------------------------------------------------------------------
// TSmfPlayer

TSmfPlayer::TSmfPlayer() = default;

TSmfPlayer::~TSmfPlayer()
{
    endThread();
}

void TSmfPlayer::SetWaitPump(const EventPump& pump)
{
    waitPump_ = pump;
    MidiOut->WaitPump = pump;
}

void TSmfPlayer::OpenPort()
{
    if (!MidiOut->OpenDefault(-1))
        throw ESmfPlayer(QCoreApplication::translate("TSmfPlayer", PortFailed));
}

void TSmfPlayer::LoadFromStream(QIODevice& stream)
{
    Song->LoadFromStream(stream);
    Song->MergeTracks();
}

void TSmfPlayer::Play()
{
    if (Playing.load() || Song->Count() == 0 || Song->Tracks(0)->Count() == 0)
        return;
    // The thread of a song that has just ended may still be finishing its last pass, or
    // letting the last notes ring out.
    endThread();
    // A synthesizer loads what the song's selections choose now, before the first event
    // is chased or due: loading during playback would hold up the notes behind it.
    MidiOut->PrepareSounds(
        SongSoundSelections(*Song->Tracks(0), MidiOut->DefaultPort.load(), ControlEnabled, SysExEnabled, Loop ? 2 : 1),
        MidiOut->DefaultPort.load());
    fadeRequested_.store(false);
    stopRequested_.store(false);
    // The thread asks for its time-critical priority itself, before it takes its start time.
    thread_ = std::make_unique<TMidiThread>(this);
    thread_->SysExEnabled = SysExEnabled;
    thread_->ControlEnabled = ControlEnabled;
    thread_->PitchBendEnabled = PitchBendEnabled;
    thread_->SetTempoRatio(TempoRatio);
    Playing.store(true);
    threadRunning_.store(true);
    thread_->Start();
}

void TSmfPlayer::Stop()
{
    Playing.store(false);
    // The thread ends before the port is silenced, so that no event it performs after
    // the all-notes-off can leave a note sounding.
    endThread();
    MidiOut->AllSoundOff();
    sendMidiStop();
}

void TSmfPlayer::sendMidiStart()
{
    if (MidiOut->SendData(0xFA, 0, 0))
        midiStarted_.store(true);
}

void TSmfPlayer::sendMidiStop()
{
    if (midiStarted_.exchange(false))
        MidiOut->SendData(0xFC, 0, 0);
}

void TSmfPlayer::FadeOut()
{
    if (Playing.load() && ThreadRunning()) {
        fadeRequested_.store(true);
        wake_.Wake();
    }
}

void TSmfPlayer::ChangeTempo(int32_t bpm)
{
    CurrentTempo.store(bpm);
    if (ThreadRunning())
        wake_.Wake();
}

void TSmfPlayer::endThread()
{
    if (!thread_)
        return;
    stopRequested_.store(true);
    MidiOut->DoneWaitCancelled.store(true);
    wake_.Wake();
    // A pass may be waiting for a system-exclusive message's done notice, which arrives as
    // an event of the thread that receives the notices: the pump keeps it flowing.
    while (threadRunning_.load()) {
        Pump(waitPump_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.reset();  // joins the thread, which has left its last pass
    MidiOut->DoneWaitCancelled.store(false);
}

// ---------------------------------------------------------------------------------------
// TMidiThread

TMidiThread::TMidiThread(TSmfPlayer* player)
    : TThread(true, false),
      Player(player),
      Song(player->Song.get()),
      Track(player->Song->Tracks(0)),
      clock_(player->TimeSource ? player->TimeSource : &Timing::SystemTimeSource())
{
    // Before the thread starts, so that it runs its first pass with this priority.
    SetPriority(TThread::Priority::TimeCritical);
    if (Player->Tempo < 30)  // no tempo event, or one too slow to be meant
        Player->Tempo = 120;
    Tempo = Player->Tempo;
    BaseTempo = Player->Tempo;
    TempoRatio = 1.0L;
    Player->CurrentTempo.store(wholePart(Tempo * 1.0L));
    MsPerTick = msPerTick(Player->Tempo, *Song);
    usPerTick_ = MsPerTick * 1000;
    startUs_ = nowUs();
    positionDueUs_ = startUs_;
    Delay = 0;
    Period = Player->TimerPeriod > 0 ? Player->TimerPeriod : 1;
    FadeStep = 0;
    Fading = false;
    FadeLevel = 100;
    ChannelVolume.fill(GeneralMidiVolume);
    Locate();
    // The first use of the debugger output's category reads the logging configuration,
    // files included: it happens here rather than in the first pass.
    lcPlaybackTrace();
    if (Player->DebugTrace)
        resetTrace(QStringLiteral("stime/etime(+delay) - event status\r\n"));
}

TMidiThread::~TMidiThread() = default;

void TMidiThread::Locate()
{
    EventIndex = 0;
    ElapseTime = 0;
    const int count = Track->Count();
    ChaseEvent(Track->Events(0));
    const int32_t position = Player->Position.load();
    while (position > Track->Events(EventIndex)->Time) {
        ++EventIndex;
        if (EventIndex >= count) {
            // Beyond the last event: the first pass performs the last event again and
            // the song ends there.
            EventIndex = count - 1;
            break;
        }
        ChaseEvent(Track->Events(EventIndex));
    }
    // Elapsed time starts at the position, as the chased tempo map places it, and so does
    // the song position: a tempo set before the first pass keeps it.
    startUs_ -= ceilUs(dueRawUs(position));
    refreshPosition();
    CurrentTick = position;
    TicksPerClock = ticksPerClock(*Song);
    NextClock = TicksPerClock > 0 ? nextClockAfter(position, TicksPerClock) : 0;
    playStartUs_ = startUs_;
    if (Player->SyncOut)
        Player->sendMidiStart();
}

void TMidiThread::ChaseEvent(TSmfEvent* event)
{
    // Notes and system-exclusive data are not chased; controller, program, pressure and
    // bend state is, and so is the tempo.
    if (isNote(*event) || isSysEx(*event))
        return;
    if (isMetaClass(*event)) {
        if (const TSmfMeta* tempo = asTempo(event))
            applySongTempo(*tempo);
        return;
    }
    // A chased volume is the channel's volume from here on: a fade starts from it.
    if (const TSmfControlChange* control = asControlChange(event); control && control->Data1 == 7)
        ChannelVolume[control->Channel()] = control->Data2;
    event->Send();
}

void TMidiThread::applySongTempo(const TSmfMeta& tempo)
{
    if (const int bpm = TempoToBpm(tempo); bpm > 0) {
        BaseTempo = bpm;
        changeTempo(wholePart(bpm * TempoRatio), tempo.Time);
    }
}

int32_t TMidiThread::tickDueAt(int64_t rawUs) const
{
    long double tick = std::floor(positionAt(rawUs));
    // The division may round across a tick boundary; the due times decide, as they do for
    // the wake-up deadlines, so that a pass woken for a tick always finds it due.
    if (dueRawUs(tick + 1) <= rawUs)
        tick += 1;
    else if (dueRawUs(tick) > rawUs)
        tick -= 1;
    return wholePart(tick);
}

void TMidiThread::refreshElapsed()
{
    Elapsed = wholePart((static_cast<long double>(nowUs() - startUs_) + delayUs()) / 1000);
}

void TMidiThread::refreshPosition()
{
    CurrentTick = tickDueAt(nowUs() - startUs_);
    refreshElapsed();
}

void TMidiThread::SetTempo(int32_t bpm)
{
    BaseTempo = bpm;
    changeTempo(wholePart(bpm * TempoRatio), positionAt(nowUs() - startUs_));
}

void TMidiThread::SetTempoRatio(long double ratio)
{
    // The ratio applies to the song's own tempo, so a new ratio replaces the old one
    // instead of compounding with it.
    TempoRatio = ratio;
    SetTempo(wholePart(BaseTempo));
}

void TMidiThread::changeTempo(int32_t effective, long double anchorTick)
{
    // The new rate takes over at anchorTick, at the time that tick was due at the old rate:
    // how late the pass that performs a tempo event runs is not carried into the rest of
    // the song, and every later tick falls due where the tempo map puts it.
    anchorRawUs_ = dueRawUs(anchorTick);
    anchorTick_ = anchorTick;
    MsPerTick = msPerTick(effective, *Song);
    usPerTick_ = MsPerTick * 1000;
    Delay = wholePart(delayUs() / 1000);
    refreshPosition();
    TicksPerClock = ticksPerClock(*Song);
    if (TicksPerClock > 0)
        NextClock = nextClockAfter(CurrentTick, TicksPerClock);
    Player->CurrentTempo.store(effective);
    Tempo = effective;
}

void TMidiThread::applyTempoFromOutside()
{
    // A tempo written from outside takes effect from the position reached, without a jump.
    const int32_t wanted = Player->CurrentTempo.load();
    if (wanted == Tempo)
        return;
    BaseTempo = TempoRatio > 0 ? wanted / TempoRatio : wanted;
    changeTempo(wanted, positionAt(nowUs() - startUs_));
}

void TMidiThread::StartFadeOut()
{
    startFadeOutAt(wholePart(static_cast<long double>((nowUs() - playStartUs_) / FadeStepUs)));
}

void TMidiThread::startFadeOutAt(int32_t step)
{
    // A request in the first 100 ms is honoured too: fading is its own flag, not a step
    // number above 0. The steps count playback time, as UpdateFade does.
    if (!Fading) {
        Fading = true;
        FadeStep = step;
    }
}

void TMidiThread::Execute()
{
    // The first request of a new thread for memory sets up the thread's own heap, which
    // takes a while: this one (the timer resolution's record) comes before the song starts.
    const uint32_t period = static_cast<uint32_t>(Period);
    Timing::BeginPeriod(period);
    // The song starts when its first pass does: the time that preparing the playback and
    // starting the thread took does not make the first events late.
    const int64_t startDelay = nowUs() - positionDueUs_;
    startUs_ += startDelay;
    playStartUs_ += startDelay;

    QString failure;
    try {
        while (!Terminated() && !Player->stopRequested_.load()) {
            Tick();
            if (Terminated() || Player->stopRequested_.load())
                break;
            clock_->WaitUntil(WakeDeadlineUs(), Player->wake_);
        }
        if (endedByItself_) {
            letNotesRingOut();
            // Whatever still sounds (a release that does not end, a device that cannot tell
            // whether it sounds) ends here; a stop silences the port itself.
            if (!Player->stopRequested_.load())
                Player->MidiOut->AllSoundOff();
        }
    } catch (const Exception& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    Timing::EndPeriod(period);
    // The last touch of the player: from here on it may end this thread and go.
    Player->threadRunning_.store(false);
    // The message box is built on the main thread; this thread does not wait for it.
    if (!failure.isNull())
        UserMessage::show(failure);
}

int64_t TMidiThread::WakeDeadlineUs() const
{
    const int64_t now = nowUs();
    int64_t deadline = now + int64_t(Period) * 1000;
    if (EventIndex < Track->Count())
        deadline = std::min(deadline, startUs_ + ceilUs(dueRawUs(Track->Events(EventIndex)->Time)));
    if (Player->SyncOut && TicksPerClock > 0)
        deadline = std::min(deadline, startUs_ + ceilUs(dueRawUs(NextClock)));
    if (Fading)
        deadline = std::min(deadline, playStartUs_ + (int64_t(FadeStep) + 1) * FadeStepUs);
    return std::min(deadline, playStartUs_ + (int64_t(ElapseTime) + 1) * SecondUs);
}

void TMidiThread::Tick()
{
    songEnded_ = false;
    if (Player->fadeRequested_.exchange(false))
        StartFadeOut();
    applyTempoFromOutside();

    refreshPosition();
    UpdateFade();
    if (songEnded_)
        return;
    Player->Position.store(CurrentTick);

    if (Player->SyncOut && TicksPerClock > 0 && CurrentTick >= NextClock) {
        NextClock = wholePart(static_cast<long double>(NextClock) + TicksPerClock);  // at most one clock per pass
        Player->MidiOut->SendData(0xF8, 0, 0);
    }

    const int count = Track->Count();
    int64_t busySince = nowUs();
    while (EventIndex < count && Track->Events(EventIndex)->Time <= CurrentTick) {
        // A stop waits for this thread to end: it must not wait for the rest of a pass that
        // is long because many system-exclusive messages fell due at once.
        if (Player->stopRequested_.load())
            return;
        SendEvent(Track->Events(EventIndex));
        ++EventIndex;
        if (EventIndex >= count) {
            EndOfSong();
            return;
        }
        if (Track->Events(EventIndex)->Time <= CurrentTick)
            refreshElapsed();
        UpdateFade();
        if (songEnded_)
            return;
        if (nowUs() - busySince > LongPassUs) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            busySince = nowUs();
        }
    }
}

void TMidiThread::SendEvent(TSmfEvent* event)
{
    if (lcPlaybackTrace().isDebugEnabled())
        debugOutput((QByteArray("SendEvent start:") + event->ClassName() + "\r\n").constData());

    bool dropped = false;
    const TSmfControlChange* control = asControlChange(event);
    if (control && control->Data1 == 7) {
        const int channel = control->Channel();
        // While fading, a volume that would raise the channel or leave it unchanged is
        // dropped; a lower one becomes the base for the following steps.
        if (IsFading() && ChannelVolume[channel] <= control->Data2)
            dropped = true;
        else
            ChannelVolume[channel] = control->Data2;
    }

    if (!dropped && Player->DebugTrace) {
        // CurrentTick is the position of this pass, as the tempo map gives it.
        appendTrace(QString::asprintf("%5d(+%4dm) - 0x%2X\r\n", CurrentTick, Delay, event->Status));
    }

    if (!dropped) {
        if ((control && !ControlEnabled) || (isSysEx(*event) && !SysExEnabled)
            || (isPitchBend(*event) && !PitchBendEnabled)) {
            dropped = true;
        }
    }

    if (!dropped) {
        if (isMetaClass(*event)) {
            if (const TSmfMeta* tempo = asTempo(event)) {
                applySongTempo(*tempo);
            } else {
                event->Send();  // text and time signature
            }
        } else {
            applyTempoFromOutside();
            event->Send();
        }
    }
    debugOutput("SendEvent end\r\n");
}

void TMidiThread::UpdateFade()
{
    // Counted from the start of playback, which a loop does not move: the play limit
    // covers the whole playback.
    const int64_t rawUs = nowUs() - playStartUs_;
    const int32_t seconds = wholePart(static_cast<long double>(rawUs / SecondUs));
    if (seconds > ElapseTime) {
        const int32_t previous = ElapseTime;
        ElapseTime = seconds;
        if (Player->DebugTrace)
            appendTrace(QString::asprintf("ElapseTime = %d\r\n", ElapseTime));
        // The fade starts at the second boundary where the limit was reached, also when
        // this pass comes later than that boundary.
        if (Player->PlayLimit > 0 && !IsFading() && ElapseTime >= Player->PlayLimit - 4)
            startFadeOutAt(wholePart(std::max<long double>(previous + 1, Player->PlayLimit - 4) * 10));
    }
    if (!IsFading())
        return;
    // The level follows the time: every 100-ms boundary passed since the last step takes
    // 2 off, so a pass that comes late does not make the fade end late.
    const int32_t step = wholePart(static_cast<long double>(rawUs / FadeStepUs));
    if (step <= FadeStep)
        return;
    const long double level = FadeLevel - 2.0L * (static_cast<long double>(step) - FadeStep);
    FadeStep = step;
    FadeLevel = level > 0 ? static_cast<int32_t>(level) : 0;
    if (FadeLevel <= 0) {
        EndOfSong(true);
        return;
    }
    // A channel that the song silenced stays silent without messages.
    for (int channel = 0; channel < 16; ++channel) {
        if (ChannelVolume[channel] > 0)
            Player->MidiOut->ControlChange(uint8_t(channel), 7, uint8_t(ChannelVolume[channel] * FadeLevel / 100));
    }
}

void TMidiThread::EndOfSong(bool byFade)
{
    songEnded_ = true;
    // A fade always ends the song: restarting a faded-out loop would restart it again at
    // every following step.
    if (Player->Loop && !byFade) {
        restartSong();
        return;
    }
    // At the last event the notes end with their release, which the thread lets ring out
    // before it silences the port; at the end of a fade they end at once.
    if (byFade)
        Player->MidiOut->AllSoundOff();
    else
        Player->MidiOut->ReleaseAllNotes();
    Player->sendMidiStop();
    Player->Playing.store(false);
    endedByItself_ = !byFade;
    Terminate();
}

void TMidiThread::restartSong()
{
    // The repeat starts when the last event was due, not when this pass came, so that
    // repeats do not drift; and no sooner than one period after the previous start, so
    // that a song without length cannot keep the thread busy.
    const long double lastDueUs = dueRawUs(Track->Events(Track->Count() - 1)->Time);
    startUs_ += std::max<int64_t>(ceilUs(lastDueUs), int64_t(Period) * 1000);
    anchorTick_ = 0;
    anchorRawUs_ = 0;
    Delay = 0;
    EventIndex = 0;
    refreshPosition();
    if (TicksPerClock > 0)
        NextClock = TicksPerClock;  // the clock restarts with the song
}

void TMidiThread::letNotesRingOut()
{
    // A synthesizer's notes end with their release; closing its audio at once would cut
    // that off. A stop (or the player's end) ends the wait.
    const int64_t until = nowUs() + RingOutUs;
    while (!Player->stopRequested_.load() && Player->MidiOut->Sounding()) {
        const int64_t now = nowUs();
        if (now >= until)
            break;
        clock_->WaitUntil(std::min(until, now + RingOutPollUs), Player->wake_);
    }
}
