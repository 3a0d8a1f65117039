#include "TBxTools_MsgBox.h"

#include "platform/EventSound.h"
#include "platform/Exception.h"
#include "platform/ThreadCheck.h"
#include "platform/UserMessage.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

TBxMsgBox* BxMsgBox = nullptr;
TBxCursor* BxCursor = nullptr;

namespace {

struct ButtonKind {
    const char* name;
    const char* caption;
    int result;
};

// Close has no caption or result of its own in the classic table; it closes the box with
// a result that no other kind gives.
const std::array<ButtonKind, BxButtonKindCount> buttonKinds{{
    {"Yes", QT_TRANSLATE_NOOP("TBxMsgBox", "はい(&Y)"), mrYes},
    {"No", QT_TRANSLATE_NOOP("TBxMsgBox", "いいえ(&N)"), mrNo},
    {"OK", "OK", mrOk},
    {"Cancel", QT_TRANSLATE_NOOP("TBxMsgBox", "キャンセル"), mrCancel},
    {"Abort", QT_TRANSLATE_NOOP("TBxMsgBox", "中止(&A)"), mrAbort},
    {"Retry", QT_TRANSLATE_NOOP("TBxMsgBox", "再試行(&R)"), mrRetry},
    {"Ignore", QT_TRANSLATE_NOOP("TBxMsgBox", "無視(&I)"), mrIgnore},
    {"All", QT_TRANSLATE_NOOP("TBxMsgBox", "すべて(&A)"), mrAll},
    {"NoToAll", QT_TRANSLATE_NOOP("TBxMsgBox", "すべていいえ(&O)"), mrNoToAll},
    {"YesToAll", QT_TRANSLATE_NOOP("TBxMsgBox", "すべてはい(&A)"), mrYesToAll},
    {"Help", QT_TRANSLATE_NOOP("TBxMsgBox", "ヘルプ(&H)"), mrNone},
    {"Close", QT_TRANSLATE_NOOP("TBxMsgBox", "閉じる(&C)"), mrClose},
}};

struct MessageType {
    const char* suffix;  // nullptr: caption without suffix, no icon
    QStyle::StandardPixmap icon;
};

const std::array<MessageType, 5> messageTypes{{
    {QT_TRANSLATE_NOOP("TBxMsgBox", "警告"), QStyle::SP_MessageBoxWarning},
    {QT_TRANSLATE_NOOP("TBxMsgBox", "エラー"), QStyle::SP_MessageBoxCritical},
    {QT_TRANSLATE_NOOP("TBxMsgBox", "情報"), QStyle::SP_MessageBoxInformation},
    {QT_TRANSLATE_NOOP("TBxMsgBox", "確認"), QStyle::SP_MessageBoxQuestion},
    {nullptr, QStyle::SP_CustomBase},
}};

// Caption widths per kind, measured once by the first box that needs them and reused by
// every later box whatever its font, until FinalizeBxTools (in the program: for the
// process's life). Touched on the main thread only.
std::array<int, BxButtonKindCount> buttonWidthCache{};

constexpr int iconSize = 32;

// a * b / c rounded to the nearest integer, halves away from zero.
int mulDiv(int a, int b, int c)
{
    const long long n = static_cast<long long>(a) * b;
    const long long q = (2 * std::llabs(n) + std::llabs(c)) / (2 * std::llabs(c));
    return static_cast<int>(((n < 0) != (c < 0)) ? -q : q);
}

// How the message is laid out: word-wrapped, tabs expanded, line breaks kept. The label
// paints with the same flags that measured it, so the text fits its rectangle exactly.
constexpr int messageFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs;

class MessageLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), messageFlags | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : 0), text());
    }
};

QString withoutAccelerators(QString caption)
{
    return caption.remove(QLatin1Char('&'));
}

// The box belongs to the main thread of an application object.
bool onMainThread()
{
    return QCoreApplication::instance() && ThreadCheck::OnMainThread();
}

// The desktop's error sound, or the bell where no sound theme or sound server plays it.
void errorSound()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (EventSound::Play("dialog-error", QCoreApplication::translate("TBxMsgBox", "エラー")))
        return;
    if (onMainThread())
        QApplication::beep();
    else
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QApplication::beep(); }, Qt::QueuedConnection);
}

