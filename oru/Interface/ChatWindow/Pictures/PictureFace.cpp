/*
 * Decodes pictures through the shared cache and paints them into a QML item. cachedPictureImage()
 * supplies the image that a PictureImage carries, and PictureFace paints it where pictureRect()
 * places it. Each setter ignores an unchanged value, and otherwise stores it, emits its signal and
 * schedules a repaint.
 */
#include "oru/Interface/ChatWindow/Pictures/PictureFace.h"

#include "oru/Chat/PictureUtilities.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

std::optional<QImage> cachedPictureImage(const QUuid &messageID, int position, int maximumPixels,
                                         const QByteArray &data)
{
    const QString key = imageCacheKey(messageID, position, maximumPixels);
    if (auto cached = pictureCache().object(key))
        return cached;
    std::optional<QImage> image = imageThumbnail(data, maximumPixels);
    // A failed decode is not cached, so the next request tries the data again.
    if (!image)
        return std::nullopt;
    // Set before the insert, so that cached and freshly decoded images behave alike.
    image->setDevicePixelRatio(1.0); // one point per pixel
    pictureCache().insert(key, *image);
    return image;
}

PictureImage::PictureImage(QImage image, QObject *parent) : QObject(parent), m_image(std::move(image)) {}

QRectF fittedPictureRect(const QSizeF &container, const QSizeF &pixelSize)
{
    const QPointF centre(container.width() / 2, container.height() / 2);
    // Written as a negated comparison so that NaN is caught along with zero and negative sizes,
    // before the divisions below.
    if (!(pixelSize.width() > 0) || !(pixelSize.height() > 0))
        return QRectF(centre, QSizeF(0, 0));
    // The smaller ratio makes both sides fit. A picture of 800 x 400 in a box of 400 x 300 gives
    // min(0.75, 0.5) = 0.5, so it covers 400 x 200 at (0, 50).
    const double scale = std::min(container.height() / pixelSize.height(), container.width() / pixelSize.width());
    const QSizeF fitted(pixelSize.width() * scale, pixelSize.height() * scale);
    return QRectF(QPointF((container.width() - fitted.width()) / 2, (container.height() - fitted.height()) / 2), fitted);
}

PictureFace::PictureFace(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void PictureFace::setPicture(PictureImage *picture)
{
    if (m_picture == picture)
        return;
    m_picture = picture;
    emit pictureChanged();
    update();
}

void PictureFace::setStretch(bool stretch)
{
    if (m_stretch == stretch)
        return;
    m_stretch = stretch;
    emit stretchChanged();
    update();
}

void PictureFace::setZoom(double zoom)
{
    if (qFuzzyCompare(m_zoom, zoom))
        return;
    m_zoom = zoom;
    emit zoomChanged();
    update();
}

void PictureFace::setPan(const QPointF &pan)
{
    if (m_pan == pan)
        return;
    m_pan = pan;
    emit panChanged();
    update();
}

void PictureFace::setRadius(double radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

QRectF PictureFace::pictureRect() const
{
    const QSizeF box(width(), height());
    if (!m_picture)
        return QRectF();
    const QRectF base = m_stretch ? QRectF(QPointF(0, 0), box) : fittedPictureRect(box, m_picture->pixelSize());
    // The pan is added after scaling and so is measured in item units at every zoom. A base of 400
    // x 200 centred at (200, 150), with zoom 2 and pan (10, 0), becomes 800 x 400 at (-190, -50).
    const QSizeF zoomed = base.size() * m_zoom;
    const QPointF centre = base.center() + m_pan;
    return QRectF(centre.x() - zoomed.width() / 2, centre.y() - zoomed.height() / 2, zoomed.width(), zoomed.height());
}

void PictureFace::paint(QPainter *painter)
{
    // m_picture is a QPointer, so it turns null when the owner deletes the image, and nothing is
    // painted then.
    if (!m_picture || m_picture->image().isNull())
        return;
    // A zoomed or panned picture can reach beyond the item, so a clip is set in both branches. The
    // rounding follows the item's corners, not those of the picture.
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, width(), height()), m_radius, m_radius);
        painter->setClipPath(clip);
    } else {
        painter->setClipRect(QRectF(0, 0, width(), height()));
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(pictureRect(), m_picture->image());
}
