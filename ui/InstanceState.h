#pragma once

#include "platform/NamedObjects.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

// How this instance coordinates with the other running instances of the player. Filled in by
// the process entry during start-up; read by the main window, its playback run and its
// monitor thread. InstanceAtom is written by the main thread and the monitor thread; every
// other field is written only during start-up.
struct TInstanceState {
    QString ExeFileName;    // file name of the program, e.g. "LumoPlayer"
    QString AtomName;       // ExeFileName + "Atom"
    QString SemaphoreName;  // ExeFileName + "Semaphore"
    QString MutexName;      // ExeFileName + "Mutex"
    QString OrderName;      // ExeFileName + "StartOrder"

    bool StartedWithFile = false;  // argument 1 names an audition file
    QString FileArgument;          // argument 1 as given (only meaningful with StartedWithFile)

    // The application window of the instance that was registered when this one started.
    WindowHandle PreviousWindow = 0;
    // The instance atom as this instance created or adopted it, or as its monitor last saw it
    // once registered; 0 = none or seen gone. Deleted when the process ends.
    std::atomic<AtomValue> InstanceAtom{0};

    std::unique_ptr<NamedSemaphore> InstanceSemaphore;  // the start gate
    std::unique_ptr<NamedMutex> PlayMutex;              // the right to play
    // This instance's place in the order in which the instances were started: the newest
    // running instance is the one that plays.
    std::unique_ptr<StartOrder> Order;
    // When this instance published its place in that order. From then on every older
    // instance steps aside, and a wait for one of them ends StepAsideLimit later.
    std::chrono::steady_clock::time_point OrderPublishedAt = std::chrono::steady_clock::now();

    // This process's application window: it carries the application title that other
    // instances look for, and the main window's handle as its user data. None until the GUI
    // application has been initialised.
    std::unique_ptr<WindowEntry> ApplicationWindow;
};

// How long an older instance may take to step aside once a newer one has started. It
// normally needs about 4 s (its music fades out); one that takes longer hangs (stopped, or
// stuck in an audio driver), and the newer instance stops waiting for it.
inline constexpr std::chrono::seconds StepAsideLimit{15};

// The message shown when the start gate is still held by older instances after
// StepAsideLimit; the instance ends without a window.
// These are the source texts; they are shown through Translations::Text(MessageContext, ...).
inline constexpr char MessageContext[] = "TInstanceState";
inline const QString OlderInstanceBlocksStartMessage =
    QString::fromUtf8(QT_TRANSLATE_NOOP("TInstanceState", "前に起動したプレーヤーが終了しないため、プログラムを起動できません。"));
// The message shown when an older instance still holds the right to play after
// StepAsideLimit; the window stays.
inline const QString OlderInstanceBlocksPlayMessage =
    QString::fromUtf8(QT_TRANSLATE_NOOP("TInstanceState", "前に起動したプレーヤーが終了しないため、再生できません。"));

// The message shown when the runtime folder %1, where the instances coordinate, cannot be
// used; the instance ends without a window.
inline const QString RuntimeFolderUnusableMessage =
    QString::fromUtf8(QT_TRANSLATE_NOOP("TInstanceState", "実行時フォルダー「%1」を使用できない為、プログラムを起動できません｡"));

// The message shown when the instance atom cannot be registered.
inline const QString InstanceStartFailedMessage =
    QString::fromUtf8(QT_TRANSLATE_NOOP("TInstanceState", "不明なエラーが発生した為、プログラムを起動できません｡"));
