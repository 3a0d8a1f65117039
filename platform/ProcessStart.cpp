#include "ProcessStart.h"

#include "platform/ProcStat.h"

#include <algorithm>
#include <time.h>
#include <unistd.h>

namespace {

// Bits below the tick number: the moment within the tick in microseconds (a tick is far
// shorter than the 2^20 us this leaves room for).
constexpr int MomentBits = 20;

quint64 bootClockUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return quint64(now.tv_sec) * 1000000 + quint64(now.tv_nsec) / 1000;
}

// Field 22 of /proc/self/stat: the start time in clock ticks since boot. 0 when it cannot
// be read.
quint64 kernelStartTicks()
{
    bool ok = false;
    const quint64 ticks =
        ProcStat::Field(ProcStat::FieldsFrom3(QStringLiteral("/proc/self/stat")), 22).toULongLong(&ok);
    return ok ? ticks : 0;
}

}  // namespace

quint64 ProcessStart::stampFrom(quint64 startTicks, quint64 ticksPerSecond, quint64 momentUs)
{
    const quint64 tickUs = 1000000 / std::max<quint64>(ticksPerSecond, 1);
    const quint64 tickStartUs = startTicks * tickUs;
    const quint64 within = momentUs > tickStartUs ? momentUs - tickStartUs : 0;
    return (startTicks << MomentBits) | std::min<quint64>(within, (quint64(1) << MomentBits) - 1);
}

quint64 ProcessStart::stamp()
{
    static const quint64 value = [] {
        const quint64 moment = bootClockUs();
        const long perSecond = ::sysconf(_SC_CLK_TCK);
        const quint64 ticksPerSecond = perSecond > 0 ? quint64(perSecond) : 100;
        quint64 ticks = kernelStartTicks();
        if (ticks == 0)  // no /proc: the moment alone, on the same scale
            ticks = moment / (1000000 / ticksPerSecond);
        return stampFrom(ticks, ticksPerSecond, moment);
    }();
    return value;
}
