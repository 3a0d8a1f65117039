/*
 * Saves a top-level window's position, outer size and minimized or maximized state in a registry
 * section, and restores them later. When stored values cannot be read, the window is placed from
 * defaults or a placement rule instead. TBxProfile writes Left, Top, Width, Height and WindowState
 * under a section named after the window. With poOwnerForm these positions are relative to a
 * reference point. TBxFormPosition binds to the nearest window among its owner and that owner's
 * ancestors, restores once after Loaded, and stores once, at the latest from its destructor.
 * VirtualScreenSize, which can be overridden, limits where a resizable window may end.
 */
#include "TBxTools_FormPosition.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {

// When set, VirtualScreenSize returns this size without querying any screen.
std::optional<QSize> virtualScreenOverride;

// Equal minimum and maximum sizes count as not resizable, even when a frame is shown.
bool hasResizableBorder(const QWidget* w)
{
    if (w->windowFlags() & (Qt::FramelessWindowHint | Qt::MSWindowsFixedSizeDialogHint))
        return false;
    return w->minimumSize() != w->maximumSize();
}

// Minimized is tested first, so a window that is both minimized and maximized is saved as 1. Full
// screen is saved as 2 and is therefore restored as maximized.
int windowStateValue(const QWidget* w)
{
    const Qt::WindowStates s = w->windowState();
    if (s & Qt::WindowMinimized)
        return 1;
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return 2;
    return 0;
}

void applyWindowState(QWidget* w, int value)
{
    // Other state bits, such as WindowActive, are kept.
    const Qt::WindowStates keep =
        w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    switch (value) {
    case 0: w->setWindowState(keep); break;
    case 1: w->setWindowState(keep | Qt::WindowMinimized); break;
    case 2: w->setWindowState(keep | Qt::WindowMaximized); break;
    default: break;  // an unknown state leaves the window as it is
    }
}

QSize frameExtra(const QWidget* w)
{
    return w->frameGeometry().size() - w->size();
}

// Sets the outer width (or height) of a window, whatever its frame.
void setOuterWidth(QWidget* w, int width)
{
    // Example: with a frame that adds 16 pixels of width, an outer width of 800 gives a client
    // width of 784.
    w->resize(width - frameExtra(w).width(), w->height());
}
void setOuterHeight(QWidget* w, int height)
{
    w->resize(w->width(), height - frameExtra(w).height());
}

// Cuts a resizable window so that it ends inside the virtual screen.
void clipToVirtualScreen(QWidget* w)
{
    // Only the right and bottom edges are pulled in. Example: on a screen 1920 wide, a window at x
    // 1500 with an outer width of 600 is cut to an outer width of 420.
    if (!hasResizableBorder(w))
        return;
    const QSize screen = VirtualScreenSize();
    const QRect outer = w->frameGeometry();
    if (outer.x() + outer.width() > screen.width())
        setOuterWidth(w, screen.width() - outer.x());
    if (outer.y() + outer.height() > screen.height())
        setOuterHeight(w, screen.height() - outer.y());
}

// The point that poOwnerForm coordinates are relative to: the origin window's rectangle,
// else the owner window's position, else the parent widget's screen position.
std::optional<QPoint> referencePoint(QWidget* w, const TOriginWindow& originWindow, TBxPosOrigin origin)
{
    // An origin callback that returns nothing makes the coordinates absolute, even when the window
    // has a parent.
    if (origin != poOwnerForm)
        return std::nullopt;
    if (originWindow) {
        const std::optional<QRect> r = originWindow();
        if (!r)
            return std::nullopt;
        return r->topLeft();
    }
    QWidget* parent = w->parentWidget();
    if (!parent)
        return std::nullopt;
    if (parent->isWindow())
        return parent->pos();
    return parent->mapToGlobal(QPoint(0, 0));
}

}  // namespace

QSize VirtualScreenSize()
{
    if (virtualScreenOverride)
        return *virtualScreenOverride;
    // Falls back to 0x0 when the application has no primary screen.
    if (QScreen* s = QGuiApplication::primaryScreen())
        return s->virtualSize();
    return QSize(0, 0);
}

void SetVirtualScreenSizeOverride(std::optional<QSize> size)
{
    virtualScreenOverride = size;
}

void ApplyPlacementRule(QWidget* window, TPosition position)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Centring uses the frame size, so the whole outer window is centred in the area.
    auto centreOn = [window](const QRect& area) {
        const QSize outer = window->frameGeometry().size();
        window->move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
    };
    switch (position) {
    case poDesigned:
    case poDefault:
    case poDefaultPosOnly:
    case poDefaultSizeOnly:
        // The window system's own choice: nothing to do before the window is shown.
        break;
    case poScreenCenter:
        if (screen)
            centreOn(screen->geometry());
        break;
    case poDesktopCenter:
        if (screen)
            centreOn(screen->virtualGeometry());
        break;
    // The main-form rule is handled like the owner rule: the window is centred on its parent's
    // window, or on the primary screen when it has no parent.
    case poMainFormCenter:
    case poOwnerFormCenter:
        if (QWidget* owner = window->parentWidget())
            centreOn(owner->window()->frameGeometry());
        else if (screen)
            centreOn(screen->geometry());
        break;
    }
}

