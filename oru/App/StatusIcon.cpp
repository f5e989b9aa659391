#include "oru/App/StatusIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace StatusIcon {
namespace {

// The mark is described in points with the origin at the bottom left; the
// painter is set up so these numbers are used as they are.
void drawWaves(QPainter &p, bool dot, const QColor &ink)
{
    QRectF area(0, 0, kPoints, kPoints);
    if (dot) {
        // Leave the top-right corner to the dot.
        area.setWidth(area.width() - 2.5);
        area.setHeight(area.height() - 5);
    }
    QPen pen(ink, 1.35, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal middle = area.center().y();
    const QRectF inset = area.adjusted(1.5, 0, -1.5, 0);
    const qreal x0 = inset.left();
    const qreal w = inset.width();
    for (const qreal base : {middle - 4.5, middle, middle + 4.5}) {
        const auto curve = [&](qreal x) { return base + 1.2 * qSin(((x - x0) / w) * 3 * M_PI + 0.4); };
        QPainterPath path;
        path.moveTo(x0, curve(x0));
        for (int step = 1;; ++step) {
            // Whole-point steps up to the right edge; the edge itself only
            // when a step lands on it.
            const qreal x = x0 + step;
            if (x > inset.right())
                break;
            path.lineTo(x, curve(x));
        }
        p.drawPath(path);
    }
    if (dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QRectF(kPoints - 5, kPoints - 5, 5, 5));
    }
}

void drawTitleMark(QPainter &p, const StatusMenuModel::Title &title)
{
    using Tone = StatusMenuModel::Title::Tone;
    if (title.tone == Tone::none)
        return;
    // Bottom-right corner in points (origin at the bottom left).
    const QPointF centre(kPoints - 3.75, 3.75);
    // A clear ring keeps the mark readable over the waves.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(centre, 4.6, 4.6);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setBrush(StatusMenuModel::toneColor(title.tone));
    p.drawEllipse(centre, 3.6, 3.6);
    if (title.tone == Tone::warning || title.tone == Tone::error) {
        QPen bang(Qt::white, 1.1, Qt::SolidLine, Qt::RoundCap);
        p.setPen(bang);
        p.drawLine(QPointF(centre.x(), centre.y() + 2.0), QPointF(centre.x(), centre.y() - 0.3));
        p.drawPoint(QPointF(centre.x(), centre.y() - 1.9));
    }
}

} // namespace

QImage image(int pixels, bool dot, const StatusMenuModel::Title &title, const QColor &ink)
{
    QImage picture(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal scale = pixels / kPoints;
    // Points with a bottom-left origin: flip the y axis.
    p.translate(0, pixels);
    p.scale(scale, -scale);
    drawWaves(p, dot, ink);
    drawTitleMark(p, title);
    return picture;
}

QString description(bool dot)
{
    return dot ? QStringLiteral("O.ru three-wave mark with a dot") : QStringLiteral("O.ru three-wave mark");
}

} // namespace StatusIcon