// The test hook of ShowMessageBox: one append per message, so that messages of several
// threads or processes never interleave.
bool logMessage(const QString& text)
{
    const QString path = qEnvironmentVariable("LUMO_MESSAGE_LOG");
    if (path.isEmpty())
        return false;
    static std::mutex logMutex;
    std::lock_guard lock(logMutex);
    QFile log(path);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(text.toUtf8() + QByteArray("\x1e\n"));
    return true;
}

// The window a box is centred over: the active one, else the first visible ordinary or tool
// window (the player's main window may be either).
QWidget* mainWindowFor(const QWidget* box)
{
    QWidget* active = QApplication::activeWindow();
    if (active && active != box && active->isVisible())
        return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != box && w->isVisible() && (w->windowType() == Qt::Window || w->windowType() == Qt::Tool))
            return w;
    return nullptr;
}

QString shortDateFormat;
QString applicationTitle;  // main thread only

}  // namespace

QString BxButtonName(TBxMsgDlgBtn kind)
{
    return QString::fromLatin1(buttonKinds.at(kind).name);
}
QString BxButtonCaption(TBxMsgDlgBtn kind)
{
    return QCoreApplication::translate("TBxMsgBox", buttonKinds.at(kind).caption);
}
int BxButtonResult(TBxMsgDlgBtn kind)
{
    return buttonKinds.at(kind).result;
}
int BxCachedButtonWidth(TBxMsgDlgBtn kind)
{
    return buttonWidthCache.at(kind);
}

QString BxApplicationTitle()
{
    return applicationTitle.isEmpty() ? QGuiApplication::applicationDisplayName() : applicationTitle;
}

void SetBxApplicationTitle(const QString& title)
{
    applicationTitle = title;
}

void ShowErrorsOf(const std::function<void()>& action)
{
    QString message;
    try {
        action();
        return;
    } catch (const Exception& e) {
        message = e.message();
    } catch (const std::exception& e) {
        message = QString::fromLocal8Bit(e.what());
    }
    // Without the service (tools, early start-up) the text goes wherever user messages go.
    if (BxMsgBox)
        BxMsgBox->ShowMessageBox(message);
    else
        UserMessage::show(message);
}

// --- TBxMessageForm ---

TBxMessageForm::TBxMessageForm()
    : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setLayoutDirection(QApplication::layoutDirection());
    setFont(QApplication::font("QMessageBox"));
    installEventFilter(this);
}

QString TBxMessageForm::BoxText() const
{
    const QString dashes = QString(27, QLatin1Char('-')) + QStringLiteral("\r\n");
    QString captions;
    for (const QPushButton* button : buttons_)
        captions += withoutAccelerators(button->text()) + QStringLiteral("   ");
    const QString crlf = QStringLiteral("\r\n");
    return dashes + windowTitle() + crlf + dashes + (message_ ? message_->text() : QString()) + crlf + dashes + captions
           + crlf + dashes;
}

bool TBxMessageForm::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the box and on every child, so Ctrl+C is seen whichever one has the focus.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_C && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            QApplication::beep();
            QApplication::clipboard()->setText(BoxText());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TBxMessageForm::reject()
{
    // Esc presses the cancel button; a box without one ignores Esc.
    if (cancelButton_)
        cancelButton_->click();
}

void TBxMessageForm::closeEvent(QCloseEvent* event)
{
    // Closed from the window frame: the same as cancelling the box.
    if (isVisible())
        done(mrCancel);
    event->accept();
}

// --- TBxMsgBox ---

int TBxMsgBox::ShowMessageBox(const QString& text, int /*reserved*/, int helpContext)
{
    TBxMsgDlgButtons buttons = BxButtonBit(mbOK);
    if (helpContext >= 0)
        buttons |= BxButtonBit(mbHelp);

    errorSound();
    if (logMessage(text))
        return mrOk;

    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // No windows in this process (a command-line tool): the text goes to standard error.
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return mrOk;
    }
    if (!onMainThread()) {
        // The box belongs to the main thread. The caller does not wait for the user: a
        // worker that reports its own failure must be free to end.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [text, buttons, helpContext] {
                if (BxMsgBox)
                    BxMsgBox->ShowMessageForm(text, mtError, buttons, helpContext, -1, -1, QString(), mbOK);
            },
            Qt::QueuedConnection);
        return mrNone;
    }
    return ShowMessageForm(text, mtError, buttons, helpContext, -1, -1, QString(), mbOK);
}

