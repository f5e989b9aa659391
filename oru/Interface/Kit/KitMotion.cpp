/*
 * Turns sizes, phases and times into ready-made points, angles and colours, so drawing code has no
 * wave arithmetic of its own. The free functions work from their arguments alone; KitMotionObject
 * wraps them for QML, flattening points into number lists and structs into maps with string keys.
 * Its now() supplies the time, either the live clock or a frozen value, and runningArcAngle is fed
 * from it when the arc is read as a property. Reduced motion is passed in as a flag that pins
 * phases and angles to zero, not read by the shape functions themselves.
 */
#include "oru/Interface/Kit/KitMotion.h"

#include "oru/Platform/Appearance.h"

#include <QTimeZone>
#include <cmath>
#include <limits>
#include <numbers>

namespace {
constexpr double kPi = std::numbers::pi;

// Each point becomes two neighbouring numbers, so a reader steps through the list by two: (0, 5),
// (2, 6) gives 0, 5, 2, 6.
QVariantList flatten(const QList<QPointF> &points)
{
    QVariantList out;
    out.reserve(points.size() * 2);
    for (const QPointF &p : points) {
        out << p.x() << p.y();
    }
    return out;
}

QColor black(double alpha)
{
    QColor c(Qt::black);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QColor white(double alpha)
{
    QColor c(Qt::white);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
} // namespace

double secondsSinceReferenceDate(const QDateTime &date)
{
    // Built once, on the first call. Dates before it give negative seconds, and the result has
    // millisecond resolution.
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference.msecsTo(date) / 1000.0;
}

QList<QPointF> waterlinePoints(double w, double h, double phase, double level, bool edgeOnly)
{
    const double a = 0.05 * h;
    // The factor 3*pi puts one and a half periods across the width. The division by w is why x = 0
    // is guarded below: with w = 0 it would yield NaN.
    auto y = [&](double x) { return level * h + a * std::sin(3 * kPi * x / w + phase); };
    QList<QPointF> points;
    points << QPointF(0, w > 0 ? y(0) : level * h);
    // Steps by whole units, so the last sample can fall short of w: for w = 5 the samples are 0, 2
    // and 4, and the closed form then runs from x = 4 straight to the corner (5, h).
    for (int x = 2; x <= w; x += 2)
        points << QPointF(x, y(x));
    if (!edgeOnly) {
        points << QPointF(w, h) << QPointF(0, h);
    }
    return points;
}

QPainterPath waterlinePath(double w, double h, double phase, double level, bool edgeOnly)
{
    // There is at least the point at x = 0, whatever the size, so first() has something to return.
    const QList<QPointF> points = waterlinePoints(w, h, phase, level, edgeOnly);
    QPainterPath path(points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    if (!edgeOnly)
        path.closeSubpath();
    return path;
}

KitOrbGeometry waveOrbGeometry(double s)
{
    KitOrbGeometry g;
    g.size = s;
    g.sunDiameter = 0.2 * s;
    // y grows downwards, so the minus lifts the sun above the centre: s = 100 puts it at (68, 28).
    g.sunCenter = QPointF(s / 2 + 0.18 * s, s / 2 - 0.22 * s);
    g.level = 0.56;
    // The floor of 1.5 takes over below s = 75, where 0.02 * s would be thinner: s = 40 gives 1.5,
    // not 0.8.
    g.crestWidth = std::max(0.02 * s, 1.5);
    g.glowRadius = 0.18 * s;
    g.skyTop = rgbColor(0x0E2C44);
    g.skyBottom = rgbColor(0x081A2A);
    g.sun = rgbColor(0xFF8A70);
    g.waterTop = rgbColor(0x3EC9FF);
    g.waterBottom = rgbColor(0x0B5E8C);
    g.crest = rgbColor(0xECF6F4);
    g.crest.setAlphaF(0.9f);
    g.glow = rgbColor(0x3EC9FF);
    g.glow.setAlphaF(0.35f);
    return g;
}

double waveOrbPhase(double elapsedSeconds)
{
    // Written as a negated comparison so that NaN also ends up at phase 0, along with zero and
    // negative times.
    if (!(elapsedSeconds > 0))
        return 0;
    // For 3 s the remainder is 0.6 s, a quarter of the period, so the phase is pi / 2.
    return std::fmod(elapsedSeconds, kWaveOrbPeriod) / kWaveOrbPeriod * 2 * kPi;
}

KitSwellFrame thinkingSwellFrame(double w, double h, double t, bool reduceMotion)
{
    KitSwellFrame f;
    // Reducing the time first keeps the phase within one turn: t = 2.0 leaves 0.4 of 1.6 s, a
    // phase of pi / 2.
    const double r = std::fmod(t, kSwellPeriod);
    f.phase = reduceMotion ? 0 : (r / kSwellPeriod) * 2 * kPi;
    f.lineWidth = std::max(0.11 * h, 1.2);
    f.amplitude = 0.16 * h;
    const PaletteRole roles[3] = {PaletteRole::alert, PaletteRole::accent, PaletteRole::ink};
    for (int i = 0; i < 3; ++i) {
        KitSwellWave &wave = f.waves[i];
        wave.role = roles[i];
        // The waves sit a third of a turn apart. With reduced motion the offset goes too, so all
        // three have the same shape.
        const double o = reduceMotion ? 0 : i * 2 * kPi / 3;
        // Baselines fall at 0.22, 0.50 and 0.78 of the height; with the amplitude of 0.16 the
        // curves stay between 0.06 and 0.94 of it.
        wave.baseline = (0.22 + 0.28 * i) * h;
        auto y = [&](double x) { return wave.baseline - f.amplitude * std::sin(2 * kPi * x / w - f.phase + o); };
        wave.points << QPointF(0, w > 0 ? y(0) : wave.baseline);
        // The strict comparison leaves x = w to the line after the loop, so the right edge is
        // reached exactly and not doubled: w = 4 gives 0, 1.5, 3, 4.
        for (int k = 1; 1.5 * k < w; ++k)
            wave.points << QPointF(1.5 * k, y(1.5 * k));
        if (w > 0)
            wave.points << QPointF(w, y(w));
    }
    return f;
}

double runningArcAngle(double t, bool reduceMotion)
{
    if (reduceMotion)
        return 0;
    // Subtracting the floor keeps the fraction in 0 to 1 for negative times too: t = -0.25 gives
    // 0.75, or 270 degrees.
    const double fraction = t - std::floor(t);
    return fraction * 360.0;
}

KitGlassLook kitGlassLook(bool dark)
{
    KitGlassLook g;
    // The regular material: a mostly opaque window-toned layer (no blur here).
    g.fill = dark ? QColor(40, 40, 42, 224) : QColor(246, 246, 246, 224);
    g.border = dark ? white(0.14) : black(0.08);
    g.borderWidth = 0.5;
    g.nearShadow = {black(0.06), 2, QPointF(0, 1)};
    g.farShadow = {black(dark ? 0.45 : 0.12), 18, QPointF(0, 8)};
    return g;
}

// ---------------------------------------------------------------- QML

KitMotionObject::KitMotionObject(Appearance *appearance, QObject *parent)
    : QObject(parent),
      m_appearance(appearance ? appearance : &Appearance::standard()),
      m_frozen(std::numeric_limits<double>::quiet_NaN())
{
    connect(m_appearance, &Appearance::reduceMotionChanged, this, &KitMotionObject::reduceMotionChanged);
}

bool KitMotionObject::reduceMotion() const
{
    return m_appearance->reduceMotion();
}

void KitMotionObject::setFrozenTime(double t)
{
    // NaN never equals itself, so live-to-live needs its own test; without it, setting NaN again
    // would emit a change each time.
    if ((std::isnan(t) && std::isnan(m_frozen)) || t == m_frozen)
        return;
    m_frozen = t;
    emit frozenTimeChanged();
}

bool KitMotionObject::frozen() const
{
    return !std::isnan(m_frozen);
}

double KitMotionObject::now() const
{
    if (frozen())
        return m_frozen;
    return secondsSinceReferenceDate(QDateTime::currentDateTimeUtc());
}

QVariantList KitMotionObject::waterline(double w, double h, double phase, double level, bool edgeOnly) const
{
    return flatten(waterlinePoints(w, h, phase, level, edgeOnly));
}

QVariantMap KitMotionObject::swell(double w, double h, double time, bool reduceMotion) const
{
    const KitSwellFrame f = thinkingSwellFrame(w, h, time, reduceMotion);
    // Only what is needed to draw is handed on: the amplitude, phase and baselines are already
    // worked into the points.
    QVariantList waves;
    for (const KitSwellWave &wave : f.waves)
        waves << QVariantMap{{QStringLiteral("role"), paletteRoleName(wave.role)},
                             {QStringLiteral("points"), flatten(wave.points)}};
    return {{QStringLiteral("lineWidth"), f.lineWidth}, {QStringLiteral("waves"), waves}};
}

QVariantMap KitMotionObject::orb(double size) const
{
    const KitOrbGeometry g = waveOrbGeometry(size);
    return {
        {QStringLiteral("sunDiameter"), g.sunDiameter},
        {QStringLiteral("sunX"), g.sunCenter.x()},
        {QStringLiteral("sunY"), g.sunCenter.y()},
        {QStringLiteral("level"), g.level},
        {QStringLiteral("crestWidth"), g.crestWidth},
        {QStringLiteral("glowRadius"), g.glowRadius},
        {QStringLiteral("skyTop"), g.skyTop},
        {QStringLiteral("skyBottom"), g.skyBottom},
        {QStringLiteral("sun"), g.sun},
        {QStringLiteral("waterTop"), g.waterTop},
        {QStringLiteral("waterBottom"), g.waterBottom},
        {QStringLiteral("crest"), g.crest},
        {QStringLiteral("glow"), g.glow},
    };
}

QVariantMap KitMotionObject::glass(bool dark) const
{
    const KitGlassLook g = kitGlassLook(dark);
    auto shadow = [](const KitShadow &s) {
        return QVariantMap{{QStringLiteral("color"), s.color},
                           {QStringLiteral("radius"), s.radius},
                           {QStringLiteral("x"), s.offset.x()},
                           {QStringLiteral("y"), s.offset.y()}};
    };
    return {
        {QStringLiteral("fill"), g.fill},
        {QStringLiteral("border"), g.border},
        {QStringLiteral("borderWidth"), g.borderWidth},
        {QStringLiteral("near"), shadow(g.nearShadow)},
        {QStringLiteral("far"), shadow(g.farShadow)},
    };
}
