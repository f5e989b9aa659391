/*
 * Holds two zoom and pan pairs: the displayed pair, which follows the fingers, and the settled
 * pair, from which gestures start. Pinches and drags compute the displayed values from the settled
 * ones, so reports within a gesture do not add up. The end of a gesture, or a double click, moves
 * the settled values on. Displayed values change only through update(), with pans clamped to the
 * current picture and viewport first.
 */
#include "oru/Interface/ChatWindow/Pictures/ZoomablePictureModel.h"

#include <algorithm>
#include <cmath>

QPointF clampPicturePan(const QPointF &pan, double zoom, const QSizeF &imageSize, const QSizeF &viewport)
{
    QSizeF fitted(0, 0);
    if (imageSize.width() > 0 && imageSize.height() > 0) {
        // The smaller ratio fits the whole picture: 200x100 in a 100x100 viewport gives 0.5, so
        // 100x50. At zoom 3 that is 300x150, and the pan limits are 100 and 25.
        const double scale = std::min(viewport.width() / imageSize.width(), viewport.height() / imageSize.height());
        fitted = imageSize * scale;
    }
    // Without the floor at zero, a picture smaller than the viewport would hand std::clamp a lower
    // bound above its upper one.
    const double limitX = std::max(0.0, (fitted.width() * zoom - viewport.width()) / 2);
    const double limitY = std::max(0.0, (fitted.height() * zoom - viewport.height()) / 2);
    return QPointF(std::clamp(pan.x(), -limitX, limitX), std::clamp(pan.y(), -limitY, limitY));
}

ZoomablePictureModel::ZoomablePictureModel(QObject *parent) : QObject(parent) {}

void ZoomablePictureModel::setImageSize(const QSizeF &size)
{
    if (m_imageSize == size)
        return;
    m_imageSize = size;
    emit imageSizeChanged();
    // A new picture keeps its offsets only within its own limits.
    m_settledPan = clamp(m_settledPan, m_settledZoom);
    update(m_zoom, clamp(m_pan, m_zoom), false);
}

void ZoomablePictureModel::setReduceMotion(bool on)
{
    if (m_reduceMotion == on)
        return;
    m_reduceMotion = on;
    emit reduceMotionChanged();
}

QPointF ZoomablePictureModel::clamp(const QPointF &pan, double zoom) const
{
    return clampPicturePan(pan, zoom, m_imageSize, m_viewport);
}

void ZoomablePictureModel::update(double zoom, const QPointF &pan, bool eased)
{
    const bool animates = eased && !m_reduceMotion;
    // The easing flag is compared too, so a pinch that ends where it stands may still emit
    // changed().
    if (m_zoom == zoom && m_pan == pan && m_animates == animates)
        return;
    m_zoom = zoom;
    m_pan = pan;
    m_animates = animates;
    emit changed();
}

void ZoomablePictureModel::settle(double zoom, bool eased)
{
    m_settledZoom = zoom;
    const QPointF pan = clamp(m_pan, zoom);
    m_settledPan = pan;
    update(zoom, pan, eased);
}

void ZoomablePictureModel::setViewport(double width, double height)
{
    m_viewport = QSizeF(std::max(0.0, width), std::max(0.0, height));
    m_settledPan = clamp(m_settledPan, m_settledZoom);
    update(m_zoom, clamp(m_pan, m_zoom), false);
}

void ZoomablePictureModel::pinchChanged(double magnification)
{
    if (!std::isfinite(magnification))
        return;
    if (!m_pinching && std::abs(magnification - 1.0) < ZoomLimits::kPinchThreshold)
        return; // two fingers resting on the pad are not yet a pinch
    m_pinching = true;
    // Magnification counts from the pinch's start: settled zoom 2 times 3 gives 6, held at 4.
    const double zoom = std::clamp(m_settledZoom * magnification, ZoomLimits::kMinimum, ZoomLimits::kMaximum);
    update(zoom, clamp(m_settledPan, zoom), false);
}

void ZoomablePictureModel::pinchEnded()
{
    if (!m_pinching)
        return;
    m_pinching = false;
    settle(m_zoom, true);
}

void ZoomablePictureModel::dragChanged(double dx, double dy)
{
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    update(m_zoom, clamp(m_settledPan + QPointF(dx, dy), m_zoom), false);
}

void ZoomablePictureModel::dragEnded()
{
    m_settledPan = m_pan;
}

void ZoomablePictureModel::doubleClicked()
{
    settle(m_zoom > ZoomLimits::kMinimum ? ZoomLimits::kMinimum : ZoomLimits::kDoubleClick, true);
}
