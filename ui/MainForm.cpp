#include "MainForm.h"

#include "foundation/TBxTools_MsgBox.h"
#include "foundation/TBxTools_Profile.h"
#include "net/DownloadVavadizaData.h"
#include "net/ProxySetup.h"
#include "platform/Exception.h"
#include "ui/VavadizaReveal.h"
#include "vavadiza/VavadizaFile.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <thread>

namespace {

void Sleep(int milliseconds)
{
    QThread::msleep(milliseconds);
}

// The window's caption; not visible, the window has no title bar.
const QString FormCaption = QStringLiteral("LUMO試聴プレーヤー");

// Polls of the previous instance's window in the playback run, 300 ms apart.
constexpr int PreviousWindowPolls = 501;

}  // namespace

TFormMain::TFormMain(TInstanceState& instance, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      instance_(instance),
      window_(FormCaption)
{
    setWindowTitle(FormCaption);
    CreateComponents();
    FormCreate();
}

TFormMain::~TFormMain()
{
    // A window destroyed without having been closed still must not leave its monitor
    // thread running against it.
    StopMonitorThread();
}

void TFormMain::CreateComponents()
{
    UserProfile = new TBxUserProfile(this);
    UserProfile->SetRootKey(QStringLiteral("Karvell\\LumoVavadiza"));
    UserProfile->SetMaxRecentFiles(0);
    UserProfile->Loaded();

    // Title and artist: 13-pixel text on the window's own surface, bottom-aligned, growing
    // to the right with the text; an ampersand is shown as it is.
    QFont labelFont(QStringLiteral("Tahoma"));
    labelFont.setPixelSize(13);
    const auto makeLabel = [&](int top, const QColor& colour) {
        auto* label = new QLabel(this);
        label->setFont(labelFont);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        label->setAttribute(Qt::WA_TranslucentBackground);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
        label->setGeometry(70, top, FormWidth - 70, 16);
        return label;
    };
    SongTitle = makeLabel(41, Qt::black);
    ArtistName = makeLabel(59, QColor(33, 120, 194));
}

void TFormMain::FormCreate()
{
    // Where later instances find this window: the application window's user data.
    if (instance_.ApplicationWindow)
        instance_.ApplicationWindow->setUserData(window_.handle());

    setFixedSize(FormWidth, FormHeight);
    PlayMarkFrame = -1;

    if (!instance_.StartedWithFile) {
        WatchTakeOver = true;
        new TMonitorThread(this);
    } else {
        AutoClose = true;
        // Open where the older instance's main window is: this instance replaces it.
        if (instance_.PreviousWindow != 0 && WindowDirectory::isWindow(instance_.PreviousWindow)) {
            const WindowHandle previousMain = WindowDirectory::userData(instance_.PreviousWindow);
            if (previousMain != 0) {
                if (const auto rect = WindowDirectory::windowRect(previousMain))
                    move(rect->topLeft());
            }
        }
        QCoreApplication::postEvent(this, new QEvent(WM_APP_START));
    }
    publishGeometry();
    proxySetup();
}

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
    VavadizaTitle = fields.VavadizaTitle;
    VavadizaArtist = fields.VavadizaArtist;
    VavadizaUrl = fields.VavadizaUrl;
    PlayLimit = fields.PlayLimit;
}

std::unique_ptr<QBuffer> TFormMain::DownloadVavadizaData()
{
    return ::DownloadVavadizaData(HTTP, VavadizaUrl);
}

bool TFormMain::event(QEvent* event)
{
    if (event->type() == WM_APP_START) {
        WMAppStart();
        return true;
    }
    return QWidget::event(event);
}

void TFormMain::WMAppStart()
{
    Busy = true;
    new TMonitorThread(this);
    QCoreApplication::processEvents();
    Sleep(300);
    PlayVavadiza(instance_.FileArgument);
}

