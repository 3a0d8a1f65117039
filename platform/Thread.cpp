#include "Thread.h"

#include "UserMessage.h"
#include "Exception.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <sched.h>

TThread::TThread(bool /*createSuspended*/, bool freeOnTerminate) : freeOnTerminate_(freeOnTerminate)
{
    // The body waits for the start signal, so Execute never runs on a half-built object.
    thread_ = std::thread([this] { run(); });
    if (freeOnTerminate_)
        thread_.detach();
}

TThread::~TThread()
{
    if (thread_.joinable()) {
        Terminate();
        Start();  // a never-started thread must still leave its body
        thread_.join();
    }
}

void TThread::Start()
{
    // Signal while holding the lock: once it is released, a thread that frees itself may
    // run to its end and delete this object.
    std::lock_guard lock(startMutex_);
    startRequested_ = true;
    startSignal_.notify_all();
}

void TThread::WaitFor()
{
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
        return;
    {
        // A thread that was never started would wait for its start for ever, and so would
        // this (typically the owner's destructor): it ends now without running its body.
        std::lock_guard lock(startMutex_);
        if (!startRequested_) {
            Terminate();
            startRequested_ = true;
            startSignal_.notify_all();
        }
    }
    thread_.join();
}

void TThread::SetPriority(Priority priority)
{
    priority_.store(priority);
    if (nativeValid_.load())
        applyPriority();
}

void TThread::applyPriority()
{
    if (priority_.load() == Priority::TimeCritical) {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        // Refused without the right to real-time scheduling: stay at the normal priority.
        pthread_setschedparam(native_, SCHED_FIFO, &param);
    } else {
        sched_param param{};
        pthread_setschedparam(native_, SCHED_OTHER, &param);
    }
}

void TThread::run()
{
    {
        std::unique_lock lock(startMutex_);
        startSignal_.wait(lock, [this] { return startRequested_; });
    }
    started_.store(true);
    native_ = pthread_self();
    nativeValid_.store(true);
    if (priority_.load() != Priority::Normal)
        applyPriority();

    try {
        if (!Terminated())
            Execute();
    } catch (const Exception& e) {
        UserMessage::show(e.message());
    } catch (const std::exception& e) {
        UserMessage::show(QString::fromLocal8Bit(e.what()));
    }
    finished_.store(true);
    if (freeOnTerminate_)
        delete this;  // nothing may touch the object after this
}

namespace {

// One cross-thread call: shared by the waiting thread and the queued main-thread call,
// so either side may outlive the other.
struct SyncCall {
    enum State { Pending, Running, Done, Abandoned };
    std::mutex mutex;
    std::condition_variable changed;
    State state = Pending;
    std::function<void()> fn;
};

}  // namespace

void TThread::Synchronize(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }

    auto call = std::make_shared<SyncCall>();
    call->fn = fn;
    QMetaObject::invokeMethod(app, [call] {
        {
            std::lock_guard lock(call->mutex);
            if (call->state == SyncCall::Abandoned)
                return;
            call->state = SyncCall::Running;
        }
        try {
            call->fn();
        } catch (...) {
            // A failure of the main-thread part is not carried across threads.
        }
        {
            std::lock_guard lock(call->mutex);
            call->state = SyncCall::Done;
        }
        call->changed.notify_all();
    }, Qt::QueuedConnection);

    std::unique_lock lock(call->mutex);
    while (call->state != SyncCall::Done) {
        if (call->state == SyncCall::Pending && Terminated()) {
            call->state = SyncCall::Abandoned;
            return;
        }
        // Short waits: the terminate request is an atomic flag, not a signal.
        call->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
}
