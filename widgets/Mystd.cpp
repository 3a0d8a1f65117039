/*
 * Lets a form without a title bar be dragged by its background. TzTitleBar finds its form when
 * constructed. Loaded applies TitleBarOnFormShow through SetTitleBar and installs event filters on
 * the form and on its current native QWindow. eventFilter re-picks that QWindow when the form is
 * shown or its window id changes. A left press that IsDragSpot accepts asks the window system to
 * move the window; when it cannot, the form is moved from mouse-move events until release.
 * titleBarPresent_ caches HasTitleBar for the hit test and is refreshed after every title bar
 * change.
 */
#include "Mystd.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace {

// Children drawn straight onto the form without input of their own: a press on them is a
// press on the form.
bool isWindowless(const QWidget* w)
{
    // Labels and widgets with the property always count. A QLabel is also a QFrame, so it is
    // accepted here whatever its frame shape.
    if (w->property("windowless").toBool() || qobject_cast<const QLabel*>(w))
        return true;
    if (auto* frame = qobject_cast<const QFrame*>(w))
        return frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine;
    return false;
}

// Everything removed to hide the caption, including the minimise, maximise and help buttons, so no
// caption button is left.
constexpr Qt::WindowFlags titleHints = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                                       | Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint;

}  // namespace

TzTitleBar::TzTitleBar(QObject* owner) : QObject(owner)
{
    // The form is fixed here; OwnerForm raises EComponentError when no form is found, so
    // construction fails.
    form_ = OwnerForm();
    titleBarPresent_ = HasTitleBar();
}

TzTitleBar::~TzTitleBar()
{
    // The filters exist only after Loaded set hooked_. The QPointers are null once the form or
    // window is gone.
    if (hooked_) {
        if (form_)
            form_->removeEventFilter(this);
        if (window_)
            window_->removeEventFilter(this);
    }
}

QWidget* TzTitleBar::OwnerForm() const
{
    // Starts at the owner itself and walks QObject parents, so a non-widget owner between the
    // component and the form is allowed.
    for (QObject* o = parent(); o; o = o->parent())
        if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
            return static_cast<QWidget*>(o);
    throw EComponentError(QStringLiteral("NoForm"));
}

bool TzTitleBar::HasTitleBar() const
{
    const QWidget* form = OwnerForm();
    const Qt::WindowFlags flags = form->windowFlags();
    // Window types that never carry a caption.
    switch (form->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop: return false;
    default: break;
    }
    if (flags & Qt::FramelessWindowHint)
        return false;
    // Without CustomizeWindowHint the window manager's default decoration includes a title. With
    // it, only an explicit WindowTitleHint gives one.
    return !(flags & Qt::CustomizeWindowHint) || (flags & Qt::WindowTitleHint);
}

void TzTitleBar::SetTitleBar(bool show)
{
    QWidget* form = OwnerForm();
    Qt::WindowFlags flags = form->windowFlags();
    if (flags & Qt::FramelessWindowHint)
        return;  // a form without a border stays as it is

    // Tool windows keep their flags, but OnChange still fires below.
    const bool tool = form->windowType() == Qt::Tool;
    const bool has = HasTitleBar();
    Qt::WindowFlags wanted = flags;
    // Dropping CustomizeWindowHint restores default decoration; title, system menu and close hints
    // are added explicitly as well.
    if (show && !has && !tool)
        wanted = (flags & ~Qt::CustomizeWindowHint) | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                 | Qt::WindowCloseButtonHint;
    else if (!show && has && !tool)
        wanted = (flags & ~titleHints) | Qt::CustomizeWindowHint;  // a border without a caption

    // Only a real flag change is applied, since setWindowFlags hides the window.
    if (wanted != flags) {
        // Changing the flags re-creates the native window hidden: put it back as it was.
        const bool visible = form->isVisible();
        const QPoint pos = form->pos();
        const QSize size = form->size();
        form->setWindowFlags(wanted);
        form->move(pos);
        form->resize(size);
        if (visible)
            form->show();
    }
    // Fired even when the flags were already as wanted.
    Change();
    form->update();
    titleBarPresent_ = HasTitleBar();
}

void TzTitleBar::Loaded()
{
    // Reapplied on every call; the filters are installed only once, guarded by hooked_.
    SetTitleBar(titleBarOnFormShow_);
    if (!hooked_ && form_) {
        form_->installEventFilter(this);
        hooked_ = true;
        // windowHandle may still be null before the first show. The form's Show event picks the
        // handle up later.
        watchWindowHandle();
    }
    titleBarPresent_ = HasTitleBar();
}

void TzTitleBar::Change()
{
    emit OnChange(this);
}

bool TzTitleBar::IsDragSpot(const QPoint& clientPos) const
{
    // Only when moving is allowed, there is no caption (cached), the form still exists and the
    // point lies on it.
    if (!allowMoveWhitoutTitle_ || titleBarPresent_ || !form_ || !form_->rect().contains(clientPos))
        return false;
    // The press lands on the background when childAt finds nothing. Otherwise the widget hit must
    // be windowless and a direct child of the form: a label inside a panel is rejected.
    for (QWidget* w = form_->childAt(clientPos); w && w != form_; w = w->parentWidget())
        if (!isWindowless(w) || w->parentWidget() != form_)
            return false;
    return true;
}

void TzTitleBar::watchWindowHandle()
{
    // The form's native window comes and goes (it is created when first shown and re-created
    // when its flags change); presses are taken from whichever one is current.
    QWindow* handle = form_ ? form_->windowHandle() : nullptr;
    if (handle == window_)
        return;
    if (window_)
        window_->removeEventFilter(this);
    window_ = handle;
    // A move in progress is dropped, since its release would arrive at the old window.
    moving_ = false;
    if (window_)
        window_->installEventFilter(this);
}

bool TzTitleBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == form_) {
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            watchWindowHandle();
        // Form events are only observed, never consumed.
        return false;
    }
    if (watched != window_ || !form_)
        return false;

    // Window-level mouse events arrive here before they reach any widget of the form.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Double clicks on a drag spot are swallowed too, so they do not reach the form; only a
        // single press starts a move.
        if (mouse->button() != Qt::LeftButton || !IsDragSpot(mouse->position().toPoint()))
            return false;
        // startSystemMove returns false where the platform offers no move. The component then
        // records the pointer and form positions and moves the form itself.
        if (event->type() == QEvent::MouseButtonPress && !window_->startSystemMove()) {
            moving_ = true;
            pressGlobal_ = mouse->globalPosition().toPoint();
            startPos_ = form_->pos();
        }
        return true;
    }
    case QEvent::MouseMove:
        if (!moving_)
            return false;
        // Example: pressed at global (500,300) with the form at (100,100); the pointer at
        // (520,310) puts the form at (120,110).
        form_->move(startPos_ + static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - pressGlobal_);
        return true;
    case QEvent::MouseButtonRelease:
        // Releases of other buttons pass through and do not end the move.
        if (!moving_ || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        moving_ = false;
        return true;
    default: return false;
    }
}
