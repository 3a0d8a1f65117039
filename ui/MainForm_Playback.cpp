// The main window's playback run: from the audition file to the music playing.

#include "MainForm.h"

#include "foundation/TBxTools_MsgBox.h"
#include "foundation/TBxTools_Profile.h"
#include "net/DownloadVavadizaData.h"
#include "net/ProxySetup.h"
#include "platform/Exception.h"
#include "platform/ThreadCheck.h"
#include "platform/Timing.h"
#include "platform/Translations.h"
#include "smf/midi_out.h"
#include "smf/smf_play.h"
#include "ui/VavadizaReveal.h"
#include "vavadiza/VavadizaFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QLabel>

namespace {

// Lets pending events of the window be processed: the playback run runs on the main thread
// and waits in short steps, during which the window keeps repainting and the monitor
// thread's updates are served.
void ProcessEvents()
{
    QCoreApplication::processEvents();
}

// The player's waits run on the main thread and on its playback thread: only the main
// thread has the window's events to keep flowing.
void MainThreadPump()
{
    if (ThreadCheck::OnMainThread())
        QCoreApplication::processEvents();
}

// The waits of the playback run for another instance poll every PollInterval ms; the wait
// for the previous instance's window polls at most PlaybackWindowPolls times.
constexpr int PollInterval = 300;
constexpr int PlaybackWindowPolls = 501;

}  // namespace

void TFormMain::proxySetup()
{
    ::proxySetup(*UserProfile, HTTP.Proxy);
}

void TFormMain::ReadVavadizaFile(const QString& path)
{
    VavadizaFile fields;
    VavadizaTitle.clear();
    VavadizaArtist.clear();
    VavadizaUrl.clear();
    PlayLimit = 0;
    VavadizaReveal::ReadVavadizaFile(path, fields, SongTitle, ArtistName);
    FitLabelsToText();  // a hidden window is not asked to lay its labels out
    VavadizaTitle = fields.VavadizaTitle;
    VavadizaArtist = fields.VavadizaArtist;
    VavadizaUrl = fields.VavadizaUrl;
    PlayLimit = fields.PlayLimit;
}

std::unique_ptr<QBuffer> TFormMain::DownloadVavadizaData()
{
    // A slow server must not keep a window that is closing, or an older instance that a
    // newer one overrules, waiting for the transfer (the newer one waits for its window).
    return ::DownloadVavadizaData(
        HTTP, VavadizaUrl, [this] { return RunMustEnd(); }, ProcessEvents);
}

void TFormMain::WMAppStart()
{
    Busy = true;
    StartMonitorThread();
    ProcessEvents();
    Timing::Sleep(300);
    PlayVavadiza(instance_.FileArgument());
}

void TFormMain::PlayVavadiza(const QString& path)
{
    LUMO_ASSERT_MAIN_THREAD();
    Busy = true;
    try {
        proxySetup();
        ProcessEvents();
        ReadVavadizaFile(path);
        ProcessEvents();
        const std::unique_ptr<QBuffer> stream = DownloadVavadizaData();
        ProcessEvents();

        if (RunOverruled() || !TakePlayMutex())
            return;
        if (instance_.StartedWithFile()) {
            // The older instance steps aside and ends; only then does this one register.
            if (!WaitForPreviousWindow() || RunOverruled())
                return;
            if (!instance_.Register())
                throw Exception(Translations::Text(InstanceMessageContext, InstanceStartFailedMessage));
            WatchTakeOver = true;
            // A newer instance that came during the registration: the monitor makes this
            // one step aside, so nothing is started here.
            if (RunOverruled())
                return;
        }
        StartPlayback(*stream);
    } catch (const Exception& e) {
        // A failure of a run that had to end anyway (a download given up, say) says nothing.
        if (!RunOverruled())
            FailPlaybackRun(e.message());
    } catch (const std::exception& e) {
        if (!RunOverruled())
            FailPlaybackRun(QString::fromLocal8Bit(e.what()));
    }
}

