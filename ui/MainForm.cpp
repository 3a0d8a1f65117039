// The main window: its components, its creation and the window updates that the monitor
// thread has run. The playback run is in MainForm_Playback.cpp, the buttons in
// MainForm_Buttons.cpp, the monitor thread in MainForm_Monitor.cpp.

#include "MainForm.h"

#include "foundation/TBxCtrl.h"
#include "foundation/TBxTools_FormPosition.h"
#include "foundation/TBxTools_Profile.h"
#include "platform/MidiDevice.h"
#include "platform/ThreadCheck.h"
#include "smf/smf_play.h"
#include "ui/Accessibility.h"
#include "ui/Artwork.h"
#include "ui/ProxyDialog.h"
#include "ui/SkinWidgets.h"
#include "ui/WindowShape.h"
#include "widgets/Mystd.h"
#include "widgets/zAnimate.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>

namespace {

// The window's caption; not visible, the window has no title bar. The window directory knows
// the window by it as written here, in every language.
const char FormCaption[] = QT_TRANSLATE_NOOP("TFormMain", "LUMO試聴プレーヤー");

// Tahoma where it is installed. Linux desktops rarely have it, and Japanese titles need a font
// with Japanese glyphs: the next families are such fonts (the project's set-up installs Noto
// Sans CJK), and Qt takes every character from the first family that has it.
QFont FormFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"),
                      QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic"),
                      QStringLiteral("Droid Sans Fallback")});
    font.setPixelSize(pixelSize);
    return font;
}

// The right edge of the recessed field that title and artist are written in.
constexpr int TextFieldRight = 405;

}  // namespace

QPoint WithinArea(const QRect& frame, const QRect& area)
{
    const int left = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int top = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    return {left, top};
}

