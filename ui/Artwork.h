#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

// The main window's pictures. Their sources are SVG files compiled into the program
// (ui/artwork/), drawn for the device-pixel ratio of the screen they are shown on, so they
// stay sharp on high-density screens.
namespace Artwork {

// The picture's size in device-independent pixels; empty when there is no such picture.
QSize PictureSize(const QString& name);

// The picture drawn for devicePixelRatio, with that ratio set, so that it paints at its
// own size in device-independent pixels. Drawn once per name and ratio. Null when there is
// no such picture.
QPixmap Picture(const QString& name, qreal devicePixelRatio);

// The picture as an image with alpha at one device pixel per pixel.
QImage Image(const QString& name);

}  // namespace Artwork
