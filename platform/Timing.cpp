#include "platform/Timing.h"

#include <chrono>
#include <map>
#include <thread>

namespace Timing {

int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t Now()
{
    return static_cast<uint32_t>(NowUs() / 1000);
}

namespace {

std::mutex periodMutex;
// Outstanding BeginPeriod requests per period.
std::map<uint32_t, unsigned> periodCounts;

}  // namespace

bool BeginPeriod(uint32_t periodMs)
{
    if (periodMs == 0)
        return false;
    std::lock_guard lock(periodMutex);
    ++periodCounts[periodMs];
    return true;
}

bool EndPeriod(uint32_t periodMs)
{
    std::lock_guard lock(periodMutex);
    const auto it = periodCounts.find(periodMs);
    if (it == periodCounts.end())
        return false;
    if (--it->second == 0)
        periodCounts.erase(it);
    return true;
}

void Sleep(uint32_t ms)
{
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void WakeSignal::Wake()
{
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

bool WakeSignal::WaitUntil(int64_t deadlineUs)
{
    // The steady clock is the clock of NowUs, so the deadline is absolute on the monotonic
    // clock: the time the caller spent since it computed the deadline is not added to it.
    const std::chrono::steady_clock::time_point deadline{std::chrono::microseconds(deadlineUs)};
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return woken_; });
    const bool woken = woken_;
    woken_ = false;
    return woken;
}

TimeSource& SystemTimeSource()
{
    static TimeSource source;
    return source;
}

}  // namespace Timing
