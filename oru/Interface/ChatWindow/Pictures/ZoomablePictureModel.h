#pragma once
// The zoom and pan of one picture in the picture viewer: pinch between 1x and
// 4x, drag a zoomed picture, double-click to jump between 1x and 2x. The
// picture never moves so far that a gap opens between its edge and the view's,
// and at 1x it is always centred. The viewer makes a fresh one per picture, so
// every picture starts unzoomed.
//
// ZoomablePicture.qml forwards its gesture handlers here and draws with
// `zoom` and `pan`; `animates` tells it whether the latest change should ease
// (0.2 s, ease-out) or land at once (gestures in progress, reduced motion).
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace ZoomLimits {
inline constexpr double kMinimum = 1.0;
inline constexpr double kMaximum = 4.0;
inline constexpr double kDoubleClick = 2.0;
// A pinch begins to count once its scale has changed by this much.
inline constexpr double kPinchThreshold = 0.01;
} // namespace ZoomLimits

// The offset `pan` held within the limits of zoom `zoom`: on each axis at most
// half of what the zoomed, fitted picture overhangs the viewport.
QPointF clampPicturePan(const QPointF &pan, double zoom, const QSizeF &imageSize, const QSizeF &viewport);

class ZoomablePictureModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QSizeF imageSize READ imageSize WRITE setImageSize NOTIFY imageSizeChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(double zoom READ zoom NOTIFY changed)
    Q_PROPERTY(QPointF pan READ pan NOTIFY changed)
    Q_PROPERTY(bool animates READ animates NOTIFY changed)
public:
    explicit ZoomablePictureModel(QObject *parent = nullptr);

    QSizeF imageSize() const { return m_imageSize; }
    void setImageSize(const QSizeF &size);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);

    double zoom() const { return m_zoom; }
    double settledZoom() const { return m_settledZoom; }
    QPointF pan() const { return m_pan; }
    QPointF settledPan() const { return m_settledPan; }
    QSizeF viewport() const { return m_viewport; }
    bool animates() const { return m_animates; }

    // The view's new size.
    Q_INVOKABLE void setViewport(double width, double height);
    // A pinch in progress, `magnification` relative to its start.
    Q_INVOKABLE void pinchChanged(double magnification);
    Q_INVOKABLE void pinchEnded();
    // A drag in progress, `dx`/`dy` from its start.
    Q_INVOKABLE void dragChanged(double dx, double dy);
    Q_INVOKABLE void dragEnded();
    Q_INVOKABLE void doubleClicked();

signals:
    void imageSizeChanged();
    void reduceMotionChanged();
    void changed();

private:
    QPointF clamp(const QPointF &pan, double zoom) const;
    void settle(double zoom, bool eased);
    void update(double zoom, const QPointF &pan, bool eased);

    QSizeF m_imageSize;
    bool m_reduceMotion = false;
    double m_zoom = 1.0;
    double m_settledZoom = 1.0;
    QPointF m_pan;
    QPointF m_settledPan;
    QSizeF m_viewport;
    bool m_animates = false;
    bool m_pinching = false;
};
