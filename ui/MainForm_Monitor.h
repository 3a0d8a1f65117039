#pragma once

#include "platform/Thread.h"

#include <atomic>

class TInstanceCoordinator;

// What the main window and its monitor thread share: the window's state flags, written by
// the main thread and read by the monitor thread (BlinkCount is written by the marks' update,
// which the monitor has run on the main thread).
struct TFormState {
    std::atomic<bool> AutoClose{false};      // started with a file: close once nothing is left to do
    std::atomic<bool> Busy{false};           // a playback run is preparing
    std::atomic<bool> WatchTakeOver{false};  // step aside when the instance atom disappears
    std::atomic<bool> Starting{false};       // the player is being started
    std::atomic<bool> Failed{false};         // the playback run ended with an error message
    std::atomic<int> BlinkCount{0};          // download-mark blink counter
};

// Watches the instance atom and the window's state in cycles of 350 to 650 ms: makes the
// window step aside when a newer instance has taken over, closes it when its playback run
// has ended, and has the window's status marks updated. Created suspended and owned by the
// window, which starts it and ends it (Terminate, then WaitFor) before it goes.
class TMonitorThread : public TThread {
public:
    // What the monitor drives; the main window implements it.
    class Window {
    public:
        // Any thread.
        virtual bool IsPlaying() const = 0;
        virtual bool IsRingingOut() const = 0;
        // Run on the main thread (through Synchronize): hide, and fade the music out.
        virtual void StepAside() = 0;
        // Run on the main thread (through Synchronize).
        virtual void UpdateMarks() = 0;
        // Any thread: the window closes once the main thread's loop gets to it.
        virtual void CloseLater() = 0;

    protected:
        ~Window() = default;
    };

    TMonitorThread(const TFormState& state, TInstanceCoordinator& instance, Window& window);

protected:
    void Execute() override;

private:
    const TFormState& state_;
    TInstanceCoordinator& instance_;
    Window& window_;
};
