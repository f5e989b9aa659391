#pragma once
// Picture data for the picture tests: solid and two-tone pictures in a chosen
// format, a JPEG that asks to be turned upright, and keeping offscreen renders.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>

#include "support/RenderArtifacts.h"

namespace PictureTestData {

inline QByteArray encode(const QImage &image, const char *format = "png", int quality = 90)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return out;
}

inline QImage solid(int width, int height, const QColor &color = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Top half `top`, bottom half `bottom`, with a white diagonal so zoom and
// orientation are visible in renders.
inline QImage twoTone(int width, int height, const QColor &top, const QColor &bottom)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(bottom);
    QPainter painter(&image);
    painter.fillRect(0, 0, width, height / 2, top);
    painter.setPen(QPen(Qt::white, std::max(2, width / 100)));
    painter.drawLine(0, 0, width, height);
    return image;
}

inline QByteArray png(int width, int height, const QColor &color = Qt::red)
{
    return encode(solid(width, height, color), "png");
}

// A JPEG whose EXIF block says "rotate 90 degrees clockwise to display".
inline QByteArray jpegWithOrientation6(const QImage &image)
{
    QByteArray jpeg = encode(image, "jpeg", 90);
    const char tiff[] = {'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0x00, 0x03,
                         0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    QByteArray app1("\xFF\xE1", 2);
    const int length = 2 + 6 + int(sizeof tiff);
    app1.append(char(length >> 8)).append(char(length & 0xFF));
    app1.append("Exif\0\0", 6);
    app1.append(tiff, sizeof tiff);
    jpeg.insert(2, app1);
    return jpeg;
}

inline QByteArray corrupt()
{
    return QByteArray("this is not a picture of anything at all");
}

// Keeps a render with the run's artifacts.
inline void saveRender(const QImage &image, const QString &name)
{
    OruTest::saveRenderArtifact(image, QStringLiteral("ChatWindow"), name);
}

} // namespace PictureTestData
