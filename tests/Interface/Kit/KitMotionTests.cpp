/*
 * Checks the numbers behind the kit's moving drawings: the waterline, the orb, the thinking swell
 * and the running arc, and also the glass look. The drawing functions take a size, a time or phase
 * and sometimes a reduced-motion flag, and return points or measures, so they are compared with
 * their formulas without a window. KitMotionObject then joins them to the appearance setting and
 * to a clock that a test can freeze, and hands the results to QML as plain lists and maps.
 */
#include "oru/Interface/Kit/KitMotion.h"
#include "oru/Platform/Appearance.h"

#include <QSignalSpy>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>

namespace KitMotionTests {

namespace {
constexpr double kPi = 3.14159265358979323846;

TEST(Waterline, SamplesEveryTwoPointsUpToTheWidth)
{
    // The last argument asks for the open edge alone; with false the two bottom corners are added
    // to close the shape.
    const auto edge = waterlinePoints(21, 10, 0, 0.5, true);
    ASSERT_EQ(edge.size(), 11); // x = 0, 2, ..., 20
    // Sampling stops at the last multiple of two, so the edge of a width of 21 ends at 20.
    EXPECT_EQ(edge.last().x(), 20);
    const auto filled = waterlinePoints(21, 10, 0, 0.5, false);
    ASSERT_EQ(filled.size(), 13);
    EXPECT_EQ(filled[11], QPointF(21, 10)); // straight from (20, y(20)) to (21, h)
    EXPECT_EQ(filled[12], QPointF(0, 10));
    // At phase 0 the sine starts at zero, so the first point is the level itself: 0.5 * 10 = 5.
    const QPainterPath path = waterlinePath(21, 10, 0, 0.5, false);
    EXPECT_EQ(path.currentPosition(), QPointF(0, 5)); // closed back to the start
}

TEST(Waterline, NarrowerThanTwoPointsHasNoSamples)
{
    const auto edge = waterlinePoints(1.5, 10, 0.3, 0.5, true);
    ASSERT_EQ(edge.size(), 1);
    EXPECT_EQ(edge[0].x(), 0);
    const auto filled = waterlinePoints(1.5, 10, 0.3, 0.5, false);
    ASSERT_EQ(filled.size(), 3); // the triangle down to the bottom corners
    EXPECT_EQ(filled[1], QPointF(1.5, 10));
    EXPECT_EQ(filled[2], QPointF(0, 10));
    // The formula divides by the width, which at 0 would give 0/0 for the one sample at x = 0; it
    // must still be a number.
    EXPECT_EQ(waterlinePoints(0, 10, 0, 0.5, true).size(), 1);
    EXPECT_FALSE(std::isnan(waterlinePoints(0, 10, 0, 0.5, true)[0].y()));
}

TEST(Waterline, OrbWaveStaysWithinItsAmplitude)
{
    // The level puts the resting line at 56, and the amplitude is 5, so y stays between 51 and 61.
    const auto points = waterlinePoints(100, 100, 0, 0.56, true);
    EXPECT_DOUBLE_EQ(points.first().y(), 56);
    // Both start beyond the range of the samples, so the first point replaces them.
    double lo = 1e9, hi = -1e9;
    for (const QPointF &p : points) {
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
    }
    EXPECT_LE(hi, 61.0 + 1e-9);
    EXPECT_GE(lo, 51.0 - 1e-9);
    // The peaks can fall between samples two points apart, so the extremes are only required to
    // come within half a point.
    EXPECT_GT(hi, 60.5); // one and a half periods reach both extremes
    EXPECT_LT(lo, 51.5);
    // y(x) = level*h + 0.05*h*sin(3*pi*x/w + phase)
    EXPECT_NEAR(points[5].y(), 56 + 5 * std::sin(3 * kPi * 10 / 100), 1e-9);
}

TEST(WaveOrb, GeometryAndPhase)
{
    const KitOrbGeometry g = waveOrbGeometry(100);
    EXPECT_DOUBLE_EQ(g.sunDiameter, 20);
    EXPECT_EQ(g.sunCenter, QPointF(68, 28));
    EXPECT_DOUBLE_EQ(g.crestWidth, 2);
    // In proportion the crest would be 0.44 wide at size 22; it does not get thinner than 1.5.
    EXPECT_DOUBLE_EQ(waveOrbGeometry(22).crestWidth, 1.5);
    EXPECT_DOUBLE_EQ(g.glowRadius, 18);
    EXPECT_EQ(g.skyTop, QColor(14, 44, 68));
    EXPECT_EQ(g.skyBottom, QColor(8, 26, 42));
    EXPECT_EQ(g.sun, QColor(255, 138, 112));
    EXPECT_EQ(g.waterTop, QColor(62, 201, 255));
    EXPECT_EQ(g.waterBottom, QColor(11, 94, 140));
    // QColor keeps alpha as an integer, so 0.9 does not come back exactly.
    EXPECT_NEAR(g.crest.alphaF(), 0.9, 0.01);
    EXPECT_NEAR(g.glow.alphaF(), 0.35, 0.01);
    EXPECT_DOUBLE_EQ(waveOrbPhase(0), 0);
    // A cycle lasts 2.4 s, so 1.2 s is half a turn.
    EXPECT_NEAR(waveOrbPhase(1.2), kPi, 1e-9);
    EXPECT_NEAR(waveOrbPhase(2.4 + 0.6), kPi / 2, 1e-9); // repeats without reversing
    // A time before zero is held at phase 0, whereas the running arc wraps negative times round.
    EXPECT_DOUBLE_EQ(waveOrbPhase(-1), 0);
}

TEST(ThinkingSwell, FrameNumbersIn44By14)
{
    const KitSwellFrame f = thinkingSwellFrame(44, 14, 0.4, false);
    // The measures scale with the height of 14: the line is 0.11 of it, the amplitude 0.16, and
    // the baselines lie at 0.22, 0.5 and 0.78.
    EXPECT_NEAR(f.lineWidth, 1.54, 1e-9);
    EXPECT_NEAR(f.amplitude, 2.24, 1e-9);
    EXPECT_NEAR(f.waves[0].baseline, 3.08, 1e-9);
    EXPECT_NEAR(f.waves[1].baseline, 7, 1e-9);
    EXPECT_NEAR(f.waves[2].baseline, 10.92, 1e-9);
    EXPECT_EQ(f.waves[0].role, PaletteRole::alert);
    EXPECT_EQ(f.waves[1].role, PaletteRole::accent);
    EXPECT_EQ(f.waves[2].role, PaletteRole::ink);
    // One cycle takes 1.6 s, so 0.4 s is a quarter turn.
    EXPECT_NEAR(f.phase, 0.4 / 1.6 * 2 * kPi, 1e-9);
    // x = 0, 1.5, ..., 43.5 (< 44), then w itself.
    const auto &p = f.waves[1].points;
    // Thirty samples from 0 to 43.5, and the end point.
    ASSERT_EQ(p.size(), 31);
    EXPECT_DOUBLE_EQ(p[29].x(), 43.5);
    EXPECT_DOUBLE_EQ(p[30].x(), 44);
    // y(x) = b - 0.16 h sin(2 pi x / w - p + o), o = i * 2 pi / 3
    const double o = 2 * kPi / 3;
    // Point 4 lies at x = 4 * 1.5 = 6, and this is wave 1, so its offset is a single third of a
    // turn.
    EXPECT_NEAR(p[4].y(), 7 - 2.24 * std::sin(2 * kPi * 6 / 44 - f.phase + o), 1e-9);
    // In proportion the line would be 0.55 wide at height 5; 1.2 is the least.
    EXPECT_DOUBLE_EQ(thinkingSwellFrame(44, 5, 0, false).lineWidth, 1.2);
    // A width that is a multiple of 1.5 still ends exactly at w, once.
    const KitSwellFrame small = thinkingSwellFrame(3, 10, 0, false);
    const auto &q = small.waves[0].points;
    // x = 0, 1.5 and 3; sampling stops short of the width, or the end would appear twice.
    ASSERT_EQ(q.size(), 3);
    EXPECT_DOUBLE_EQ(q[2].x(), 3);
}

TEST(ThinkingSwell, ReducedMotionDrawsThreeStillIdenticalCurves)
{
    // The two times differ widely, so equal points show that time is left out under reduced
    // motion.
    const KitSwellFrame a = thinkingSwellFrame(60, 20, 12.3, true);
    const KitSwellFrame b = thinkingSwellFrame(60, 20, 99.9, true);
    EXPECT_EQ(a.phase, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a.waves[i].points, b.waves[i].points); // still
    for (qsizetype k = 0; k < a.waves[0].points.size(); ++k) {
        // same curve shifted by the baseline difference
        EXPECT_NEAR(a.waves[1].points[k].y() - a.waves[0].points[k].y(), 0.28 * 20, 1e-9);
        // Baselines are 0.28 of the height apart, 5.6 here. The difference is the same at each x
        // only because the phase offsets between the waves are dropped too.
        EXPECT_NEAR(a.waves[2].points[k].y() - a.waves[1].points[k].y(), 0.28 * 20, 1e-9);
    }
    // In motion the waves are out of phase and move with time.
    const KitSwellFrame m = thinkingSwellFrame(60, 20, 0.5, false);
    // The baselines are taken off first, so it is the shape of the waves that differs and not just
    // their height.
    EXPECT_NE(m.waves[0].points[3].y() - m.waves[0].baseline, m.waves[1].points[3].y() - m.waves[1].baseline);
    EXPECT_NE(thinkingSwellFrame(60, 20, 0.9, false).waves[0].points, m.waves[0].points);
    EXPECT_EQ(thinkingSwellFrame(60, 20, 0.5 + 1.6, false).waves[0].points.size(), m.waves[0].points.size());
}

TEST(RunningArc, TurnsOncePerSecond)
{
    EXPECT_DOUBLE_EQ(runningArcAngle(100.0, false), 0);
    // The fraction of the second is the turn: 0.25 * 360 = 90.
    EXPECT_DOUBLE_EQ(runningArcAngle(100.25, false), 90);
    EXPECT_DOUBLE_EQ(runningArcAngle(7.5, false), 180);
    EXPECT_DOUBLE_EQ(runningArcAngle(7.75, true), 0);
    // A negative time wraps forward: -0.25 is three quarters into its second, hence 270 and not
    // -90.
    EXPECT_DOUBLE_EQ(runningArcAngle(-0.25, false), 270);
    EXPECT_EQ(kRunningArcTrim, 0.3);
}

TEST(RunningArc, ReadsItsAngleFromTheClockAsItIsNow)
{
    // Declared before the motion object, which is given its address, so that it is destroyed after
    // it.
    TestAppearance appearance;
    KitMotionObject motion(&appearance);
    struct Case
    {
        double time;
        bool reduceMotion;
        double angle;
    };
    for (const Case &c : {Case{100.25, false, 90}, Case{7.5, false, 180}, Case{-0.25, false, 270},
                          Case{7.75, true, 0}}) {
        // Reduced motion reaches the object through the appearance, not through a setter of its
        // own.
        appearance.setReduceMotion(c.reduceMotion);
        motion.setFrozenTime(c.time);
        EXPECT_DOUBLE_EQ(motion.arcAngleNow(), c.angle) << c.time;
        // As the arc's QML reads it.
        EXPECT_DOUBLE_EQ(motion.property("arcAngleNow").toDouble(), c.angle) << c.time;
    }
}

TEST(ReferenceDate, CountsFrom2001)
{
    EXPECT_EQ(secondsSinceReferenceDate(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)), 0);
    // One day and one second: 86400 + 1.
    EXPECT_EQ(secondsSinceReferenceDate(QDateTime(QDate(2001, 1, 2), QTime(0, 0, 1), Qt::UTC)), 86401);
}

TEST(KitGlass, BorderAndShadowsPerScheme)
{
    const KitGlassLook dark = kitGlassLook(true);
    const KitGlassLook light = kitGlassLook(false);
    // rgb() sets the top byte to opaque whatever the alpha, so it is masked off and alpha is
    // checked apart.
    EXPECT_EQ(dark.border.rgb() & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NEAR(dark.border.alphaF(), 0.14, 0.01);
    EXPECT_EQ(light.border.rgb() & 0xFFFFFF, 0u);
    EXPECT_NEAR(light.border.alphaF(), 0.08, 0.01);
    EXPECT_EQ(light.borderWidth, 0.5);
    // The near shadow and the geometry of both are the same in either scheme; the far shadow's
    // opacity, checked below, differs.
    for (const KitGlassLook &g : {dark, light}) {
        EXPECT_NEAR(g.nearShadow.color.alphaF(), 0.06, 0.01);
        EXPECT_EQ(g.nearShadow.radius, 2);
        EXPECT_EQ(g.nearShadow.offset, QPointF(0, 1));
        EXPECT_EQ(g.farShadow.radius, 18);
        EXPECT_EQ(g.farShadow.offset, QPointF(0, 8));
    }
    EXPECT_NEAR(dark.farShadow.color.alphaF(), 0.45, 0.01);
    EXPECT_NEAR(light.farShadow.color.alphaF(), 0.12, 0.01);
}

TEST(KitMotionObject, FollowsReducedMotionAndFrozenTime)
{
    TestAppearance appearance;
    KitMotionObject motion(&appearance);
    QSignalSpy spy(&motion, &KitMotionObject::reduceMotionChanged);
    EXPECT_FALSE(motion.reduceMotion());
    appearance.setReduceMotion(true);
    EXPECT_TRUE(motion.reduceMotion());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(motion.frozen());
    EXPECT_GT(motion.now(), 7e8); // live clock: well after 2023
    motion.setFrozenTime(1234.5);
    EXPECT_TRUE(motion.frozen());
    EXPECT_EQ(motion.now(), 1234.5);
    const QVariantList flat = motion.waterline(21, 10, 0, 0.5, true);
    // Eleven points laid flat as x and y in turn.
    EXPECT_EQ(flat.size(), 22);
    const QVariantMap swell = motion.swell(44, 14, 0, true);
    EXPECT_EQ(swell.value(QStringLiteral("waves")).toList().size(), 3);
    // QML gets the role as its palette name, not as an enum value.
    EXPECT_EQ(swell.value(QStringLiteral("waves")).toList()[0].toMap().value(QStringLiteral("role")).toString(),
              QStringLiteral("alert"));
}

} // namespace

}  // namespace KitMotionTests
