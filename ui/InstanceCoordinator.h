#pragma once

#include "platform/NamedObjects.h"

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

// How this instance of the player coordinates with the other running instances of the same
// user: the start order (the instance started last is the one that plays), the start gate
// (at most two instances coordinate at a time), the play mutex (the right to play), the
// instance atom (registration: the registered instance steps aside when it disappears) and
// the previous instance's application window. It has no window of its own: the process entry
// runs the start-up through it, the main window its playback run, the monitor thread its
// watch.
//
// Threads: everything runs on the main thread, except SteppingAsideIsDue (the monitor thread)
// and the readers marked "any thread".
class TInstanceCoordinator {
public:
    // exeFileName: the program's file name, from which the shared names are formed
    // ("LumoPlayer" gives "LumoPlayerAtom", "LumoPlayerSemaphore", "LumoPlayerMutex").
    // auditionFile: argument 1 when it names an audition file, else empty.
    explicit TInstanceCoordinator(const QString& exeFileName, const QString& auditionFile = {});
    // The end of the process: deletes the atom this instance still holds (one that was made to
    // step aside holds none), withdraws the application window, and gives back the play mutex
    // and the gate unit.
    ~TInstanceCoordinator();
    TInstanceCoordinator(const TInstanceCoordinator&) = delete;
    TInstanceCoordinator& operator=(const TInstanceCoordinator&) = delete;

    const QString& ExeFileName() const { return exeFileName_; }
    const QString& AtomName() const { return atomName_; }
    const QString& SemaphoreName() const { return semaphoreName_; }
    const QString& MutexName() const { return mutexName_; }
    const QString& OrderName() const { return orderName_; }
    bool StartedWithFile() const { return !fileArgument_.isEmpty(); }
    // Argument 1 as given, when it names an audition file.
    const QString& FileArgument() const { return fileArgument_; }
    // The application window of the instance that was registered when this one started.
    WindowHandle PreviousWindow() const { return previousWindow_; }
    // The instance atom as this instance added or adopted it, or as its monitor last saw it
    // once registered; 0 = none or seen gone. Any thread.
    AtomValue InstanceAtom() const { return instanceAtom_.load(); }

    // --- start-up, in this order ---

    enum class GateResult {
        Passed,              // holds a gate unit (or the gate cannot be used: nobody waits then)
        OlderInstancesHang,  // both units still held by others after StepAsideLimit
        Outdated,            // a newer instance started meanwhile: this one ends at once
    };
    // Publishes this instance's place in the start order (before any waiting, so that older
    // instances step aside from now on) and takes a unit of the start gate.
    GateResult PassStartGate();
    // Opens the play mutex (not taken), makes a registered instance step aside (waiting for
    // an older window to go when this instance has no file) and registers, except when
    // started with a file and another instance was registered: the playback run registers
    // then, once that instance has gone. False when the registration failed.
    bool MakeWayAndRegister();
    // From here on the application window carries title, which newer instances look for.
    void PublishApplicationWindow(const QString& title);
    // Stores the main window's handle with the application window, where newer instances
    // find it.
    void SetMainWindow(WindowHandle mainWindow);

    // --- the playback run ---

    // Whether an instance started later than this one still runs. Any thread.
    bool NewerInstanceAlive() const;
    // Whether older instances have had StepAsideLimit to step aside since this one started.
    bool OlderInstancesHadTheirTime() const;
    // Takes the play mutex unless another instance holds it; true once this instance may play
    // (held, abandoned by a process that ended, or the mutex cannot be used). Kept until the
    // process ends.
    bool TryTakePlayMutex();
    // Whether the previous instance's application window still exists.
    bool PreviousWindowStillThere() const;
    // Registers: adopts the atom if it exists, else adds it. False when it cannot be added.
    bool Register();
    // Deletes the atom this instance holds, as the end of the process does.
    void Unregister();

    // --- the monitor thread ---

    // One look at the atom, once per monitor cycle: keeps InstanceAtom up to date and tells
    // whether this instance must step aside. watching: the take-over watch is armed.
    bool SteppingAsideIsDue(bool watching);

private:
    QString exeFileName_;
    QString atomName_;
    QString semaphoreName_;
    QString mutexName_;
    QString orderName_;
    QString fileArgument_;

    WindowHandle previousWindow_ = 0;
    // Written by the main thread (start-up, registration, the end) and the monitor thread.
    std::atomic<AtomValue> instanceAtom_{0};

    std::unique_ptr<StartOrder> order_;
    std::chrono::steady_clock::time_point orderPublishedAt_ = std::chrono::steady_clock::now();
    std::unique_ptr<NamedSemaphore> startGate_;
    std::unique_ptr<NamedMutex> playMutex_;
    // This process's application window: it carries the application title that other
    // instances look for, and the main window's handle as its user data.
    std::unique_ptr<WindowEntry> applicationWindow_;
};

// The application title: the title of the application window that newer instances look for
// (as written here; it is shown in the user's language).
inline constexpr char ApplicationTitleText[] = QT_TRANSLATE_NOOP("LumoPlayer", "ミルテラ SMF試聴プレーヤー");
inline const QString ApplicationTitle = QString::fromUtf8(ApplicationTitleText);

// How long an older instance may take to step aside once a newer one has started. It
// normally needs about 4 s (its music fades out); one that takes longer hangs (stopped, or
// stuck in an audio driver), and the newer instance stops waiting for it.
inline constexpr std::chrono::seconds StepAsideLimit{15};

// The messages of the instance rules. These are the source texts; they are shown through
// Translations::Text(InstanceMessageContext, ...).
inline constexpr char InstanceMessageContext[] = "TInstanceCoordinator";
// The start gate is still held by older instances after StepAsideLimit; the instance ends
// without a window.
inline const QString OlderInstanceBlocksStartMessage = QString::fromUtf8(
    QT_TRANSLATE_NOOP("TInstanceCoordinator", "前に起動したプレーヤーが終了しないため、プログラムを起動できません。"));
// An older instance still holds the right to play after StepAsideLimit; the window stays.
inline const QString OlderInstanceBlocksPlayMessage = QString::fromUtf8(
    QT_TRANSLATE_NOOP("TInstanceCoordinator", "前に起動したプレーヤーが終了しないため、再生できません。"));
// The runtime folder %1, where the instances coordinate, cannot be used; the instance ends
// without a window.
inline const QString RuntimeFolderUnusableMessage = QString::fromUtf8(
    QT_TRANSLATE_NOOP("TInstanceCoordinator", "実行時フォルダー「%1」を使用できない為、プログラムを起動できません｡"));
// The instance atom cannot be registered.
inline const QString InstanceStartFailedMessage = QString::fromUtf8(
    QT_TRANSLATE_NOOP("TInstanceCoordinator", "不明なエラーが発生した為、プログラムを起動できません｡"));