void TFormMain::FailPlaybackRun(const QString& message)
{
    Failed = true;
    Busy = false;
    // A normal window from now on, so that the message is not hidden behind it. Changing the
    // flag re-creates the native window hidden: show it again where it was.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    if (wasVisible)
        show();
    UpdateAccessibleStatus();
    ProcessEvents();
    BxMsgBox->ShowMessageBox(message);
}

bool TFormMain::RunMustEnd() const
{
    if (closed_)
        return true;  // the process is ending: nothing more to do
    return instance_.StartedWithFile() && instance_.NewerInstanceAlive();
}

bool TFormMain::RunOverruled()
{
    if (!RunMustEnd())
        return false;
    if (closed_)
        return true;
    // The newest instance plays. This one leaves without playing; with nothing left to
    // prepare, the monitor closes the window (or, once the take-over watch is armed, makes
    // it step aside).
    HideWindow();
    Busy = false;
    return true;
}

bool TFormMain::TakePlayMutex()
{
    // Taken, abandoned by a process that ended, or unusable: each ends the wait. The mutex
    // then stays with this process until it ends. An older instance that still holds it when
    // it has had its time to step aside hangs: this one does not play alongside it, and says
    // so.
    while (!instance_.TryTakePlayMutex()) {
        if (instance_.OlderInstancesHadTheirTime())
            throw Exception(Translations::Text(InstanceMessageContext, OlderInstanceBlocksPlayMessage));
        Timing::Sleep(PollInterval);
        ProcessEvents();
        if (RunOverruled())
            return false;
    }
    return true;
}

bool TFormMain::WaitForPreviousWindow()
{
    if (!instance_.PreviousWindowStillThere())
        return true;
    ProcessEvents();
    // An older window that outlives its time without holding the right to play does not
    // sound: this one registers and plays all the same.
    for (int poll = 0;
         poll < PlaybackWindowPolls && instance_.PreviousWindowStillThere() && !instance_.OlderInstancesHadTheirTime();
         ++poll) {
        ProcessEvents();
        if (RunOverruled())
            return false;
        Timing::Sleep(PollInterval);
    }
    return true;
}

void TFormMain::StartPlayback(QBuffer& stream)
{
    LUMO_ASSERT_MAIN_THREAD();
    SongTitle->setText(VavadizaTitle);
    ArtistName->setText(VavadizaArtist);
    FitLabelsToText();

    ReplacePlayer(std::make_unique<TSmfPlayer>());
    stream.seek(0);
    smfPlayer_->LoadFromStream(stream);
    // The port's done notices of system-exclusive messages arrive here (MMMomDone), as
    // events of the main thread: waits on the main thread keep its events flowing.
    smfPlayer_->MidiOut->CallBackWindowHandle = this;
    smfPlayer_->SetWaitPump(MainThreadPump);
    if (PlayLimit > 0)
        smfPlayer_->PlayLimit = PlayLimit;

    Starting = true;
    Busy = false;
    try {
        smfPlayer_->OpenPort();
        smfPlayer_->Play();
    } catch (...) {
        // The run has failed: the monitor must see that nothing is starting any more, and
        // must not take the run for one that ended by itself and close the window before its
        // message is shown. Failed is set first: the monitor reads the two flags without a lock.
        Failed = true;
        Starting = false;
        throw;
    }
    Starting = false;
    UpdateAccessibleStatus();
}

void TFormMain::ReplacePlayer(std::unique_ptr<TSmfPlayer> player)
{
    LUMO_ASSERT_MAIN_THREAD();
    // Stop ends the playback thread and waits for it, so the old player is freed only once
    // nothing uses it any more. It is stopped while it is still the window's player: the done
    // notices of its last system-exclusive message, which the wait lets through, reach it.
    if (smfPlayer_ && (smfPlayer_->Playing.load() || smfPlayer_->ThreadRunning()))
        smfPlayer_->Stop();
    std::unique_ptr<TSmfPlayer> old;
    {
        std::lock_guard lock(playerMutex_);
        old = std::exchange(smfPlayer_, std::move(player));
    }
    old.reset();  // the monitor thread no longer sees it
}

void TFormMain::MMMomDone()
{
    if (smfPlayer_)
        smfPlayer_->MidiOut->LongMessageDone();
}