int TBxMsgBox::ShowMessageForm(const QString& text, TBxMsgDlgType type, TBxMsgDlgButtons buttons, int helpContext,
                               int left, int top, const QString& helpFile, TBxMsgDlgBtn defaultButton)
{
    std::unique_ptr<TBxMessageForm> form(CreateMessageForm(text, type, buttons, defaultButton));
    form->HelpContext = helpContext;
    form->HelpFile = helpFile;
    if (left >= 0)
        form->move(left, form->y());
    if (top >= 0)
        form->move(form->x(), top);
    if (left < 0 && top < 0) {
        if (QWidget* main = mainWindowFor(form.get())) {
            const QRect over = main->frameGeometry();
            QPoint at = over.center() - QPoint(form->width() / 2, form->height() / 2);
            // A box wider than a small main window near the screen edge stays whole on screen.
            if (const QScreen* screen = main->screen()) {
                const QRect area = screen->availableGeometry();
                at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - form->width())));
                at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - form->height())));
            }
            form->move(at);
            // Keep the box above the main window even when that one stays on top.
            form->winId();
            if (form->windowHandle() && main->windowHandle())
                form->windowHandle()->setTransientParent(main->windowHandle());
        }
    }
    return form->exec();
}

TBxMessageForm* TBxMsgBox::CreateMessageForm(const QString& text, TBxMsgDlgType type, TBxMsgDlgButtons buttons,
                                             TBxMsgDlgBtn defaultButton)
{
    auto* form = new TBxMessageForm;

    // Average character size of the box's font.
    const QFontMetrics fm(form->font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int cx = fm.horizontalAdvance(letters) / 52;
    const int cy = fm.height();

    const int hm = mulDiv(8, cx, 4);
    const int vm = mulDiv(8, cy, 8);
    const int hs = mulDiv(10, cx, 4);
    const int vs = mulDiv(10, cy, 8);
    int bw = mulDiv(50, cx, 4);
    const int bh = mulDiv(14, cy, 8);
    const int bs = mulDiv(4, cx, 4);

    int count = 0;
    for (int k = 0; k < BxButtonKindCount; ++k) {
        if (!(buttons & BxButtonBit(TBxMsgDlgBtn(k))))
            continue;
        ++count;
        if (buttonWidthCache[k] == 0)
            buttonWidthCache[k] =
                fm.size(Qt::TextSingleLine | Qt::TextShowMnemonic, BxButtonCaption(TBxMsgDlgBtn(k))).width() + 8;
        bw = std::max(bw, buttonWidthCache[k]);
    }

    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(800, 600);
    const QRect textRect = fm.boundingRect(QRect(0, 0, screenSize.width() / 2, 0), messageFlags, text);
    const int tw = text.isEmpty() ? 0 : textRect.width();
    const int th = text.isEmpty() ? 0 : textRect.height();

    const MessageType& kind = messageTypes.at(type);
    const bool hasIcon = kind.suffix != nullptr;
    int iw = tw;
    int ih = th;
    if (hasIcon) {
        iw = tw + iconSize + hs;
        if (th < iconSize)
            ih = iconSize;
    }

    const int gw = count > 0 ? count * bw + (count - 1) * bs : 0;
    const int clientWidth = std::max(iw, gw) + 2 * hm;
    const int clientHeight = ih + bh + vs + 2 * vm;
    form->setFixedSize(clientWidth, clientHeight);
    form->move(screenSize.width() / 2 - clientWidth / 2, screenSize.height() / 2 - clientHeight / 2);

    form->setWindowTitle(hasIcon ? BxApplicationTitle() + QStringLiteral(" - ")
                                       + QCoreApplication::translate("TBxMsgBox", kind.suffix)
                                 : BxApplicationTitle());

    if (hasIcon) {
        auto* image = new QLabel(form);
        image->setObjectName(QStringLiteral("Image"));
        image->setGeometry(hm, vm, iconSize, iconSize);
        image->setPixmap(form->style()->standardIcon(kind.icon, nullptr, form).pixmap(iconSize, iconSize));
    }

    auto* message = new MessageLabel(form);
    message->setObjectName(QStringLiteral("Message"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setText(text);
    int messageLeft = iw - tw + hm;
    if (form->layoutDirection() == Qt::RightToLeft)
        messageLeft = clientWidth - messageLeft - tw;
    message->setGeometry(messageLeft, vm + 5, tw, th);
    form->message_ = message;

    TBxMsgDlgBtn defaultKind = (buttons & BxButtonBit(mbOK)) ? mbOK : (buttons & BxButtonBit(mbYes)) ? mbYes : mbRetry;
    if (defaultButton != mbOK)
        defaultKind = defaultButton;
    const TBxMsgDlgBtn cancelKind = (buttons & BxButtonBit(mbCancel)) ? mbCancel
                                    : (buttons & BxButtonBit(mbNo))   ? mbNo
                                                                      : mbOK;

    // Table order, with Cancel always last and therefore rightmost.
    QList<TBxMsgDlgBtn> order;
    for (int k = 0; k < BxButtonKindCount; ++k)
        if (k != mbCancel && (buttons & BxButtonBit(TBxMsgDlgBtn(k))))
            order.append(TBxMsgDlgBtn(k));
    if (buttons & BxButtonBit(mbCancel))
        order.append(mbCancel);

    int x = (clientWidth - gw) / 2;
    const int y = ih + vm + vs;
    for (TBxMsgDlgBtn k : order) {
        auto* button = new QPushButton(BxButtonCaption(k), form);
        button->setObjectName(BxButtonName(k));
        button->setGeometry(x, y, bw, bh);
        x += bw + bs;
        const int result = BxButtonResult(k);
        if (k == mbHelp) {
            QObject::connect(button, &QPushButton::clicked, form,
                             [form] { emit form->helpRequested(form->HelpContext); });
        } else if (result != mrNone) {
            QObject::connect(button, &QPushButton::clicked, form, [form, result] { form->done(result); });
        }
        if (k == defaultKind) {
            button->setDefault(true);
            form->defaultButton_ = button;
        }
        if (k == cancelKind)
            form->cancelButton_ = button;
        form->buttons_.append(button);
    }
    if (QPushButton* def = form->defaultButton_) {
        // First in the tab order, and the focus when the box opens.
        if (!form->buttons_.isEmpty() && form->buttons_.first() != def)
            QWidget::setTabOrder(def, form->buttons_.first());
        def->setFocus();
    }

    for (QObject* child : form->children())
        if (child->isWidgetType())
            child->installEventFilter(form);
    return form;
}

// --- TBxCursor ---

namespace {
int busyCount = 0;
Qt::CursorShape databaseWaitShape = Qt::BusyCursor;
}  // namespace

TBxCursor::TBxCursor()
{
    databaseWaitShape = Qt::WaitCursor;
}

TBxCursor::~TBxCursor()
{
    --busyCount;
    if (busyCount < 1) {
        busyCount = 0;
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            while (QApplication::overrideCursor())
                QApplication::restoreOverrideCursor();
    }
}

void TBxCursor::BeginBusy()
{
    ++busyCount;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void TBxCursor::EndBusy()
{
    if (busyCount < 1)
        return;
    --busyCount;
    QApplication::restoreOverrideCursor();
}

int TBxCursor::BusyCount()
{
    return busyCount;
}
Qt::CursorShape TBxCursor::DatabaseWaitCursor()
{
    return databaseWaitShape;
}

// --- start-up and shutdown ---

QString BxShortDateFormat()
{
    return shortDateFormat;
}

void InitializeBxTools()
{
    if (!BxMsgBox)
        BxMsgBox = new TBxMsgBox;
    if (!BxCursor)
        BxCursor = new TBxCursor;
    shortDateFormat = QStringLiteral("yyyy/MM/dd");
    UserMessage::setHandler([](const QString& text) {
        if (BxMsgBox)
            BxMsgBox->ShowMessageBox(text, 0, -1);
    });
}

void FinalizeBxTools()
{
    UserMessage::setHandler({});
    delete BxMsgBox;
    BxMsgBox = nullptr;
    delete BxCursor;
    BxCursor = nullptr;
    buttonWidthCache.fill(0);
}
