#include "oru/Interface/Kit/KitVideoPicture.h"

#include <QMutexLocker>
#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QVideoSink>

KitVideoPicture::KitVideoPicture(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , m_sink(new QVideoSink(this))
{
    setOpaquePainting(false);
    // The sink says a new frame on whatever thread the decoder runs; the
    // frame is kept under the lock and the item repaints on its own thread.
    connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) { takeFrame(frame); },
            Qt::DirectConnection);
}

KitVideoPicture::~KitVideoPicture()
{
    // Nothing may arrive for a half-destroyed item.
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

void KitVideoPicture::takeFrame(const QVideoFrame &frame)
{
    bool first = false;
    {
        QMutexLocker hold(&m_lock);
        m_frame = frame;
        m_fresh = true;
        first = !m_any && frame.isValid();
        m_any = m_any || frame.isValid();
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
    QVideoFrame frame;
    {
        QMutexLocker hold(&m_lock);
        if (!m_fresh)
            return m_picture;
        frame = m_frame;
        m_fresh = false;
    }
    // Only frames that are painted are converted; frames that arrive between
    // two paints are skipped.
    m_picture = frame.isValid() ? frame.toImage() : QImage();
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
