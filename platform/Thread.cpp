#include "Thread.h"

#include "Exception.h"
#include "RealtimeKit.h"
#include "UserMessage.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Above every thread of the normal policy, below the audio threads of sound servers and
// synthesizers (which ask for 60 and more), within what RealtimeKit grants by default.
constexpr int RealtimePriority = 10;

}  // namespace

TThread::TThread(bool /*createSuspended*/, bool freeOnTerminate) : freeOnTerminate_(freeOnTerminate)
{
    // The body waits for the start signal, so Execute never runs on a half-built object.
    thread_ = std::thread([this] { run(); });
    native_ = thread_.native_handle();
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
    if (finished_.load())
        return;
    sched_param param{};
    if (priority == Priority::Normal) {
        pthread_setschedparam(native_, SCHED_OTHER, &param);
        return;
    }
    param.sched_priority = RealtimePriority;
    if (pthread_setschedparam(native_, SCHED_FIFO, &param) == 0)
        return;
    // Refused without the right to real-time scheduling: a desktop may grant it through
    // RealtimeKit. Otherwise the thread stays at the normal priority. The request is a few
    // round trips to a system service: a thread not started yet makes it itself as it
    // starts, so that the caller (typically the GUI thread) does not wait for them.
    {
        std::lock_guard lock(startMutex_);
        if (!startRequested_) {
            askRealtimeKit_ = true;
            return;
        }
    }
    tid_.wait(0);
    RealtimeKit::MakeThreadRealtime(tid_.load(), RealtimePriority);
}

void TThread::run()
{
    tid_.store(gettid());
    tid_.notify_all();
    bool askRealtimeKit = false;
    {
        std::unique_lock lock(startMutex_);
        startSignal_.wait(lock, [this] { return startRequested_; });
        askRealtimeKit = askRealtimeKit_ && priority_.load() == Priority::TimeCritical;
    }
    if (askRealtimeKit && !Terminated())
        RealtimeKit::MakeThreadRealtime(gettid(), RealtimePriority);
    started_.store(true);
    // The kernel delays the wake-up of a thread of the normal policy by up to its timer
    // slack (50 us); a time-critical thread wants its deadlines as they are.
    if (priority_.load() == Priority::TimeCritical)
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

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
    QMetaObject::invokeMethod(
        app,
        [call] {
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
        },
        Qt::QueuedConnection);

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
