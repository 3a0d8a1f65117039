#pragma once

#include <sys/types.h>

// Real-time scheduling through RealtimeKit, the system service with which a desktop lets
// an ordinary user's threads run at a real-time priority without the right to ask the
// kernel directly.
namespace RealtimeKit {

// Asks for SCHED_FIFO at priority (or the service's maximum, if lower) for the thread
// with the kernel id tid of this process. The service demands a limit on the CPU time a
// real-time thread may use without blocking, so this sets the process's RLIMIT_RTTIME to
// the service's maximum first. Returns false, changing nothing else, when there is no
// system bus or no service, or when the service refuses.
bool MakeThreadRealtime(pid_t tid, int priority);

}  // namespace RealtimeKit
