#pragma once

#include <QtGlobal>

// When this process was started, as a number that orders the processes of one machine by
// the moment each was started: a process started later has a higher stamp.
//
// The kernel's start time of the process (fork, in clock ticks of 10 ms since boot) comes
// first, so that the order does not depend on how long each process took to load its
// libraries or how long it waited for others. Two processes started within the same tick
// are told apart by the moment stamp() was first called in each, which is why the program
// calls it first thing in main().
namespace ProcessStart {

// The stamp of this process; the first call fixes it, later calls return the same value.
quint64 stamp();

// The stamp for a start time in ticks and a moment, on the boot clock, in microseconds
// (exposed for tests).
quint64 stampFrom(quint64 startTicks, quint64 ticksPerSecond, quint64 momentUs);

}  // namespace ProcessStart
