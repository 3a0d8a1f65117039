#include "InstanceCoordinator.h"

#include "platform/ProcessStart.h"
#include "platform/Timing.h"

namespace {

// The start gate lets two instances coordinate at a time.
constexpr int StartGateUnits = 2;
// An instance started without a file waits for the older instance's window to go: at most
// StartupWindowPolls polls, StartupPollInterval ms apart.
constexpr int StartupWindowPolls = 10;
constexpr int StartupPollInterval = 500;

}  // namespace

TInstanceCoordinator::TInstanceCoordinator(const QString& exeFileName, const QString& auditionFile)
    : exeFileName_(exeFileName),
      atomName_(exeFileName + QStringLiteral("Atom")),
      semaphoreName_(exeFileName + QStringLiteral("Semaphore")),
      mutexName_(exeFileName + QStringLiteral("Mutex")),
      orderName_(exeFileName + QStringLiteral("StartOrder")),
      fileArgument_(auditionFile)
{
}

TInstanceCoordinator::~TInstanceCoordinator()
{
    Unregister();
    // The window goes before the gate unit: a newer instance let through by it must not
    // find this one's window any more and wait for it.
    applicationWindow_.reset();
    order_.reset();
    if (playMutex_)
        playMutex_->unlock();
    if (startGate_)
        startGate_->release();
}

TInstanceCoordinator::GateResult TInstanceCoordinator::PassStartGate()
{
    // The place in the order comes from the moment the process was started, and is published
    // before any waiting: of several audition links clicked in a row the last one plays,
    // whichever instance gets through the gate first.
    order_ = std::make_unique<StartOrder>(orderName_);
    order_->draw(ProcessStart::stamp());
    orderPublishedAt_ = std::chrono::steady_clock::now();

    // An unusable gate holds nobody up; older instances that still hold it after they had
    // time to step aside hang.
    startGate_ = std::make_unique<NamedSemaphore>(semaphoreName_, StartGateUnits);
    if (!startGate_->acquireWithin(StepAsideLimit))
        return GateResult::OlderInstancesHang;
    // A newer instance started while this one waited: this one is no longer the one to play
    // or to be shown, and must not make the newer one step aside by deleting the atom it may
    // have registered meanwhile.
    if (order_->newerAlive())
        return GateResult::Outdated;
    return GateResult::Passed;
}

bool TInstanceCoordinator::MakeWayAndRegister()
{
    // The right to play, not taken here.
    playMutex_ = std::make_unique<NamedMutex>(mutexName_);

    // Another instance is registered: make it step aside.
    bool registerNow = true;
    instanceAtom_ = AtomTable::find(atomName_);
    if (instanceAtom_ != 0) {
        previousWindow_ = WindowDirectory::findWindow(ApplicationTitle);
        if (previousWindow_ != 0)
            Timing::Sleep(StartupPollInterval);
        // Without a window the atom is a leftover of an instance that ended without deleting
        // it: deleted all the same, and nothing to wait for.
        AtomTable::remove(instanceAtom_.exchange(0));
        if (StartedWithFile()) {
            // The playback run registers once the older instance has gone.
            registerNow = false;
        } else if (previousWindow_ != 0) {
            for (int poll = 0; poll < StartupWindowPolls; ++poll) {
                Timing::Sleep(StartupPollInterval);
                previousWindow_ = WindowDirectory::findWindow(ApplicationTitle);
                if (previousWindow_ == 0)
                    break;
            }
        }
    }
    if (!registerNow)
        return true;
    instanceAtom_ = AtomTable::add(atomName_);
    return instanceAtom_ != 0;
}

void TInstanceCoordinator::PublishApplicationWindow(const QString& title)
{
    applicationWindow_ = std::make_unique<WindowEntry>(title);
}

void TInstanceCoordinator::SetMainWindow(WindowHandle mainWindow)
{
    if (applicationWindow_)
        applicationWindow_->setUserData(mainWindow);
}

bool TInstanceCoordinator::NewerInstanceAlive() const
{
    return order_ && order_->newerAlive();
}

bool TInstanceCoordinator::OlderInstancesHadTheirTime() const
{
    return std::chrono::steady_clock::now() - orderPublishedAt_ >= StepAsideLimit;
}

bool TInstanceCoordinator::TryTakePlayMutex()
{
    if (!playMutex_)
        playMutex_ = std::make_unique<NamedMutex>(mutexName_);
    return playMutex_->tryLock() != NamedMutex::TryResult::Busy;
}

bool TInstanceCoordinator::PreviousWindowStillThere() const
{
    return previousWindow_ != 0 && WindowDirectory::isWindow(previousWindow_);
}

bool TInstanceCoordinator::Register()
{
    if (instanceAtom_ != 0)
        return true;
    AtomValue atom = AtomTable::find(atomName_);
    if (atom == 0)
        atom = AtomTable::add(atomName_);
    instanceAtom_ = atom;
    return atom != 0;
}

void TInstanceCoordinator::Unregister()
{
    if (const AtomValue atom = instanceAtom_.exchange(0); atom != 0)
        AtomTable::remove(atom);
}

bool TInstanceCoordinator::SteppingAsideIsDue(bool watching)
{
    // The atom as it was before the lookup: the playback run adds the atom and only then arms
    // the watch, so a lookup that began before its registration finds nothing without meaning
    // a take-over. Such a stale result neither counts as one nor overwrites the value that the
    // registration stored meanwhile.
    AtomValue before = instanceAtom_;
    const AtomValue atom = AtomTable::find(atomName_);
    // Before its watch is armed the instance only learns here that its atom has gone. It does
    // not take on an atom that another instance added: the end of the process would delete it
    // and make that instance step aside. The playback run adopts the atom when it registers.
    if (watching || atom == 0)
        instanceAtom_.compare_exchange_strong(before, atom);
    if (!watching)
        return false;
    // A newer instance has taken over: it deleted the atom, or it started while this one was
    // still preparing and may have registered before this one (whose atom is then the newer
    // one's, left to it).
    if (atom == 0)
        return true;
    if (NewerInstanceAlive()) {
        instanceAtom_ = 0;
        return true;
    }
    return false;
}