TFormMain::TFormMain(TInstanceCoordinator& instance, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      instance_(instance),
      window_(QString::fromUtf8(FormCaption))
{
    Accessibility::Install();
    setObjectName(QStringLiteral("FormMain"));  // its saved position is the section "Main"
    setWindowTitle(tr(FormCaption));
    setFont(FormFont(11));
    CreateComponents();
    FormCreate();
}

TFormMain::~TFormMain()
{
    // A window destroyed without having been closed still must not leave its monitor
    // thread running against it.
    StopMonitorThread();
    FormDestroy();
}

void TFormMain::CreateComponents()
{
    // Pictures, labels and lines, from back to front; the panels come last and lie above them.
    const auto picture = [this](const QString& name, int left, int top) {
        auto* image = new TSkinImage(name, this);
        image->move(left, top);
        return image;
    };
    Image = picture(QStringLiteral("background"), 0, 0);
    close_button_positive = picture(QStringLiteral("close_button_positive"), 401, 8);

    // Title and artist: bottom-aligned, transparent, an ampersand shown as it is. A screen
    // reader reads their texts as their names, and what they are as their descriptions.
    const auto label = [this](const QString& name, const QString& caption, int top, const QColor& colour) {
        auto* text = new QLabel(this);
        text->setObjectName(name);
        text->setAccessibleDescription(caption);
        text->setFont(FormFont(13));
        text->setTextFormat(Qt::PlainText);
        text->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        text->setAttribute(Qt::WA_TranslucentBackground);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, colour);
        text->setPalette(palette);
        text->setGeometry(70, top, 0, 16);
        return text;
    };
    SongTitle = label(QStringLiteral("SongTitle"), tr("曲名"), 41, Qt::black);
    ArtistName = label(QStringLiteral("ArtistName"), tr("アーティスト"), 59, QColor(33, 120, 194));

    proxy_button_active = picture(QStringLiteral("proxy_button_active"), 374, 115);
    play_mark_positive0 = picture(QStringLiteral("play_mark_positive0"), 149, 108);
    play_mark_positive1 = picture(QStringLiteral("play_mark_positive1"), 149, 108);
    play_mark_positive2 = picture(QStringLiteral("play_mark_positive2"), 149, 108);
    play_mark_positive3 = picture(QStringLiteral("play_mark_positive3"), 149, 108);
    play_mark_positive1->hide();
    play_mark_positive2->hide();
    play_mark_positive3->hide();
    download_mark_positive = picture(QStringLiteral("download_mark_positive"), 24, 95);
    download_mark_positive->setProperty(Accessibility::StatusProperty, true);  // always shown
    download_mark_active = picture(QStringLiteral("download_mark_active"), 24, 95);
    download_mark_active->hide();
    play_mark_negative = picture(QStringLiteral("play_mark_negative"), 149, 108);

    const auto line = [this](const QString& name, const QRect& geometry) {
        auto* shape = new TSkinLine(QColor(191, 191, 191), this);
        shape->setObjectName(name);
        shape->setGeometry(geometry);
        shape->hide();
        return shape;
    };
    DotLeft = line(QStringLiteral("DotLeft"), QRect(0, 0, 1, 138));
    DotBottom = line(QStringLiteral("DotBottom"), QRect(0, 136, 423, 2));
    DotTop = line(QStringLiteral("DotTop"), QRect(0, 0, 423, 2));

    const auto panel = [this](const QString& name, const QString& accessibleName, const QRect& geometry) {
        auto* button = new TSkinPanel(accessibleName, this);
        button->setObjectName(name);
        button->setGeometry(geometry);
        return button;
    };
    const auto pictureIn = [](TSkinPanel* holder, const QString& name) {
        auto* image = new TSkinImage(name, holder);
        image->move(0, 0);
        return image;
    };
    close_button_panel = panel(QStringLiteral("close_button_panel"), tr("閉じる"), QRect(401, 8, 13, 13));
    close_button_normal = pictureIn(close_button_panel, QStringLiteral("close_button_normal"));
    stop_button_panel = panel(QStringLiteral("stop_button_panel"), tr("停止"), QRect(208, 93, 88, 37));
    stop_button_normal = pictureIn(stop_button_panel, QStringLiteral("stop_button_normal"));
    stop_button_over = pictureIn(stop_button_panel, QStringLiteral("stop_button_over"));
    stop_button_positive = pictureIn(stop_button_panel, QStringLiteral("stop_button_positive"));
    stop_button_over->hide();
    stop_button_positive->hide();
    proxy_button_panel = panel(QStringLiteral("proxy_button_panel"), tr("プロキシ設定"), QRect(374, 115, 40, 13));
    proxy_button_normal = pictureIn(proxy_button_panel, QStringLiteral("proxy_button_normal"));

    CreateDebugControls();
    ConnectButtons();
    // Keyboard order: stop, proxy settings, close.
    setTabOrder(stop_button_panel, proxy_button_panel);
    setTabOrder(proxy_button_panel, close_button_panel);

    // The components that come to life while the window is loaded: the profiles open their
    // settings, the saved position is restored, and the window becomes draggable.
    UserProfile = new TBxUserProfile(this);
    UserProfile->SetRootKey(QStringLiteral("Karvell\\LumoVavadiza"));
    UserProfile->SetMaxRecentFiles(0);
    FormPosition = new TBxFormPosition(this);
    FormPosition->Kind = pkPoint;
    FormPosition->EnableState = true;
    FormPosition->DefaultLeft = 20;
    FormPosition->DefaultTop = 20;
    FormPosition->DefaultWidth = -1;
    FormPosition->DefaultHeight = -1;
    FormPosition->Origin = poScreen;
    FormPosition->Position = poDesigned;
    FormPosition->SaveStatus = true;
    FormPosition->SetUserProfile(UserProfile);
    SystemProfile = new TBxSystemProfile(this);
    SystemProfile->SetRootKey(QStringLiteral("TEST\\TESTAPP"));
    zTitleBar1 = new TzTitleBar(this);
    zTitleBar1->SetTitleBarOnFormShow(false);

    UserProfile->Loaded();
    FormPosition->Loaded();
    SystemProfile->Loaded();
    zTitleBar1->Loaded();
}

