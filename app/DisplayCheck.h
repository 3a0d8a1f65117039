#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace LumoPlayer {

// Why the window system that Qt would use with this environment cannot show a window, in one
// line; empty when it can, or when the platform is one that Qt checks better itself. Without
// a display Qt would end the process with an abort; the player says why and exits instead.
// The X11 display (the default platform, and the one chosen on Wayland sessions with
// XWayland) is checked by connecting to it.
QString DisplayUnavailableReason(const QProcessEnvironment& environment);

}  // namespace LumoPlayer
