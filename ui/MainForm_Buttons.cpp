// The main window's buttons and its hidden debug controls.

#include "MainForm.h"

#include "foundation/TBxCtrl.h"
#include "foundation/TBxTools_MsgBox.h"
#include "foundation/TBxTools_Profile.h"
#include "net/Extract.h"
#include "platform/Exception.h"
#include "platform/Timing.h"
#include "smf/smf_play.h"
#include "ui/ProxyDialog.h"
#include "ui/SkinWidgets.h"
#include "widgets/zAnimate.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

// Each panel's pressed, released and clicked signals reach their own handlers; only the click
// handlers go through ShowingErrors, so an error a click raises reaches the message box instead of
// leaving the slot.
void TFormMain::ConnectButtons()
{
    // The stop button's three pictures share one set of handlers: whichever shows reacts.
    connect(stop_button_panel, &QAbstractButton::pressed, this, &TFormMain::stop_button_normalMouseDown);
    connect(stop_button_panel, &QAbstractButton::released, this, &TFormMain::stop_button_normalMouseUp);
    connect(stop_button_panel, &QAbstractButton::clicked, this, ShowingErrors([this] { stop_button_normalClick(); }));
    // Entered and Left switch to and from the hover picture, so exactly one of the three stop
    // pictures shows at any time.
    connect(stop_button_panel, &TSkinPanel::Entered, this, &TFormMain::stop_button_normalMouseEnter);
    connect(stop_button_panel, &TSkinPanel::Left, this, &TFormMain::stop_button_normalMouseLeave);

    connect(close_button_panel, &QAbstractButton::pressed, this, &TFormMain::close_button_normalMouseDown);
    connect(close_button_panel, &QAbstractButton::released, this, &TFormMain::close_button_normalMouseUp);
    connect(close_button_panel, &QAbstractButton::clicked, this, ShowingErrors([this] { close_button_normalClick(); }));

    connect(proxy_button_panel, &QAbstractButton::pressed, this, &TFormMain::proxy_button_normalMouseDown);
    connect(proxy_button_panel, &QAbstractButton::released, this, &TFormMain::proxy_button_normalMouseUp);
    connect(proxy_button_panel, &QAbstractButton::clicked, this, ShowingErrors([this] { proxy_button_normalClick(); }));

    // The debug controls' handlers raise their errors: the message box shows them.
    connect(Play, &TzColorBtn::clicked, this, ShowingErrors([this] { PlayClick(); }));
    connect(Button1, &QPushButton::clicked, this, ShowingErrors([this] { Button1Click(); }));
}

void TFormMain::stop_button_normalClick()
{
    // Also when the song has ended: Stop then only silences the port again. A window started
    // with a file closes within one monitor cycle.
    if (smfPlayer_)
        smfPlayer_->Stop();
}

// The pressed picture replaces whichever of the other two showed.
void TFormMain::stop_button_normalMouseDown()
{
    stop_button_positive->show();
    stop_button_normal->hide();
    stop_button_over->hide();
}

void TFormMain::stop_button_normalMouseEnter()
{
    stop_button_over->show();
    stop_button_normal->hide();
    stop_button_positive->hide();
}

void TFormMain::stop_button_normalMouseLeave()
{
    stop_button_normal->show();
    stop_button_over->hide();
    stop_button_positive->hide();
}

// The pointer is still over the button on release, so the hover picture returns rather than the
// normal one. Qt emits released before clicked, so the repaint done here comes before the stop
// itself.
void TFormMain::stop_button_normalMouseUp()
{
    stop_button_over->show();
    stop_button_normal->hide();
    stop_button_positive->hide();
    QCoreApplication::processEvents();
}

// While a playback run is preparing (Busy), the close button neither changes its face nor closes
// the window.
void TFormMain::close_button_normalMouseDown()
{
    // The pressed picture under the panel shows through.
    if (!Busy)
        close_button_panel->ShowFace(false);
}

void TFormMain::close_button_normalMouseUp()
{
    if (!Busy) {
        close_button_panel->ShowFace(true);
        QCoreApplication::processEvents();
    }
}

// Same Busy gate as the press and release handlers: a click during preparation is ignored.
void TFormMain::close_button_normalClick()
{
    if (!Busy)
        close();
}

void TFormMain::proxy_button_normalMouseDown()
{
    proxy_button_panel->ShowFace(false);
    QCoreApplication::processEvents();
}

void TFormMain::proxy_button_normalMouseUp()
{
    proxy_button_panel->ShowFace(true);
    QCoreApplication::processEvents();
}

// The modal dialog works on the user profile. proxySetup reads that profile before every playback
// run, so changes apply from the next run.
void TFormMain::proxy_button_normalClick()
{
    TDlgProxy dialog(this, *UserProfile);
    dialog.exec();
}

// The type is chosen by substring, after lowering: "Song.ZIP" plays as an archive, and a name
// holding both ".kpa" and ".zip" takes the audition path.
void TFormMain::PlayClick()
{
    const QString text = Filename->text();
    if (text.isEmpty())
        throw Exception(tr("ファイル名を指定して下さい。"));
    if (!QFile::exists(text))
        throw Exception(tr("ファイルが見つかりません。"));
    const QString lower = text.toLower();
    if (lower.contains(QStringLiteral(".kpa"))) {
        PlayVavadiza(text);
        return;
    }
    if (!lower.contains(QStringLiteral(".zip")))
        throw Exception(tr("ZIPファイルを指定して下さい。"));
    // The song that plays is stopped before the archive is read.
    if (smfPlayer_ && smfPlayer_->Playing.load()) {
        smfPlayer_->Stop();
        QCoreApplication::processEvents();
        Timing::Sleep(200);
    }
    std::unique_ptr<QBuffer> stream;
    try {
        // The pump keeps the window's events flowing while the archive is unpacked.
        stream = extract(QFile::encodeName(text), [] { QCoreApplication::processEvents(); });
    } catch (const EFailureWithoutText&) {
        // The archive layer leaves the text to its caller; an empty box would say nothing.
        throw Exception(tr("ZIPファイルからMIDIファイルを取り出せません。"));
    }
    // In seconds: StartPlayback hands any value above 0 to the player, so an archive plays for at
    // most 45 s.
    PlayLimit = 45;
    StartPlayback(*stream);
}

void TFormMain::Button1Click()
{
    // Only reads the file: the title and artist labels and the four fields are filled, and nothing
    // is downloaded or played.
    ReadVavadizaFile(TestFile->text());
}