void TFormMain::PlayVavadiza(const QString& path)
{
    Q_UNUSED(path);
    Busy = true;
    try {
        if (!TakePlayMutex())
            return;

        if (instance_.StartedWithFile) {
            // The older instance steps aside and ends; only then does this one register.
            if (!WaitForPreviousWindow())
                return;
            if (instance_.InstanceAtom == 0) {
                AtomValue atom = AtomTable::find(instance_.AtomName);
                if (atom == 0)
                    atom = AtomTable::add(instance_.AtomName);
                instance_.InstanceAtom = atom;
                if (atom == 0) {
                    // Busy stays set: the window neither closes by itself nor steps aside.
                    BxMsgBox->ShowMessageBox(InstanceStartFailedMessage);
                    return;
                }
            }
            WatchTakeOver = true;
        }
    } catch (const Exception& e) {
        Failed = true;
        Busy = false;
        // A normal window from now on, so that the message is not hidden behind it.
        const bool wasVisible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
        if (wasVisible)
            show();
        QCoreApplication::processEvents();
        BxMsgBox->ShowMessageBox(e.message());
    }
}

bool TFormMain::TakePlayMutex()
{
    // Taken, abandoned by a process that ended, or failed: each ends the wait. The mutex then
    // stays with this process until it ends.
    NamedMutex* mutex = instance_.PlayMutex.get();
    while (mutex && mutex->tryLock() == NamedMutex::TryResult::Busy) {
        Sleep(300);
        QCoreApplication::processEvents();
        if (closed_)
            return false;  // the process is ending: nothing more to wait for
    }
    return !closed_;
}

bool TFormMain::WaitForPreviousWindow()
{
    const WindowHandle previous = instance_.PreviousWindow;
    if (previous == 0 || !WindowDirectory::isWindow(previous))
        return true;
    QCoreApplication::processEvents();
    for (int poll = 0; poll < PreviousWindowPolls && WindowDirectory::isWindow(previous); ++poll) {
        QCoreApplication::processEvents();
        if (closed_)
            return false;
        Sleep(300);
    }
    return !closed_;
}

void TFormMain::HideWindow()
{
    hide();
}

void TFormMain::UpdateMarks()
{
    if (Busy)
        BlinkCount = BlinkCount + 1;
    if (!IsPlaying())
        PlayMarkFrame = -1;
    else
        PlayMarkFrame = (PlayMarkFrame + 1) % 3;
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    FormClose();
    closed_ = true;
    event->accept();
    emit Closed();
}

void TFormMain::FormClose()
{
    StopMonitorThread();
}

void TFormMain::StopMonitorThread()
{
    {
        std::lock_guard lock(monitorMutex_);
        if (TMonitorThread* thread = monitorThread_.load())
            thread->Terminate();
    }
    // The thread sees the request at the start of its next cycle. Its requests to run a
    // window update are dropped once termination is asked for, so this wait cannot block it.
    // The field is read under the lock: the thread clears it while holding the lock, and the
    // window may be destroyed as soon as this returns, so the thread must have let go of the
    // lock (a member of this window) by then.
    for (;;) {
        {
            std::lock_guard lock(monitorMutex_);
            if (monitorThread_.load() == nullptr)
                return;
        }
        Sleep(200);
    }
}

void TFormMain::monitorStarted(TMonitorThread* thread)
{
    std::lock_guard lock(monitorMutex_);
    monitorThread_ = thread;
}

void TFormMain::monitorEnded()
{
    std::lock_guard lock(monitorMutex_);
    monitorThread_ = nullptr;
}

void TFormMain::publishGeometry()
{
    window_.setRect(frameGeometry());
}

void TFormMain::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    publishGeometry();
}

void TFormMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    publishGeometry();
}

void TFormMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    publishGeometry();
    window_.setVisible(true);
}

void TFormMain::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    window_.setVisible(false);
}

// --- TMonitorThread ---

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

        // A newer instance has deleted the atom: hide, give it time, close.
        if (watching && atom == 0) {
            Synchronize([form = Form] { form->HideWindow(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
            QMetaObject::invokeMethod(Form, "close", Qt::QueuedConnection);
            Terminate();
            break;
        }

        // The playback run is over.
        if (Form->AutoClose && !Form->Busy && !Form->Starting && !Form->IsPlaying()) {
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