// The prefixes DLG, FORM and FRM are tried in that order, ignoring case, and only the first match
// is removed. "FormMain" gives "Main" and "frmOptions" gives "Options". A null window with no name
// gives an empty section name.
QString TBxProfile::SectionName(QWidget* window, const QString& name)
{
    if (!name.isEmpty())
        return name;
    const QString own = window ? window->objectName() : QString();
    for (const QString& prefix : {QStringLiteral("DLG"), QStringLiteral("FORM"), QStringLiteral("FRM")}) {
        if (own.startsWith(prefix, Qt::CaseInsensitive))
            return own.mid(prefix.size());
    }
    return own;
}

// Exceptions from reading are not caught here but by the caller. The size is set before the
// position so that clipping sees the new size, and the state is applied last, on top of the normal
// geometry. Example: a stored Left of 40 with an owner at x 300 gives 340.
void TBxProfile::LoadWindowPlacement(QWidget* window, const QString& name, const TOriginWindow& originWindow,
                                     TBxPosOrigin origin, bool pointOnly, bool restoreState)
{
    TBxRegistry reg;
    reg.SetRootKey(SettingsRegistry()->CurrentKey());
    reg.OpenKey(SectionName(window, name), true);

    int left = reg.ReadInteger(QStringLiteral("Left"));
    int top = reg.ReadInteger(QStringLiteral("Top"));
    const bool resizable = hasResizableBorder(window);
    if (!pointOnly && resizable) {
        setOuterWidth(window, reg.ReadInteger(QStringLiteral("Width")));
        setOuterHeight(window, reg.ReadInteger(QStringLiteral("Height")));
    }
    if (const std::optional<QPoint> ref = referencePoint(window, originWindow, origin)) {
        left += ref->x();
        top += ref->y();
    }
    // The position is clamped to zero or more only after the reference point has been added.
    window->move(std::max(left, 0), std::max(top, 0));
    clipToVirtualScreen(window);
    if (restoreState)
        applyWindowState(window, reg.ReadInteger(QStringLiteral("WindowState")));
}

// Negative defaults keep the window's current value. A placement rule other than poDesigned
// replaces all the defaults. Only non-negative defaults are shifted by the reference point: a
// default left of 20 with an owner at 300 gives 320.
void TBxProfile::restoreWindow(QWidget* window, const QString& name, const TOriginWindow& originWindow,
                               TBxPosOrigin origin, int defaultLeft, int defaultTop, int defaultWidth,
                               int defaultHeight, TPosition position, bool restoreState, bool pointOnly)
{
    try {
        LoadWindowPlacement(window, name, originWindow, origin, pointOnly, restoreState);
        return;
    } catch (...) {
        // Anything missing or unreadable: the defaults, even after some stored values
        // were applied already.
    }
    if (position != poDesigned) {
        ApplyPlacementRule(window, position);
        return;
    }
    if (const std::optional<QPoint> ref = referencePoint(window, originWindow, origin)) {
        if (defaultLeft >= 0)
            defaultLeft += ref->x();
        if (defaultTop >= 0)
            defaultTop += ref->y();
    }
    QPoint pos = window->pos();
    if (defaultLeft >= 0)
        pos.setX(defaultLeft);
    if (defaultTop >= 0)
        pos.setY(defaultTop);
    window->move(pos);
    if (hasResizableBorder(window)) {
        if (!pointOnly) {
            if (defaultWidth >= 0)
                setOuterWidth(window, defaultWidth);
            if (defaultHeight >= 0)
                setOuterHeight(window, defaultHeight);
        }
        clipToVirtualScreen(window);
    }
}

void TBxProfile::RestoreWindowPoint(QWidget* window, const QString& name, const TOriginWindow& originWindow,
                                    TBxPosOrigin origin, int defaultLeft, int defaultTop, TPosition position,
                                    bool restoreState)
{
    // The -1 sizes together with pointOnly leave the window's size untouched.
    restoreWindow(window, name, originWindow, origin, defaultLeft, defaultTop, -1, -1, position, restoreState, true);
}

void TBxProfile::RestoreWindowBounds(QWidget* window, const QString& name, const TOriginWindow& originWindow,
                                     TBxPosOrigin origin, int defaultLeft, int defaultTop, int defaultWidth,
                                     int defaultHeight, TPosition position, bool restoreState)
{
    restoreWindow(window, name, originWindow, origin, defaultLeft, defaultTop, defaultWidth, defaultHeight, position,
                  restoreState, false);
}

