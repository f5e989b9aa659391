/*
 * Keeps one image and paints it stretched over the item's whole rectangle; a new image schedules a
 * repaint, and a null one paints nothing.
 */
#include "OruMac/Interface/ChatWindow/Composer/NoticePicture.h"

#include <QPainter>

NoticePicture::NoticePicture(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void NoticePicture::setImage(const QImage &image)
{
    m_image = image;
    emit imageChanged();
    update();
}

void NoticePicture::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(boundingRect(), m_image);
}
