#include "platform/Timing.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace Timing {

uint32_t Now()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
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

TimeSource& SystemTimeSource()
{
    static TimeSource source;
    return source;
}

}  // namespace Timing
