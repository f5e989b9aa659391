/*
 * Stateless functions turn a control's size and state into lengths, opacities and colours, and the
 * QML object only passes them on or packs them into a map.
 */
#include "oru/Interface/Kit/KitControls.h"

#include <algorithm>

KitCircleButtonGeometry kitCircleButtonGeometry(double size, double textScale)
{
    KitCircleButtonGeometry g;
    g.circle = size;
    g.glyph = 0.44 * size * textScale;
    // A 30-point circle gets a 44-point frame and a 60-point one keeps 60. kitCircleButtonHit
    // works out the same maximum itself, so the two must change together.
    g.frame = std::max(size, kKitMinimumHitSize);
    return g;
}

bool kitCircleButtonHit(double size, const QPointF &p)
{
    // The whole outer square takes clicks, not only the circle.
    const double frame = std::max(size, kKitMinimumHitSize);
    return p.x() >= 0 && p.y() >= 0 && p.x() <= frame && p.y() <= frame;
}

double kitPlainButtonOpacity(bool pressed, bool enabled, bool /*hovered*/)
{
    if (!enabled)
        return 0.4;
    return pressed ? 0.6 : 1.0;
}

QColor kitRoundGlyphRing(bool dark)
{
    if (!dark)
        return QColor(Qt::transparent);
    QColor c(Qt::white);
    c.setAlphaF(0.35f);
    return c;
}

QColor kitPopupRowFill(bool pressed, const QColor &label, bool /*hovered*/)
{
    if (!pressed)
        return QColor(Qt::transparent);
    QColor c = label;
    // Scaling the label's own alpha means a label at 0.5 gives a fill at 0.04, not 0.08.
    c.setAlphaF(label.alphaF() * 0.08f);
    return c;
}

QVariantMap KitControlsObject::circleButton(double size, double textScale) const
{
    const KitCircleButtonGeometry g = kitCircleButtonGeometry(size, textScale);
    return {{QStringLiteral("circle"), g.circle}, {QStringLiteral("glyph"), g.glyph}, {QStringLiteral("frame"), g.frame}};
}
