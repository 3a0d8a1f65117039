#include "platform/Thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

class CountingThread : public TThread {
public:
    CountingThread(bool suspended, bool freeOnTerminate, std::atomic<int>& runs, std::atomic<bool>* destroyed = nullptr)
        : TThread(suspended, freeOnTerminate), runs_(runs), destroyed_(destroyed)
    {
        if (!suspended)
            Start();
    }
    ~CountingThread() override
    {
        if (destroyed_)
            destroyed_->store(true);
        WaitFor();
    }

protected:
    void Execute() override { ++runs_; }

private:
    std::atomic<int>& runs_;
    std::atomic<bool>* destroyed_;
};

class SyncThread : public TThread {
public:
    SyncThread() : TThread(true, false) {}
    ~SyncThread() override { WaitFor(); }
    std::atomic<bool> entered{false};
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};

protected:
    void Execute() override
    {
        entered = true;
        Synchronize([this] { ranOnMain = QThread::currentThread() == qApp->thread(); });
        returned = true;
    }
};

void processEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000)  // only reached when something is wrong
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

TEST(Thread, SuspendedThreadRunsOnlyAfterStart)
{
    std::atomic<int> runs{0};
    CountingThread thread(true, false, runs);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.load(), 0);
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(thread.Finished());
}

// Regression: waiting for a thread that was never started (as an owner's destructor does)
// hung for ever.
TEST(Thread, WaitingForANeverStartedThreadEndsItWithoutRunningTheBody)
{
    std::atomic<int> runs{0};
    {
        CountingThread thread(true, false, runs);
        thread.WaitFor();
        EXPECT_TRUE(thread.Finished());
    }
    EXPECT_EQ(runs.load(), 0);
}

// Regression: a thread created running once started its body from the base constructor,
// before the derived object existed (a pure virtual call under load).
TEST(Thread, FreeOnTerminateDeletesItselfWhenTheBodyReturns)
{
    std::atomic<int> runs{0};
    std::atomic<bool> destroyed{false};
    new CountingThread(false, true, runs, &destroyed);
    processEventsUntil([&] { return destroyed.load(); });
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(destroyed.load());
}

TEST(Thread, SynchronizeRunsOnTheMainThreadAndWaits)
{
    SyncThread thread;
    thread.Start();
    processEventsUntil([&] { return thread.returned.load(); });
    EXPECT_TRUE(thread.ranOnMain.load());
}

TEST(Thread, SynchronizeReturnsEarlyOnceTerminationIsRequested)
{
    // The main thread does not process events here: without the terminate request the
    // worker would wait for ever.
    SyncThread thread;
    thread.Start();
    // Terminated before its body began, the thread would skip the body altogether.
    QElapsedTimer timer;
    timer.start();
    while (!thread.entered.load() && timer.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    thread.Terminate();
    thread.WaitFor();
    EXPECT_TRUE(thread.returned.load());
    EXPECT_FALSE(thread.ranOnMain.load());
    QCoreApplication::processEvents();  // the abandoned call must not run now
    EXPECT_FALSE(thread.ranOnMain.load());
}