// The position is stored relative to the reference point, so a window at 340 with its owner at 300
// is saved as 40, the inverse of what Load adds. Width and Height are outer frame sizes, which
// match setOuterWidth and setOuterHeight on load.
void TBxProfile::saveWindow(QWidget* window, const QString& name, const TOriginWindow& originWindow,
                            TBxPosOrigin origin, bool bounds)
{
    try {
        TBxRegistry reg;
        reg.SetRootKey(SettingsRegistry()->CurrentKey());
        reg.OpenKey(SectionName(window, name), true);
        QPoint pos = window->pos();
        if (const std::optional<QPoint> ref = referencePoint(window, originWindow, origin))
            pos -= *ref;
        const int state = windowStateValue(window);
        reg.WriteInteger(QStringLiteral("WindowState"), state);
        // Position and size are those of the normal state: a minimized or maximized
        // window keeps the values of its last save in the normal state.
        if (state == 0) {
            reg.WriteInteger(QStringLiteral("Left"), pos.x());
            reg.WriteInteger(QStringLiteral("Top"), pos.y());
            if (bounds) {
                const QSize outer = window->frameGeometry().size();
                reg.WriteInteger(QStringLiteral("Width"), outer.width());
                reg.WriteInteger(QStringLiteral("Height"), outer.height());
            }
        }
    } catch (...) {
        // Saving is best effort: what was stored before stays as far as not overwritten.
    }
}

void TBxProfile::SaveWindowPoint(QWidget* window, const QString& name, const TOriginWindow& originWindow,
                                 TBxPosOrigin origin)
{
    saveWindow(window, name, originWindow, origin, false);
}

void TBxProfile::SaveWindowBounds(QWidget* window, const QString& name, const TOriginWindow& originWindow,
                                  TBxPosOrigin origin)
{
    saveWindow(window, name, originWindow, origin, true);
}

// Parenting to the form makes this object be destroyed with the form, and that destruction
// triggers the final save.
TBxFormPosition::TBxFormPosition(QObject* owner)
{
    for (QObject* o = owner; o; o = o->parent()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->isWindow()) {
            form_ = w;
            break;
        }
    }
    if (!form_)
        throw Exception(QCoreApplication::translate("TBxFormPosition",
                                                    "このコンポーネントはTFormの派生クラスにしか使用できません"));
    setParent(form_);
}

// SaveOnce already detaches from the user profile when one is set.
TBxFormPosition::~TBxFormPosition()
{
    try {
        SaveOnce();
    } catch (...) {
        // A destructor must not throw; a profile that never loaded has nothing to save to.
    }
    if (userProfile_)
        userProfile_->DetachFormPosition(this);
}

void TBxFormPosition::SetUserProfile(TBxUserProfile* profile)
{
    if (profile == userProfile_)
        return;
    if (userProfile_)
        userProfile_->DetachFormPosition(this);
    userProfile_ = profile;
    if (userProfile_)
        userProfile_->AttachFormPosition(this);
}

// When the profile is not available yet, restored_ stays false, so a later RestoreOnce still
// performs the restore.
void TBxFormPosition::Loaded()
{
    isLoaded_ = true;
    if (userProfile_ && userProfile_->HasProfile())
        RestoreOnce();
}

void TBxFormPosition::RestoreOnce()
{
    if (!isLoaded_ || restored_)
        return;
    // restored_ is set before Restore, so a restore that throws is not retried.
    restored_ = true;
    Restore();
}

void TBxFormPosition::SaveOnce()
{
    if (saved_)
        return;
    // saved_ is set before Store, so a failed store is never repeated, not even from the
    // destructor.
    saved_ = true;
    Store();
    if (userProfile_)
        userProfile_->DetachFormPosition(this);
}

// OnGetName may replace FormName. An empty result makes SectionName derive the section from the
// form's object name.
QString TBxFormPosition::sectionArgument()
{
    QString name = FormName;
    if (OnGetName)
        OnGetName(this, name);
    return name;
}

// The origin callback is kept in originWindow_ so that a later Store saves positions relative to
// the same reference. OnGetName is called even when there is no user profile. pkPoint restores the
// position only, and any other Kind restores the bounds.
void TBxFormPosition::Restore(const TOriginWindow& originWindow)
{
    const QString name = sectionArgument();
    if (originWindow)
        originWindow_ = originWindow;
    if (!userProfile_)
        return;
    TBxProfile* profile = userProfile_->Profile();
    if (Kind == pkPoint) {
        profile->RestoreWindowPoint(form_, name, originWindow_, Origin, DefaultLeft, DefaultTop, Position, EnableState);
    } else {
        profile->RestoreWindowBounds(form_, name, originWindow_, Origin, DefaultLeft, DefaultTop, DefaultWidth,
                                     DefaultHeight, Position, EnableState);
    }
}

// With SaveStatus false nothing is written. pkPosition saves the bounds, and any other Kind saves
// the position only.
void TBxFormPosition::Store()
{
    const QString name = sectionArgument();
    if (!SaveStatus || !userProfile_)
        return;
    TBxProfile* profile = userProfile_->Profile();
    if (Kind == pkPosition)
        profile->SaveWindowBounds(form_, name, originWindow_, Origin);
    else
        profile->SaveWindowPoint(form_, name, originWindow_, Origin);
}
