#pragma once
// Looks and geometry of the kit's small controls: the circle button, the
// plain button style, the round glyph of the ask field, and the row style of
// the slash popup.
#include <QColor>
#include <QObject>
#include <QPointF>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// Circle button: the circle is `size` across, the glyph is set at 0.44 x size
// (before the text scale), and the clickable square is at least 44 x 44.
struct KitCircleButtonGeometry
{
    double circle = 0;
    double glyph = 0;
    double frame = 0;
    bool operator==(const KitCircleButtonGeometry &) const = default;
};
inline constexpr double kKitMinimumHitSize = 44;
KitCircleButtonGeometry kitCircleButtonGeometry(double size, double textScale = 1.0);
// Whether a point, in the coordinates of the clickable square, activates the button.
bool kitCircleButtonHit(double size, const QPointF &pointInFrame);

// The plain button style: the drawing dims while pressed and fades when
// disabled; nothing changes on hover.
double kitPlainButtonOpacity(bool pressed, bool enabled, bool hovered = false);

// Round glyph: a 34-point disc with a 0.5-point inner ring, white at 35 % in
// a dark appearance and clear in a light one, in a 44-point clickable square.
inline constexpr double kKitRoundGlyphDisc = 34;
inline constexpr double kKitRoundGlyphRingWidth = 0.5;
QColor kitRoundGlyphRing(bool dark);

// Slash popup row: a rounded rectangle (radius 14) filled with the label
// colour at 8 % only while pressed; clear otherwise (also on hover).
inline constexpr double kKitPopupRowRadius = 14;
QColor kitPopupRowFill(bool pressed, const QColor &label, bool hovered = false);

// QML helper (singleton "KitControls").
class KitControlsObject : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(KitControls)
    QML_SINGLETON
    // The left and the right button together, for a row that is chosen with
    // one and opens its menu with the other. Named here because QML's own
    // "Qt.LeftButton | Qt.RightButton" is not compiled: run as script, its
    // first look-up builds the table of every name in the Qt namespace (some
    // 0.2 MB, kept for the program's life).
    Q_PROPERTY(Qt::MouseButtons leftAndRightButtons READ leftAndRightButtons CONSTANT FINAL)
public:
    explicit KitControlsObject(QObject *parent = nullptr) : QObject(parent) {}
    // {circle, glyph, frame}
    Q_INVOKABLE QVariantMap circleButton(double size, double textScale = 1.0) const;
    Q_INVOKABLE bool circleButtonHit(double size, double x, double y) const
    {
        return kitCircleButtonHit(size, QPointF(x, y));
    }
    Q_INVOKABLE double plainOpacity(bool pressed, bool enabled) const { return kitPlainButtonOpacity(pressed, enabled); }
    Q_INVOKABLE QColor roundGlyphRing(bool dark) const { return kitRoundGlyphRing(dark); }
    Q_INVOKABLE QColor popupRowFill(bool pressed, const QColor &label) const { return kitPopupRowFill(pressed, label); }
    static Qt::MouseButtons leftAndRightButtons() { return Qt::LeftButton | Qt::RightButton; }
};
