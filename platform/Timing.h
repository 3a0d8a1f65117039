#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The program's clock: a monotonic millisecond counter (it wraps after about 49.7 days,
// so differences are taken in unsigned 32-bit arithmetic) with a microsecond reading of
// the same clock, timer-resolution requests, sleeping, and waiting for a deadline that
// another thread can cut short.
namespace Timing {

// Milliseconds on a monotonic clock. Only differences between two readings mean anything.
uint32_t Now();
// Microseconds on the same clock: Now() is the low 32 bits of NowUs() / 1000.
int64_t NowUs();

// Requests a timer resolution of periodMs for the calling code. Linux timers need no
// such request, so these only keep the pairing: BeginPeriod returns false for a period
// of 0, and EndPeriod returns false when no BeginPeriod with that period is outstanding.
bool BeginPeriod(uint32_t periodMs);
bool EndPeriod(uint32_t periodMs);

// Suspends the calling thread for at least ms milliseconds (0 yields the processor).
void Sleep(uint32_t ms);

// Lets one thread wait for a deadline and any other thread end that wait early.
class WakeSignal {
public:
    // Ends the current wait, or the next one if no thread is waiting now.
    void Wake();
    // Waits until NowUs() reaches deadlineUs or Wake is called, whichever comes first.
    // Returns true when woken. A deadline that has passed returns at once.
    bool WaitUntil(int64_t deadlineUs);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
};

// A clock and the waits that code with timing logic goes through, so that a test can run
// it on simulated time. The default implementation is the real clock.
struct TimeSource {
    virtual ~TimeSource() = default;
    virtual int64_t NowUs() { return Timing::NowUs(); }
    // Returns once the clock reads deadlineUs or wake has been signalled.
    virtual void WaitUntil(int64_t deadlineUs, WakeSignal& wake) { wake.WaitUntil(deadlineUs); }

    uint32_t Now() { return static_cast<uint32_t>(NowUs() / 1000); }
    void Sleep(uint32_t ms)
    {
        WakeSignal never;
        WaitUntil(NowUs() + int64_t(ms) * 1000, never);
    }
};

// The real clock; lives for the whole process.
TimeSource& SystemTimeSource();

}  // namespace Timing
