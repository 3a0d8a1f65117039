#pragma once

// The player that the main window drives for one playback, and its timing thread.
//
// The player loads a Standard MIDI File, merges it into one time-ordered track, opens the
// MIDI port and plays the track on a TMidiThread. The thread sleeps until the next thing
// that falls due (an event, a Timing Clock, a fade step, a second boundary, at most
// TimerPeriod ms), turns the elapsed time into a song position under the tempo map and
// performs every event that has come due; it also sends MIDI Start, Timing Clock and
// Stop, follows tempo changes, fades out before the play limit or on request, and ends.

#include "platform/EventPump.h"
#include "platform/Thread.h"
#include "platform/Timing.h"
#include "smf/smf_unit.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// A playback that cannot start.
class ESmfPlayer : public Exception {
public:
    using Exception::Exception;
};

class TMidiThread;

class TSmfPlayer : public TSmfCustomPlayer {
public:
    TSmfPlayer();
    // Ends a running playback thread first: the thread uses the song and the port to the
    // end of its last pass.
    ~TSmfPlayer() override;

    // Run again and again while the caller waits for the playback thread to end (Stop, Play
    // after a song, the player's end) and while a system-exclusive message waits for its
    // done notice (handed to MidiOut). A caller on the thread that receives the done notices
    // gives one that keeps that thread's events flowing; without one those waits block for
    // their bounded time. Set before Play.
    void SetWaitPump(const EventPump& pump);

    // Opens the MIDI mapper on the default port; ESmfPlayer "MIDIポートが開けません。" on
    // failure (the device's own text stays in MidiOut->LastError()).
    void OpenPort();
    // Reads the file into the song and merges its tracks. ESmfReadSMF when it cannot be
    // read.
    void LoadFromStream(QIODevice& stream);
    // Starts playing from Position. Does nothing while playing or when there is nothing
    // to play.
    void Play();
    // Ends the playback thread, then silences the port at once (TMidiOut::AllSoundOff) and
    // sends MIDI Stop if the playback sent MIDI Start and no Stop has followed it yet.
    void Stop();
    // Starts the fade-out of a running playback; a second request changes nothing.
    void FadeOut();
    // Writes CurrentTempo from outside and lets the thread apply it at once, from the
    // position reached. (A plain write to CurrentTempo is applied too, at the next pass.)
    void ChangeTempo(int32_t bpm);

    // True while the timing thread has not yet ended (it may end on its own at any time).
    // After a song has ended by itself the thread lets a synthesizer's last notes ring out
    // (at most about 2 s) before it ends; Stop cuts that short.
    // Any thread.
    bool ThreadRunning() const { return threadRunning_.load(); }

    std::atomic<bool> Playing{false};
    // Seconds; 0 means no limit. Above 0 the fade-out starts when PlayLimit - 4 whole
    // seconds have elapsed.
    int32_t PlayLimit = 0;
    bool DebugTrace = false;  // the thread writes PlayTrace
    bool SyncOut = true;      // MIDI Start, Timing Clock and Stop on the default port
    bool Loop = false;        // start again from the first event at the end of the song
    bool SysExEnabled = true;
    bool ControlEnabled = true;
    bool PitchBendEnabled = true;
    uint8_t TimerPeriod = 5;               // ms: timer resolution and the longest sleep between passes
    std::atomic<int32_t> Position{0};      // ticks; the thread writes the current tick
    std::atomic<int32_t> CurrentTempo{0};  // effective BPM; a change from outside is applied
    long double TempoRatio = 1.0L;
    // The clock and waits of the timing thread; a test puts a simulated one here. Not
    // owned: it must outlive every playback of this player.
    Timing::TimeSource* TimeSource = &Timing::SystemTimeSource();

private:
    friend class TMidiThread;

    // Asks the playback thread to end, waits until it has and frees it.
    void endThread();
    // MIDI Start, and the one MIDI Stop that answers it (none where no Start went out).
    void sendMidiStart();
    void sendMidiStop();

    EventPump waitPump_;
    // The playback thread of the current or last playback; the player owns it and ends it
    // before it starts another one or goes.
    std::unique_ptr<TMidiThread> thread_;
    // What the player and its thread share while the thread runs.
    std::atomic<bool> threadRunning_{false};  // the thread has not yet left its last pass
    std::atomic<bool> fadeRequested_{false};
    std::atomic<bool> stopRequested_{false};
    // Ends the thread's wait between two passes early: for a stop, a fade request or a
    // tempo from outside.
    Timing::WakeSignal wake_;
    std::atomic<bool> midiStarted_{false};
};

