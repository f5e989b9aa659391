#pragma once
// Decoded pictures handed to QML, and the item that draws one.
//
// A PictureImage holds one decoded picture (from the shared picture cache) for
// as long as a view shows it, so the cache may let its entry go meanwhile.
// PictureFace draws it aspect-fitted into its own rectangle, scaled by a zoom
// about the centre and moved by a pan, and clipped to the rectangle. Drawing
// from the full decoded picture at every zoom keeps a zoomed picture sharp.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

class PictureImage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the picture models")
    Q_PROPERTY(QSizeF pixelSize READ pixelSize CONSTANT)
public:
    explicit PictureImage(QImage image, QObject *parent = nullptr);
    const QImage &image() const { return m_image; }
    QSizeF pixelSize() const { return QSizeF(m_image.size()); }

private:
    QImage m_image;
};

// The decoded picture at `position` of message `messageID`, at most
// `maximumPixels` on its longest side with its orientation applied, through
// the shared picture cache (key: id, position, size); none when the data
// cannot be read. Decoding happens on the calling thread.
std::optional<QImage> cachedPictureImage(const QUuid &messageID, int position, int maximumPixels,
                                         const QByteArray &data);

// The rectangle an aspect-fitted picture of `pixelSize` covers, centred in a
// container of `container`; empty at the centre when either has no area.
QRectF fittedPictureRect(const QSizeF &container, const QSizeF &pixelSize);

class PictureFace : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PictureImage *picture READ picture WRITE setPicture NOTIFY pictureChanged)
    // true: stretched to fill the whole item; false: aspect-fitted and centred
    Q_PROPERTY(bool stretch READ stretch WRITE setStretch NOTIFY stretchChanged)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(QPointF pan READ pan WRITE setPan NOTIFY panChanged)
    // Corner radius of the item's clip (0: square corners).
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    explicit PictureFace(QQuickItem *parent = nullptr);

    PictureImage *picture() const { return m_picture; }
    void setPicture(PictureImage *picture);
    bool stretch() const { return m_stretch; }
    void setStretch(bool stretch);
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    QPointF pan() const { return m_pan; }
    void setPan(const QPointF &pan);
    double radius() const { return m_radius; }
    void setRadius(double radius);

    // Where the picture is drawn within the item, after fit, zoom and pan.
    QRectF pictureRect() const;

    void paint(QPainter *painter) override;

signals:
    void pictureChanged();
    void stretchChanged();
    void zoomChanged();
    void panChanged();
    void radiusChanged();

private:
    QPointer<PictureImage> m_picture;
    bool m_stretch = false;
    double m_zoom = 1.0;
    QPointF m_pan;
    double m_radius = 0;
};
