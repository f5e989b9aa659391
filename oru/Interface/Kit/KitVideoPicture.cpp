#include "oru/Interface/Kit/KitVideoPicture.h"

#include "oru/Interface/Kit/KitMedia.h"

#include <QMutexLocker>
#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>

KitVideoPicture::KitVideoPicture(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setOpaquePainting(false);
    // The sink says a new frame on whatever thread the decoder runs; the
    // frame is kept under the lock and the item repaints on its own thread.
    m_sink = makeKitVideoFrameSink(this, [this](bool valid, KitVideoFrame picture) {
        takeFrame(valid, std::move(picture));
    });
}

KitVideoPicture::~KitVideoPicture()
{
    // Nothing may arrive for a half-destroyed item.
    if (m_sink)
        disconnect(m_sink, nullptr, this, nullptr);
}

void KitVideoPicture::setFillMode(FillMode mode)
{
    if (mode == m_fillMode)
        return;
    m_fillMode = mode;
    emit fillModeChanged();
    update();
}

bool KitVideoPicture::hasFrame() const
{
    QMutexLocker hold(&m_lock);
    return m_any;
}

void KitVideoPicture::takeFrame(bool valid, std::function<QImage()> picture)
{
    bool first = false;
    {
        QMutexLocker hold(&m_lock);
        m_frame = valid ? std::move(picture) : std::function<QImage()>();
        m_fresh = true;
        first = !m_any && valid;
        m_any = m_any || valid;
    }
    // update() and signals belong to the item's thread.
    QMetaObject::invokeMethod(this, [this, first] {
        update();
        if (first)
            emit frameArrived();
    }, Qt::AutoConnection);
}

QImage KitVideoPicture::currentPicture()
{
    std::function<QImage()> frame;
    {
        QMutexLocker hold(&m_lock);
        if (!m_fresh)
            return m_picture;
        frame = m_frame;
        m_fresh = false;
    }
    // Only frames that are painted are converted; frames that arrive between
    // two paints are skipped.
    m_picture = frame ? frame() : QImage();
    return m_picture;
}

KitVideoPicture::Placement KitVideoPicture::place(QSizeF picture, QRectF bounds, FillMode mode)
{
    if (picture.isEmpty() || bounds.isEmpty())
        return {};
    const QRectF whole(QPointF(0, 0), picture);
    switch (mode) {
    case Stretch:
        return {bounds, whole};
    case PreserveAspectFit: {
        const QSizeF fitted = picture.scaled(bounds.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), fitted);
        target.moveCenter(bounds.center());
        return {target, whole};
    }
    case PreserveAspectCrop: {
        // The part of the picture with the bounds' shape, centred, fills them.
        const QSizeF cut = bounds.size().scaled(picture, Qt::KeepAspectRatio);
        QRectF source(QPointF(0, 0), cut);
        source.moveCenter(whole.center());
        return {bounds, source};
    }
    }
    return {};
}

void KitVideoPicture::paint(QPainter *painter)
{
    const QImage picture = currentPicture();
    const Placement where = place(picture.size(), QRectF(0, 0, width(), height()), m_fillMode);
    if (where.target.isEmpty())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(where.target, picture, where.source);
}

bool KitScene::software()
{
    // Set in code (setGraphicsApi), or through Qt's own switch in the
    // environment, which graphicsApi() does not report before a window exists.
    if (QQuickWindow::graphicsApi() == QSGRendererInterface::Software
        || QQuickWindow::sceneGraphBackend() == QLatin1String("software"))
        return true;
    const QString asked = qEnvironmentVariable("QT_QUICK_BACKEND");
    return asked == QLatin1String("software") || asked == QLatin1String("softwarecontext");
}
