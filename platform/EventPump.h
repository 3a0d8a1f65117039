#pragma once

#include <functional>

// What a lower layer calls, again and again, while it waits on its caller's thread, so that
// the caller's loop stays alive: the window repaints, the monitor thread's updates and the
// MIDI port's done notices are served. Only ui/ and app/ make pumps that process the GUI
// loop's events (they alone know that they run on the main thread and in which loop); a
// caller without a loop to keep alive gives none, and the wait then simply blocks for its
// (bounded) time.
using EventPump = std::function<void()>;

// Runs pump when there is one.
inline void Pump(const EventPump& pump)
{
    if (pump)
        pump();
}