void TFormMain::CreateDebugControls()
{
    // Developer controls beyond the window's right edge. They are never seen, so they are
    // kept out of the keyboard's reach: a key press must not start them unseen.
    Play = new TzGradBtn(this);
    Play->setObjectName(QStringLiteral("Play"));
    Play->setGeometry(426, 0, 37, 25);
    Play->SetCaption(QStringLiteral("▼"));
    QFont playFont;
    playFont.setFamilies({QStringLiteral("@ＭＳ ゴシック"), QStringLiteral("Noto Sans CJK JP")});
    playFont.setPixelSize(11);
    Play->setFont(playFont);
    Play->SetColor(QColor(255, 251, 240));     // cream
    Play->SetEndColor(QColor(166, 202, 240));  // sky blue

    // A path edit with its "..." button that fills it from an open-file dialog.
    const auto pathField = [this](const QString& name, const QRect& geometry, const QString& initialPath) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setGeometry(geometry);
        edit->setText(initialPath);
        return edit;
    };
    const auto browseButton = [this](const QString& name, const QRect& geometry, QLineEdit* edit) {
        auto* button = new TBxBrowseButton(this);
        button->setObjectName(name);
        button->setGeometry(geometry);
        button->setText(QStringLiteral("..."));
        button->SetBrowseType(bbOpenDialog);
        button->SetEdit(edit);
        return button;
    };
    Filename = pathField(QStringLiteral("Filename"), QRect(426, 39, 273, 21),
                         QDir::tempPath() + QStringLiteral("/vavadiza.zip"));
    BxBrowseButton1 = browseButton(QStringLiteral("BxBrowseButton1"), QRect(705, 40, 22, 20), Filename);
    BxBrowseButton1->Filter = tr("ZIPファイル(*.zip)|*.zip");
    TestFile = pathField(QStringLiteral("TestFile"), QRect(426, 84, 273, 21),
                         QDir::tempPath() + QStringLiteral("/vavadiza.kpla"));
    BxBrowseButton2 = browseButton(QStringLiteral("BxBrowseButton2"), QRect(705, 85, 22, 20), TestFile);

    Button1 = new QPushButton(tr("ファイル解析"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(733, 84, 75, 25);

    for (QWidget* control :
         {static_cast<QWidget*>(Play), static_cast<QWidget*>(Filename), static_cast<QWidget*>(BxBrowseButton1),
          static_cast<QWidget*>(TestFile), static_cast<QWidget*>(BxBrowseButton2), static_cast<QWidget*>(Button1)})
        control->setFocusPolicy(Qt::ClickFocus);
}

void TFormMain::FormCreate()
{
    // Where later instances find this window: the application window's user data.
    instance_.SetMainWindow(window_.handle());

    // The window has the background picture's size and outline.
    setFixedSize(Artwork::PictureSize(QStringLiteral("background")));
    WindowShape::Apply(this, Artwork::Image(QStringLiteral("background")));

    // The grey lines DotTop, DotLeft and DotBottom stay hidden: they marked the panel's edge
    // on systems that cannot show it translucent, and here the artwork draws that edge
    // itself, translucent over a compositing manager and cut to its outline without one.

    SongTitle->clear();
    ArtistName->clear();
    FitLabelsToText();
    PlayMarkFrame = -1;
    UpdateAccessibleStatus();
    KeepOnScreen(true);  // the saved or default place

    if (!instance_.StartedWithFile()) {
        WatchTakeOver = true;
        StartMonitorThread();
    } else {
        AutoClose = true;
        // Open where the older instance's main window is: this instance replaces it.
        if (instance_.PreviousWindowStillThere()) {
            const WindowHandle previousMain = WindowDirectory::userData(instance_.PreviousWindow());
            if (previousMain != 0) {
                if (const auto rect = WindowDirectory::windowRect(previousMain))
                    move(rect->topLeft());
            }
        }
        QCoreApplication::postEvent(this, new QEvent(WM_APP_START));
    }
    // Where the older window stood is kept as it was, unless no screen shows it any more.
    KeepOnScreen(false);
    publishGeometry();
    proxySetup();
}

void TFormMain::KeepOnScreen(bool whole)
{
    // A position saved while another screen was attached would leave the window, which has no
    // frame to pull it back by, where nobody can see or close it: it goes to the default place.
    const QRect frame = frameGeometry();
    const QScreen* home = nullptr;
    int mostSeen = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect seen = screen->availableGeometry().intersected(frame);
        if (seen.width() >= 40 && seen.height() >= 20 && seen.width() * seen.height() > mostSeen) {
            mostSeen = seen.width() * seen.height();
            home = screen;
        }
    }
    if (!home) {
        home = QGuiApplication::primaryScreen();
        if (!home)
            return;
        move(home->availableGeometry().topLeft() + QPoint(FormPosition->DefaultLeft, FormPosition->DefaultTop));
    }
    // Whole, inside the work area of its screen: not under a panel, not past an edge (the
    // default place (20, 20) lies under GNOME's top bar).
    if (whole)
        move(WithinArea(frameGeometry(), home->availableGeometry()));
}

void TFormMain::FitLabelsToText()
{
    for (QLabel* text : {SongTitle, ArtistName}) {
        const int wanted = text->text().isEmpty() ? 0 : text->sizeHint().width();
        text->resize(std::min(wanted, TextFieldRight - text->x()), text->height());
    }
}

