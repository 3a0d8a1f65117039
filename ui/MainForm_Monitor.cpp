// The main window's monitor thread: take-over watch, end of playback, status marks.

#include "MainForm_Monitor.h"

#include "ui/InstanceCoordinator.h"

#include <chrono>
#include <thread>

namespace {

// How long a window that steps aside stays (hidden, fading its music out) before it closes.
constexpr auto StepAsideTime = std::chrono::milliseconds(4000);

}  // namespace

TMonitorThread::TMonitorThread(const TFormState& state, TInstanceCoordinator& instance, Window& window)
    : TThread(true, false), state_(state), instance_(instance), window_(window)
{
}

void TMonitorThread::Execute()
{
    while (!Terminated()) {
        // The watch flag as it was before the atom is looked up (see SteppingAsideIsDue).
        if (instance_.SteppingAsideIsDue(state_.WatchTakeOver)) {
            Synchronize([&window = window_] { window.StepAside(); });
            // A close that comes meanwhile (the user ending the process) need not wait.
            const auto end = std::chrono::steady_clock::now() + StepAsideTime;
            while (!Terminated() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            window_.CloseLater();
            return;
        }

        // The playback run is over, and the last notes have rung out: closing the window
        // frees the player, which would cut them off.
        if (state_.AutoClose && !state_.Busy && !state_.Starting && !window_.IsPlaying() && !window_.IsRingingOut()) {
            if (!state_.Failed)
                window_.CloseLater();
            return;
        }

        int sleep = 650;
        if (!window_.IsPlaying() && state_.Busy)
            sleep = (state_.BlinkCount % 2 != 0) ? 350 : 500;
        Synchronize([&window = window_] { window.UpdateMarks(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
    }
}
