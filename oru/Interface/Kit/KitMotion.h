#pragma once
// Decorative surfaces and motion: the glass of floating panels, the wave
// line, the wave emblem (orb), the thinking swell and the running arc.
//
// Every shape and every time-driven value is computed here from explicit
// arguments (sizes, a phase, a time in seconds), so QML only draws what these
// functions return. Times are seconds since the reference date 2001-01-01
// 00:00:00 UTC, as animation timelines count them.
#include "oru/Interface/Kit/KitPalette.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QVariant>
#include <array>
#include <QtQml/qqmlregistration.h>

class Appearance;

// Seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(const QDateTime &date);

// ---- Waterline: a wave across a w x h rectangle (y downwards).
// y(x) = level*h + 0.05*h*sin(3*pi*x/w + phase), sampled at x = 0, 2, 4, ... <= w.
// edgeOnly: the open line; otherwise the line followed by (w, h) and (0, h), closed.
QList<QPointF> waterlinePoints(double w, double h, double phase, double level, bool edgeOnly);
QPainterPath waterlinePath(double w, double h, double phase, double level, bool edgeOnly);

// ---- WaveOrb (fixed colours in every appearance)
struct KitOrbGeometry
{
    double size = 0;
    double sunDiameter = 0;      // 0.2 * s
    QPointF sunCenter;           // centre + (0.18 s, -0.22 s)
    double level = 0.56;
    double crestWidth = 0;       // max(0.02 s, 1.5)
    double glowRadius = 0;       // 0.18 s
    QColor skyTop, skyBottom, sun, waterTop, waterBottom, crest, glow;
};
KitOrbGeometry waveOrbGeometry(double size);
// The orb's phase `elapsed` seconds after it came on screen: 0 -> 2*pi
// linearly over 2.4 s, repeating.
double waveOrbPhase(double elapsedSeconds);
inline constexpr double kWaveOrbPeriod = 2.4;

// ---- ThinkingSwell: three travelling waves, one period across the width.
struct KitSwellWave
{
    PaletteRole role;           // alert, accent, ink
    double baseline = 0;
    QList<QPointF> points;
};
struct KitSwellFrame
{
    double lineWidth = 0;       // max(0.11 h, 1.2)
    double amplitude = 0;       // 0.16 h
    double phase = 0;           // 0 with reduced motion
    std::array<KitSwellWave, 3> waves;
};
KitSwellFrame thinkingSwellFrame(double w, double h, double timeSeconds, bool reduceMotion);
inline constexpr double kSwellPeriod = 1.6;

// ---- RunningArc: 30 % of a circle turning clockwise once per second.
// The angle in degrees for a frame time; 0 with reduced motion.
double runningArcAngle(double timeSeconds, bool reduceMotion);
inline constexpr double kRunningArcTrim = 0.3;
inline constexpr double kRunningArcLineWidth = 1.5;
inline constexpr double kRunningArcFrame = 42;

// ---- KitGlass: the panel background (material fill, hairline, two shadows).
struct KitShadow
{
    QColor color;
    double radius = 0;
    QPointF offset;
};
struct KitGlassLook
{
    QColor fill;                // the material's tint
    QColor border;              // white 14 % (dark) / black 8 % (light)
    double borderWidth = 0.5;   // stroked inside the edge
    KitShadow nearShadow;       // black 6 %, radius 2, (0, 1)
    KitShadow farShadow;        // black 45 % (dark) / 12 % (light), radius 18, (0, 8)
};
KitGlassLook kitGlassLook(bool dark);

// QML helper (singleton "KitMotion"): the clock and the shapes as flat lists.
class KitMotionObject : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(KitMotion)
    QML_SINGLETON
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(double frozenTime READ frozenTime WRITE setFrozenTime NOTIFY frozenTimeChanged)
    Q_PROPERTY(bool frozen READ frozen NOTIFY frozenTimeChanged)
    // The running arc's angle at this moment (read anew each time, told of
    // no change): a drawing read every frame reads a property, where a
    // method called every frame makes a script object each time whose
    // garbage brings the script engine's collector into a frame.
    Q_PROPERTY(double arcAngleNow READ arcAngleNow)
public:
    // Null: the standard appearance.
    explicit KitMotionObject(Appearance *appearance = nullptr, QObject *parent = nullptr);

    bool reduceMotion() const;
    // A fixed time for every clock-driven drawing (pictures that must not
    // change between runs); NaN (the default) is the live clock.
    double frozenTime() const { return m_frozen; }
    void setFrozenTime(double t);
    bool frozen() const;

    // Seconds since the reference date (or the frozen time).
    Q_INVOKABLE double now() const;
    // [x0, y0, x1, y1, ...]
    Q_INVOKABLE QVariantList waterline(double w, double h, double phase, double level, bool edgeOnly) const;
    // {lineWidth, waves: [{role, points: [x0, y0, ...]}, ...]}
    Q_INVOKABLE QVariantMap swell(double w, double h, double time, bool reduceMotion) const;
    Q_INVOKABLE double arcAngle(double time, bool reduceMotion) const { return runningArcAngle(time, reduceMotion); }
    double arcAngleNow() const { return runningArcAngle(now(), reduceMotion()); }
    Q_INVOKABLE double orbPhase(double elapsed) const { return waveOrbPhase(elapsed); }
    // {sunDiameter, sunX, sunY, level, crestWidth, glowRadius, skyTop, ...}
    Q_INVOKABLE QVariantMap orb(double size) const;
    // {fill, border, borderWidth, near: {color, radius, x, y}, far: {...}}
    Q_INVOKABLE QVariantMap glass(bool dark) const;

signals:
    void reduceMotionChanged();
    void frozenTimeChanged();

private:
    Appearance *m_appearance;
    double m_frozen;
};
