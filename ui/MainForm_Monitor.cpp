// The main window's monitor thread: take-over watch, end of playback, status marks.

#include "MainForm.h"

#include <QMetaObject>

#include <chrono>
#include <thread>

namespace {

// How long a window that steps aside stays (hidden, fading its music out) before it closes.
constexpr auto StepAsideTime = std::chrono::milliseconds(4000);

}  // namespace

TMonitorThread::TMonitorThread(TFormMain* form) : TThread(false, true), Form(form)
{
    // Registered before it runs: a thread that ends at once clears the field after this,
    // never before.
    Form->monitorStarted(this);
    Start();  // created running: the body starts once this object is complete
}

void TMonitorThread::Execute()
{
    TInstanceState& instance = Form->Instance();
    while (!Terminated()) {
        // The watch flag and the atom as they were before the lookup: the playback run adds
        // the atom and only then arms the watch, so a lookup that began before its
        // registration finds nothing without meaning a take-over. Such a stale result neither
        // counts as one nor overwrites the value that the registration stored meanwhile.
        const bool watching = Form->WatchTakeOver;
        AtomValue before = instance.InstanceAtom;
        const AtomValue atom = AtomTable::find(instance.AtomName);
        // Before its watch is armed the instance only learns here that its atom has gone. It
        // does not take on an atom that another instance added: the end of the process would
        // delete it and make that instance step aside. The playback run adopts the atom when
        // it registers.
        if (watching || atom == 0)
            instance.InstanceAtom.compare_exchange_strong(before, atom);

        // A newer instance has taken over: it deleted the atom, or it went past the start
        // gate while two instances prepared at once and may have registered before this one
        // (whose atom is then the newer one's). Hide, fade the music out, close.
        const bool newer = watching && atom != 0 && instance.Order && instance.Order->newerAlive();
        if (watching && (atom == 0 || newer)) {
            if (newer)
                instance.InstanceAtom = 0;  // the atom is left to the newer instance
            Synchronize([form = Form] {
                form->HideWindow();
                form->FadeOutPlayback();  // only when a song plays
            });
            // A close that comes meanwhile (the user ending the process) need not wait.
            const auto end = std::chrono::steady_clock::now() + StepAsideTime;
            while (!Terminated() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QMetaObject::invokeMethod(Form, "close", Qt::QueuedConnection);
            Terminate();
            break;
        }

        // The playback run is over, and the last notes have rung out: closing the window
        // frees the player, which would cut them off.
        if (Form->AutoClose && !Form->Busy && !Form->Starting && !Form->IsPlaying() && !Form->IsRingingOut()) {
            Terminate();
            if (!Form->Failed)
                QMetaObject::invokeMethod(Form, "close", Qt::QueuedConnection);
            break;
        }

        int sleep = 650;
        if (!Form->IsPlaying() && Form->Busy)
            sleep = (Form->BlinkCount % 2 != 0) ? 350 : 500;
        Synchronize([form = Form] { form->UpdateMarks(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
    }
}

TMonitorThread::~TMonitorThread()
{
    // The last act, also when termination came before the body ever ran (Execute is then
    // skipped): the window may be destroyed from here on.
    Form->monitorEnded();
}
