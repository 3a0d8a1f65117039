#pragma once

#include <cstdint>

// The program's clock: a monotonic millisecond counter (it wraps after about 49.7 days,
// so differences are taken in unsigned 32-bit arithmetic), timer-resolution requests and
// sleeping.
namespace Timing {

// Milliseconds on a monotonic clock. Only differences between two readings mean anything.
uint32_t Now();

// Requests a timer resolution of periodMs for the calling code. Linux timers need no
// such request, so these only keep the pairing: BeginPeriod returns false for a period
// of 0, and EndPeriod returns false when no BeginPeriod with that period is outstanding.
bool BeginPeriod(uint32_t periodMs);
bool EndPeriod(uint32_t periodMs);

// Suspends the calling thread for at least ms milliseconds (0 yields the processor).
void Sleep(uint32_t ms);

// A clock and a sleep that code with timing logic reads through, so that a test can run
// it on simulated time. The default implementation is the real clock.
struct TimeSource {
    virtual ~TimeSource() = default;
    virtual uint32_t Now() { return Timing::Now(); }
    virtual void Sleep(uint32_t ms) { Timing::Sleep(ms); }
};

// The real clock; lives for the whole process.
TimeSource& SystemTimeSource();

}  // namespace Timing
