#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sys/types.h>
#include <thread>

// The thread base class: a body (Execute), a terminate request that the body polls
// (Terminated), creation running or suspended, optional freeing of itself when the body
// returns, a priority, and running a function on the main thread while the thread waits.
//
// A thread that frees itself must not be touched by anyone once it may have ended; a
// thread that does not is joined by WaitFor or by its destructor.
class TThread {
public:
    enum class Priority { Normal, TimeCritical };

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    // Starts a thread that was created suspended; does nothing when it already runs.
    void Start();
    // Asks the body to end; the body sees it through Terminated().
    void Terminate() { terminateRequested_.store(true); }
    bool Terminated() const { return terminateRequested_.load(); }
    // True once Execute has returned.
    bool Finished() const { return finished_.load(); }
    // Waits until Execute has returned. Only for threads that do not free themselves. A
    // thread that was never started ends at once, without running Execute.
    void WaitFor();

    // TimeCritical asks for real-time scheduling (SCHED_FIFO at a modest priority, else
    // through RealtimeKit) and quietly stays at the normal priority when the system
    // refuses. Takes effect at once, also on a thread that has not been started yet: a
    // started thread then wakes with its priority (through RealtimeKit, it asks as it
    // starts). Not for a thread that may have ended.
    void SetPriority(Priority priority);
    Priority GetPriority() const { return priority_.load(); }

protected:
    // The body never runs before Start(): the base class cannot start it while the derived
    // object is still being built. A thread created suspended (createSuspended true) is
    // started later by its owner; one created running (false) calls Start() as the last
    // statement of its own most-derived constructor. freeOnTerminate: the object deletes
    // itself when Execute returns.
    TThread(bool createSuspended, bool freeOnTerminate);

    virtual void Execute() = 0;

    // Runs fn on the main thread and waits for it. Returns early, without running fn,
    // when termination is requested before the main thread has taken it up, so that a
    // window that waits for this thread to end never deadlocks with it. Runs fn at once
    // when called on the main thread or when there is no application object.
    void Synchronize(const std::function<void()>& fn);

private:
    void run();

    std::thread thread_;
    std::atomic<bool> terminateRequested_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> started_{false};
    std::atomic<Priority> priority_{Priority::Normal};
    pthread_t native_{};
    // The kernel's id of the thread, published by the thread itself as it begins.
    std::atomic<pid_t> tid_{0};
    const bool freeOnTerminate_;

    std::mutex startMutex_;
    std::condition_variable startSignal_;
    bool startRequested_ = false;
    bool askRealtimeKit_ = false;  // the thread asks RealtimeKit itself as it starts
};
