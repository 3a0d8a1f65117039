#include "DisplayCheck.h"

#include <xcb/xcb.h>

namespace LumoPlayer {

QString DisplayUnavailableReason(const QProcessEnvironment& environment)
{
    const QString platform = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (platform.isEmpty()) {
        // Qt takes a Wayland session's own display where it can.
        if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
            return QString();
    } else if (platform.section(QLatin1Char(':'), 0, 0) != QLatin1String("xcb")) {
        return QString();  // offscreen, wayland, a list of platforms: Qt's own choice
    }

    // An explicit "xcb:display=NAME" wins over the environment, as it does for Qt.
    QString display = environment.value(QStringLiteral("DISPLAY"));
    for (const QString& option : platform.section(QLatin1Char(':'), 1).split(QLatin1Char(','))) {
        if (option.startsWith(QLatin1String("display=")))
            display = option.mid(8);
    }
    if (display.isEmpty())
        return QStringLiteral("no display to show the window on (DISPLAY is not set)");
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reachable)
        return QStringLiteral("cannot open the display %1 to show the window on").arg(display);
    return QString();
}

}  // namespace LumoPlayer