bool TFormMain::IsPlaying() const
{
    std::lock_guard lock(playerMutex_);
    return smfPlayer_ && smfPlayer_->Playing.load();
}

bool TFormMain::IsRingingOut() const
{
    std::lock_guard lock(playerMutex_);
    return smfPlayer_ && !smfPlayer_->Playing.load() && smfPlayer_->ThreadRunning();
}

void TFormMain::HideWindow()
{
    LUMO_ASSERT_MAIN_THREAD();
    hide();
}

void TFormMain::FadeOutPlayback()
{
    LUMO_ASSERT_MAIN_THREAD();
    if (smfPlayer_ && smfPlayer_->Playing.load())
        smfPlayer_->FadeOut();
}

void TFormMain::StepAside()
{
    HideWindow();
    FadeOutPlayback();  // only when a song plays
}

void TFormMain::CloseLater()
{
    QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
}

void TFormMain::UpdateMarks()
{
    LUMO_ASSERT_MAIN_THREAD();
    UpdateAccessibleStatus();

    // Download mark: lit on every other cycle while the run prepares. The grey mark under it
    // always shows.
    if (!Busy) {
        if (!download_mark_active->isHidden())
            download_mark_active->hide();
    } else {
        BlinkCount = BlinkCount + 1;
        download_mark_active->setVisible(BlinkCount % 2 != 0);
    }

    // Play mark: idle, or a light running from left to right while the music plays.
    if (!IsPlaying()) {
        play_mark_negative->show();
        play_mark_positive1->hide();
        play_mark_positive2->hide();
        play_mark_positive3->hide();
        PlayMarkFrame = -1;
        return;
    }
    play_mark_negative->hide();
    if (PlayMarkFrame < 0) {
        play_mark_positive0->show();
    } else {
        TSkinImage* const frames[] = {play_mark_positive2, play_mark_positive3, play_mark_positive1};
        for (int i = 0; i < 3; ++i) {
            if (i == PlayMarkFrame)
                frames[i]->show();
            else if (!frames[i]->isHidden())
                frames[i]->hide();
        }
        if (!play_mark_positive0->isHidden())
            play_mark_positive0->hide();
    }
    PlayMarkFrame = (PlayMarkFrame + 1) % 3;
}

void TFormMain::UpdateAccessibleStatus()
{
    const QString status = Busy ? tr("準備中") : IsPlaying() ? tr("再生中") : tr("待機中");
    // Every change is announced to assistive technology, so only a real one is made.
    if (download_mark_positive->accessibleName() != status)
        download_mark_positive->setAccessibleName(status);
}

bool TFormMain::event(QEvent* event)
{
    if (event->type() == WM_APP_START) {
        WMAppStart();
        return true;
    }
    if (event->type() == MidiDevice::DoneEvent::eventType()) {
        MMMomDone();
        return true;
    }
    // A label whose text changed asks its parent for a new layout: title and artist grow
    // with their texts.
    if (event->type() == QEvent::LayoutRequest)
        FitLabelsToText();
    return QWidget::event(event);
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    // The process ends with this window. A dialog it opened goes with it unchecked: its
    // close check would refuse the application's quit and keep the process alive.
    for (TDlgProxy* dialog : findChildren<TDlgProxy*>())
        dialog->Abandon();
    FormClose();
    closed_ = true;
    event->accept();
    emit Closed();
}

void TFormMain::FormClose()
{
    StopMonitorThread();
}

void TFormMain::FormDestroy()
{
    // Stop waits until the playback thread has ended, so the player can go right after it.
    // No events are processed while the window is being destroyed: the wait only waits.
    if (smfPlayer_)
        smfPlayer_->SetWaitPump({});
    ReplacePlayer(nullptr);
}

void TFormMain::StartMonitorThread()
{
    TMonitorThread::Window& window = *this;
    monitor_ = std::make_unique<TMonitorThread>(state_, instance_, window);
    monitor_->Start();
}

void TFormMain::StopMonitorThread()
{
    LUMO_ASSERT_MAIN_THREAD();
    if (!monitor_)
        return;
    // The thread sees the request within one cycle. A window update it asks the main thread
    // for meanwhile is dropped once termination is asked for, so this wait cannot block it.
    monitor_->Terminate();
    monitor_->WaitFor();
    monitor_.reset();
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