class TMidiThread : public TThread {
public:
    // Asks for real-time scheduling, prepares the playback and locates Player->Position
    // (chased events are sent from the calling thread). The thread is created suspended and
    // owned by its creator: the player starts it in Play and ends it (tests drive its
    // passes themselves).
    explicit TMidiThread(TSmfPlayer* player);
    ~TMidiThread() override;

    void StartFadeOut();
    bool IsFading() const { return Fading; }
    // Sets the song's tempo (whole BPM, before TempoRatio) from the current position on,
    // without moving the position.
    void SetTempo(int32_t bpm);
    // Replaces the factor applied to the song's tempo, from the current position on.
    void SetTempoRatio(long double ratio);
    // One pass: performs every event that is due.
    void Tick();
    // The clock reading (microseconds) at which the next pass is due: the earliest of the
    // next event, the next Timing Clock, the next fade step, the next whole second of
    // playback, and Period ms from now.
    int64_t WakeDeadlineUs() const;

    int32_t EventIndex = 0;
    long double MsPerTick = 0;
    int32_t Delay = 0;  // ms added to the elapsed time by the tempo map
    int32_t Period = 5;
    int32_t NextClock = 0;
    int32_t TicksPerClock = 0;  // 0: no clock (a division below 24, or time code)
    int32_t FadeStep = 0;       // the 100-ms step of playback time last processed while fading
    bool Fading = false;
    int32_t FadeLevel = 100;
    // Volume (controller 7) of each channel as the song last set it; 100, the General MIDI
    // default, for a channel whose volume the song has not set.
    std::array<uint8_t, 16> ChannelVolume{};
    TSmfPlayer* Player;
    int32_t Tempo = 0;          // effective BPM
    long double BaseTempo = 0;  // the song's BPM before TempoRatio
    long double TempoRatio = 1.0L;
    TSmfSong* Song;
    TSmfTrack* Track;
    bool SysExEnabled = true;
    bool ControlEnabled = true;
    bool PitchBendEnabled = true;
    int32_t Elapsed = 0;  // ms of song time under the current tempo: elapsed time + Delay
    int32_t CurrentTick = 0;
    int32_t ElapseTime = 0;  // whole seconds of playback seen so far

protected:
    void Execute() override;

private:
    int64_t nowUs() const { return clock_->NowUs(); }
    // The tempo map: tick anchorTick_ falls due anchorRawUs_ after startUs_, and every
    // later tick usPerTick_ after the one before, until the next tempo change.
    long double dueRawUs(long double tick) const { return anchorRawUs_ + (tick - anchorTick_) * usPerTick_; }
    long double positionAt(long double rawUs) const { return anchorTick_ + (rawUs - anchorRawUs_) / usPerTick_; }
    // What the tempo map adds to the elapsed time to give the song time under the current
    // tempo (Delay, in microseconds).
    long double delayUs() const { return anchorTick_ * usPerTick_ - anchorRawUs_; }
    int32_t tickDueAt(int64_t rawUs) const;
    void refreshPosition();
    void refreshElapsed();
    void changeTempo(int32_t effective, long double anchorTick);
    // A tempo event of the song: its tempo (times TempoRatio) from the event's own tick.
    void applySongTempo(const TSmfMeta& tempo);
    void applyTempoFromOutside();
    void startFadeOutAt(int32_t step);
    void Locate();
    void ChaseEvent(TSmfEvent* event);
    void SendEvent(TSmfEvent* event);
    void UpdateFade();
    void EndOfSong(bool byFade = false);
    void restartSong();
    void letNotesRingOut();

    Timing::TimeSource* clock_;
    int64_t startUs_ = 0;        // clock reading at elapsed time 0
    int64_t playStartUs_ = 0;    // startUs_ of the first pass through the song
    int64_t positionDueUs_ = 0;  // clock reading at which Position was due when prepared
    long double anchorTick_ = 0;
    long double anchorRawUs_ = 0;
    long double usPerTick_ = 0;
    bool songEnded_ = false;      // the current pass performs nothing more
    bool endedByItself_ = false;  // the last event was performed: let the notes ring out
};

// The trace that threads of players with DebugTrace write: one text for all players,
// the newest 4096 characters.
QString PlayTrace();
