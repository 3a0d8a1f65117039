/*
 * Loads the window's SVG pictures from resources compiled into the program and draws them at a
 * screen's device-pixel ratio. One renderer is kept per name, and a name whose file fails to load
 * is kept as null, so the later lookups of a missing picture return at once. Picture also keeps
 * each drawn pixmap per name and exact ratio.
 */
#include "Artwork.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>
#include <mutex>

// Resources compiled into a static library are registered from outside any namespace.
static void initArtworkResources()
{
    Q_INIT_RESOURCE(artwork);
}

namespace Artwork {

namespace {

QSvgRenderer* renderer(const QString& name)
{
    static std::once_flag resources;
    // The resources must be registered before the first renderer opens a resource path.
    std::call_once(resources, initArtworkResources);
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto it = renderers.find(name);
    if (it == renderers.end()) {
        auto loaded = std::make_shared<QSvgRenderer>(QStringLiteral(":/artwork/%1.svg").arg(name));
        it = renderers.insert(name, loaded->isValid() ? loaded : nullptr);
    }
    return it->get();
}

QImage render(QSvgRenderer* svg, qreal devicePixelRatio)
{
    const QSize size = svg->defaultSize();
    // The image has device pixels: for example, a default size of 423×138 at ratio 1.5 gives
    // 635×207.
    QImage image((QSizeF(size) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    svg->render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    painter.end();
    // Set after drawing, so the picture paints at its default size in device-independent pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

}  // namespace

QSize PictureSize(const QString& name)
{
    QSvgRenderer* svg = renderer(name);
    return svg ? svg->defaultSize() : QSize();
}

QPixmap Picture(const QString& name, qreal devicePixelRatio)
{
    static QHash<QPair<QString, qreal>, QPixmap> drawn;
    const auto key = qMakePair(name, devicePixelRatio);
    if (const auto it = drawn.constFind(key); it != drawn.constEnd())
        return *it;
    QSvgRenderer* svg = renderer(name);
    // Only found pictures are kept in drawn; a missing name is not drawn or kept.
    if (!svg)
        return QPixmap();
    const QPixmap picture = QPixmap::fromImage(render(svg, devicePixelRatio));
    drawn.insert(key, picture);
    return picture;
}

QImage Image(const QString& name)
{
    QSvgRenderer* svg = renderer(name);
    return svg ? render(svg, 1.0) : QImage();
}

}  // namespace Artwork
