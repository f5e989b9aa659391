#pragma once
// Video frames for tests of the views that show a player's picture.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoFrameFormat>

// A frame of `size` whose left half is `left` and right half is `right`.
inline QVideoFrame kitTestVideoFrame(QSize size, QColor left, QColor right)
{
    QImage picture(size, QImage::Format_ARGB32);
    QPainter painter(&picture);
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), left);
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), right);
    painter.end();
    const QVideoFrameFormat format(size, QVideoFrameFormat::pixelFormatFromImageFormat(picture.format()));
    QVideoFrame frame(format);
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int row = 0; row < size.height(); ++row)
        std::memcpy(frame.bits(0) + row * frame.bytesPerLine(0), picture.constScanLine(row),
                    size_t(picture.bytesPerLine()));
    frame.unmap();
    return frame;
}
