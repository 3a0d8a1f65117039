/*
 * Shapes a frameless window to its picture on the current windowing platform. Apply skips the
 * offscreen and minimal platforms, then asks CompositorRunning: Wayland counts as composited, and
 * on X11 the X server is asked whether anyone owns the screen's compositing-manager selection.
 * With a compositor the window is made translucent; without one it is cut with a mask from
 * OpaqueRegion.
 */
#include "WindowShape.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

namespace WindowShape {

namespace {

bool x11CompositorRunning()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    // The screen number comes from the DISPLAY setting; if that cannot be parsed, screen 0 is
    // asked. The host string is allocated by the call and must be freed.
    if (xcb_parse_display(nullptr, &host, &display, &screen))
        free(host);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // With only_if_exists set to 1, the server creates no atom and answers XCB_ATOM_NONE for a
    // name never interned.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;  // nobody ever claimed it
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return false;
    const bool owned = owner->owner != XCB_NONE;
    free(owner);
    return owned;
}

}  // namespace

bool CompositorRunning()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
    if (platform == QLatin1String("xcb"))
        return x11CompositorRunning();
    return false;  // offscreen, minimal, vnc and the like show no desktop behind the window
}

QRegion OpaqueRegion(const QImage& picture)
{
    // A threshold at half opacity: the translucent edge's outer half stays outside.
    return QRegion(QBitmap::fromImage(picture.createAlphaMask(Qt::ThresholdAlphaDither)));
}

void Apply(QWidget* window, const QImage& picture)
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;  // nothing is shown, and these cannot cut windows
    if (CompositorRunning()) {
        window->setAttribute(Qt::WA_TranslucentBackground);
        // A mask set by an earlier call would otherwise still cut the translucent window.
        window->clearMask();
    } else {
        window->setAttribute(Qt::WA_TranslucentBackground, false);
        window->setMask(OpaqueRegion(picture));
    }
}

}  // namespace WindowShape
