// The composed comparison picture: its layout, its caption bands, the grey
// stand-in, and drawing on a worker thread that stops when cancelled.
#include "oru/Interface/ChatWindow/Pictures/ComparisonImage.h"
#include "tests/Interface/ChatWindow/PictureTestData.h"
#include "tests/support/EventLoopHelpers.h"

#include <QFontMetricsF>
#include <QThread>

#include <gtest/gtest.h>

namespace ComparisonImageTests {

namespace {

using namespace PictureTestData;

// Checks the composed picture from its numbers up to its pixels. Sizes read from the picture bytes
// go into the layout, which stacks panels of one common width; the caption tests measure bands in
// proportion to that width; the drawing tests decode the finished PNG and sample single pixels.
// The last test runs the same drawing through its coroutine and expects the same picture as the
// direct call. An unreadable size is an empty optional, which is why this helper returns an
// optional too.
std::optional<QSizeF> sz(double w, double h)
{
    return QSizeF(w, h);
}

QList<int> heightsOf(const ComparisonLayout &layout)
{
    QList<int> heights;
    for (const QRect &panel : layout.panels)
        heights.append(panel.height());
    return heights;
}

TEST(ComparisonLayout, WidthsHeightsGapsAndTheShrinkToTheLimit)
{
    // The widest picture sets the width, up to 1600, and the others are scaled to it: 4000 x 3000
    // becomes 1600 x 1200, and 1000 x 1000 grows to 1600 x 1600, so with a gap of 20 the height is
    // 2820. A panel is at most sixteen times as high as wide, hence 1600 for the 100 x 5000
    // picture. The ten tall ones shrink together to a width of 316, giving 10 x 5056 plus nine
    // gaps of 4, or 50596.
    const struct
    {
        const char *what;
        QList<std::optional<QSizeF>> sizes;
        int width;
        QList<int> heights;
        int gap;
        int height;
    } cases[] = {
        {"two equal", {sz(1000, 500), sz(1000, 500)}, 1000, {500, 500}, 13, 1013},
        {"wide one capped", {sz(4000, 3000), sz(1000, 1000)}, 1600, {1200, 1600}, 20, 2820},
        {"tall ones shrink", QList<std::optional<QSizeF>>(10, sz(1600, 25600)), 316, QList<int>(10, 5056), 4, 50596},
        {"unreadable is 4:3", {sz(1200, 900), std::nullopt, sz(800, 1200)}, 1200, {900, 900, 1800}, 15, 3630},
        {"taller than sixteen times", {sz(100, 5000), sz(100, 100)}, 100, {1600, 100}, 1, 1701},
    };
    for (const auto &c : cases) {
        const ComparisonLayout layout = comparisonLayout(c.sizes);
        EXPECT_EQ(layout.width, c.width) << c.what;
        EXPECT_EQ(heightsOf(layout), c.heights) << c.what;
        EXPECT_EQ(layout.height, c.height) << c.what;
        // Multiplied as double so that a layout gone wrong cannot overflow int and slip under the
        // limit. The ten tall panels come to 316 x 50596 = 15,988,336 pixels.
        EXPECT_LE(double(layout.width) * layout.height, ComparisonLimits::kMaxPixels) << c.what;
        // QRect::bottom() is the last row inside the panel, one less than top plus height, so 1 is
        // added before the gap.
        for (qsizetype i = 1; i < layout.panels.size(); ++i)
            EXPECT_EQ(layout.panels[i].top(), layout.panels[i - 1].bottom() + 1 + c.gap) << c.what;
        // Must come before back(), which may not be called on an empty list.
        ASSERT_FALSE(layout.panels.isEmpty()) << c.what;
        EXPECT_EQ(layout.panels.back().bottom() + 1, layout.height) << c.what;
    }
}

TEST(ComparisonPictureSize, ReadsPixelsAndTurnsRotatedPhotos)
{
    EXPECT_EQ(comparisonPictureSize(png(30, 20)), sz(30, 20));
    // Stored as 40 x 20 with a quarter turn in its orientation tag, so the size to lay out has its
    // sides swapped.
    EXPECT_EQ(comparisonPictureSize(jpegWithOrientation6(solid(40, 20))), sz(20, 40));
    EXPECT_FALSE(comparisonPictureSize(corrupt()));
    EXPECT_FALSE(comparisonPictureSize(QByteArray()));
}

TEST(ComparisonCaption, BandMetricsAndTheFitTest)
{
    // The measures follow the width: margin W/40, side inset W/80, upper and lower inset W/120.
    // The text may use what two margins and two side insets leave, 1110 of 1200. At a width of 10
    // they stay fractions, 0.25 and 0.125, and are not rounded.
    const CaptionBandMetrics m = captionBandMetrics(1200);
    EXPECT_DOUBLE_EQ(m.margin, 30);
    EXPECT_DOUBLE_EQ(m.insetH, 15);
    EXPECT_DOUBLE_EQ(m.insetV, 10);
    EXPECT_DOUBLE_EQ(m.widthBudget, 1200 - 60 - 30);
    EXPECT_DOUBLE_EQ(captionBandMetrics(10).widthBudget, 10 - 0.5 - 0.25);

    const QFont font = comparisonCaptionFont(std::nullopt, 1200 / 36.0);
    const CaptionLine line = comparisonCaptionLine(QStringLiteral("1  Apple"), font, 1200);
    // The least panel height that still takes a band: the line, both insets and the margin above
    // it. No margin is asked for below, so a band may touch the panel's lower edge; half a pixel
    // less and there is no band.
    const double needed = line.ascent + line.descent + 2 * m.insetV + m.margin;
    const auto band = comparisonCaptionBandFrame(QRectF(0, 500, 1200, needed), 1200, line);
    ASSERT_TRUE(band);
    EXPECT_DOUBLE_EQ(band->left(), 30);
    EXPECT_DOUBLE_EQ(band->top(), 530);
    EXPECT_DOUBLE_EQ(band->width(), line.width + 30);
    EXPECT_DOUBLE_EQ(band->height(), line.ascent + line.descent + 20);
    EXPECT_FALSE(comparisonCaptionBandFrame(QRectF(0, 500, 1200, needed - 0.5), 1200, line));
}

TEST(ComparisonCaption, ALongCaptionIsCutWithAnEllipsis)
{
    const QFont font = comparisonCaptionFont(std::nullopt, 20);
    const QString longText = QStringLiteral("1  ") + QString(QStringLiteral("Granny Smith apple ")).repeated(20);
    const CaptionLine line = comparisonCaptionLine(longText, font, 400);
    EXPECT_TRUE(line.text.endsWith(QChar(0x2026)));
    EXPECT_LE(line.width, captionBandMetrics(400).widthBudget);
    const auto band = comparisonCaptionBandFrame(QRectF(0, 0, 400, 300), 400, line);
    ASSERT_TRUE(band);
    // The small allowance is for rounding in the floating-point sum. QRectF::right() is the true
    // edge, without the one-pixel offset of QRect.
    EXPECT_LE(band->right(), 400 - captionBandMetrics(400).margin + 1e-9);

    const CaptionLine shortLine = comparisonCaptionLine(QStringLiteral("1  Fig"), font, 400);
    EXPECT_EQ(shortLine.text, QStringLiteral("1  Fig"));
}

TEST(ComparisonCaption, WithoutTheBrandFaceTheBoldInterfaceFontIsUsed)
{
    // No name at all and a name no installed font answers to must end in the same fallback. Pixel
    // sizes of a QFont are whole numbers, so 44.4 becomes 44.
    for (const std::optional<QString> &name : {std::optional<QString>(), std::optional<QString>(QStringLiteral("NoSuchFace-SemiBold"))}) {
        const QFont font = comparisonCaptionFont(name, 44.4);
        EXPECT_EQ(font.weight(), QFont::Bold);
        EXPECT_EQ(font.pixelSize(), 44);
    }
}

QImage decoded(const std::optional<QByteArray> &png)
{
    // No data and data that does not decode both give a null image, so one isNull check in a test
    // covers both.
    return png ? QImage::fromData(*png, "PNG") : QImage();
}

bool near(QColor actual, QColor expected, int tolerance = 12)
{
    return std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
           && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

TEST(ComparisonDrawing, PanelsGapsBandsAndTheGreyStandIn)
{
    const ComparisonCard card{{QStringLiteral("Apple"), QStringLiteral("Broken"), QStringLiteral("Plum")}};
    const QList<QByteArray> pictures{png(1000, 500, Qt::red), corrupt(), png(1000, 500, Qt::blue)};
    const QImage image = decoded(drawComparisonImage(pictures, card, std::nullopt));
    ASSERT_FALSE(image.isNull());
    saveRender(image, QStringLiteral("comparison-image"));
    // 500 + 13 + 750 + 13 + 500
    ASSERT_EQ(image.size(), QSize(1000, 1776));

    // The column x = 900 lies to the right of the short captions' bands, so it shows the bare
    // panels. Row 506 falls in the first gap, rows 500 to 512; the unreadable picture stands in at
    // 4:3, 750 high from row 513, and the last panel starts at 513 + 750 + 13 = 1276.
    EXPECT_TRUE(near(image.pixelColor(900, 250), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(900, 506), Qt::white));
    EXPECT_TRUE(near(image.pixelColor(900, 900), comparisonPlaceholderGrey()));
    EXPECT_TRUE(near(image.pixelColor(900, 1500), Qt::blue));

    // Each band sits W/40 in from its panel's corner: black at 62 % darkens what lies under it.
    const int inset = 25 + 4;
    const struct
    {
        int top;
        QColor under;
    } panels[] = {{0, Qt::red}, {513, comparisonPlaceholderGrey()}, {1276, Qt::blue}};
    for (const auto &p : panels) {
        const QColor band = image.pixelColor(inset, p.top + inset);
        // Black at 62 % leaves 38 % of each channel: full red, 255, comes out near 97.
        const QColor expected = QColor::fromRgbF(p.under.redF() * 0.38f, p.under.greenF() * 0.38f, p.under.blueF() * 0.38f);
        EXPECT_TRUE(near(band, expected)) << p.top << " " << band.name().toStdString();
        // Ten pixels further left is column 19, still within the 25-pixel margin, so the panel's
        // own colour must show there undarkened.
        EXPECT_TRUE(near(image.pixelColor(inset - 10, p.top + inset), p.under)) << p.top;
    }
}

TEST(ComparisonDrawing, AShortPanelGetsNoBandWhileOthersKeepTheirs)
{
    const ComparisonCard card{{QStringLiteral("Panorama"), QStringLiteral("Square")}};
    // A 1000 x 20 strip: far lower than a band of a 1000-wide canvas.
    const QList<QByteArray> pictures{png(1000, 20, Qt::green), png(1000, 1000, Qt::green)};
    const QImage image = decoded(drawComparisonImage(pictures, card, std::nullopt));
    ASSERT_EQ(image.size(), QSize(1000, 20 + 13 + 1000));
    // The margin above a band is already 25 at this width, more than the strip's 20 rows. The
    // second panel starts at row 33, and 29 pixels in from its corner the green must be darkened.
    EXPECT_TRUE(near(image.pixelColor(29, 10), Qt::green));
    EXPECT_FALSE(near(image.pixelColor(29, 33 + 29), Qt::green));
}

TEST(ComparisonDrawing, NothingWhenNoPictureCanBeReadOrTheWorkIsCancelled)
{
    const ComparisonCard card{{QStringLiteral("A"), QStringLiteral("B")}};
    EXPECT_FALSE(drawComparisonImage({corrupt(), corrupt()}, card, std::nullopt));
    EXPECT_FALSE(drawComparisonImage({}, ComparisonCard{}, std::nullopt));

    // Cancelled before the call and given two readable pictures, so the empty result can only come
    // from the token.
    CancelSource source;
    source.cancel();
    EXPECT_FALSE(drawComparisonImage({png(10, 10), png(10, 10)}, card, std::nullopt, source.token()));
}

TEST(ComparisonDrawing, ARotatedPhotoIsDrawnUpright)
{
    const ComparisonCard card{{QStringLiteral("Sideways"), QStringLiteral("Plain")}};
    // Stored 80 x 40 (top red, bottom blue); shown turned a quarter clockwise: 40 x 80, red on the right.
    const QList<QByteArray> pictures{jpegWithOrientation6(twoTone(80, 40, Qt::red, Qt::blue)), png(40, 40, Qt::green)};
    const QImage image = decoded(drawComparisonImage(pictures, card, std::nullopt));
    ASSERT_EQ(image.size(), QSize(40, 80 + 1 + 40));
    // The tolerance is wider than elsewhere because JPEG does not keep colours exactly. Both
    // samples lie well away from column 20, where the two colours meet.
    EXPECT_TRUE(near(image.pixelColor(35, 60), Qt::red, 40));
    EXPECT_TRUE(near(image.pixelColor(4, 60), Qt::blue, 40));
}

TEST(ComparisonRendering, DrawsOffTheMainThreadAndResumesOnIt)
{
    const ComparisonCard card{{QStringLiteral("Apple"), QStringLiteral("Pear")}};
    const QList<QByteArray> pictures{png(300, 200, Qt::red), png(300, 200, Qt::yellow)};
    auto outcome = std::make_shared<OruTest::Outcome<std::optional<QByteArray>>>();
    QThread *resumedOn = nullptr;
    // The coroutine reaches its captures through this lambda object, so the lambda must outlive
    // the task. Keeping it in a local does that; calling a temporary lambda would leave the
    // captures dangling after the first suspension.
    auto run = [&]() -> QCoro::Task<std::optional<QByteArray>> {
        auto png = co_await renderComparisonImage(pictures, card, std::nullopt);
        resumedOn = QThread::currentThread();
        co_return png;
    };
    OruTest::collect(run(), outcome);
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->value && *outcome->value);
    EXPECT_EQ(resumedOn, QThread::currentThread());
    EXPECT_EQ(decoded(*outcome->value), decoded(drawComparisonImage(pictures, card, std::nullopt)));

    CancelSource source;
    source.cancel();
    auto cancelled = std::make_shared<OruTest::Outcome<std::optional<QByteArray>>>();
    OruTest::collect(renderComparisonImage(pictures, card, std::nullopt, source.token()), cancelled);
    ASSERT_TRUE(OruTest::spinUntil([&] { return cancelled->done; }));
    // Two optionals lie in each other: the outer one says the task delivered a result, the inner
    // one whether there is a picture. A cancelled drawing still finishes, with an empty inner one.
    ASSERT_TRUE(cancelled->value);
    EXPECT_FALSE(*cancelled->value);
}

} // namespace

}  // namespace ComparisonImageTests
