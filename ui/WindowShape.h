#pragma once

#include <QImage>
#include <QRegion>

class QWidget;

// Gives a window the outline of its picture: where a compositing manager runs, the window is
// translucent and the picture's alpha shows the desktop through its corners and edge; where
// none runs, the window is cut to the picture's opaque part with a mask.
namespace WindowShape {

// Whether the windowing system composites windows with alpha (always so on Wayland; on X11
// while a compositing manager owns the screen's _NET_WM_CM_S<n> selection).
bool CompositorRunning();

// The region of the picture's pixels that are at least half opaque, in the picture's own
// device-independent pixels.
QRegion OpaqueRegion(const QImage& picture);

// Makes window take the shape of picture. Call before the window is first shown.
void Apply(QWidget* window, const QImage& picture);

}  // namespace WindowShape
