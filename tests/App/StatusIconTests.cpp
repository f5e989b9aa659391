#include "oru/App/StatusIcon.h"
#include "StatusMenuTestSupport.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace StatusIconTests {

namespace {

using Title = StatusMenuModel::Title;

int inkedPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    return count;
}

bool hasColourNear(const QImage &image, const QRect &area, const QColor &colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            if (c.alpha() == 255 && qAbs(c.red() - colour.red()) < 8 && qAbs(c.green() - colour.green()) < 8
                && qAbs(c.blue() - colour.blue()) < 8)
                return true;
        }
    return false;
}

} // namespace

TEST(StatusIcon, DotFillsTheTopRightCornerOnly)
{
    const int px = 72; // 4 pixels per point
    const QImage plain = StatusIcon::image(px, false);
    const QImage dotted = StatusIcon::image(px, true);
    ASSERT_EQ(plain.size(), QSize(px, px));
    // The top two points of the right five: above the highest wave crest,
    // inside the dot's circle.
    const QRect corner(px - 20, 0, 20, 8);
    EXPECT_EQ(inkedPixels(plain, corner), 0);
    EXPECT_GT(inkedPixels(dotted, corner), 40);
    // With the dot the waves are squeezed down and left: the top wave's
    // crest moves below the dot, so the band under the dot is clear of waves
    // except the dot's own lower half.
    const QRect belowDotLeft(0, 0, px - 24, 20);
    EXPECT_GT(inkedPixels(plain, belowDotLeft), 0);
    EXPECT_EQ(inkedPixels(dotted, belowDotLeft), 0);
    // The top-right pixel of the dot's circle is its bounding box corner:
    // the circle's middle is inked.
    EXPECT_GT(qAlpha(dotted.pixel(px - 10, 10)), 200);
    EXPECT_EQ(StatusIcon::description(false), QStringLiteral("O.ru three-wave mark"));
    EXPECT_EQ(StatusIcon::description(true), QStringLiteral("O.ru three-wave mark with a dot"));
}

TEST(StatusIcon, ThreeWavesAroundTheMiddle)
{
    const int px = 72;
    const QImage plain = StatusIcon::image(px, false);
    // Rows with ink in the middle column: three separate bands near 4.5
    // points apart, centred on the picture's middle.
    const int column = px / 2;
    QList<int> bandStarts;
    bool inBand = false;
    for (int y = 0; y < px; ++y) {
        const bool inked = qAlpha(plain.pixel(column, y)) > 128;
        if (inked && !inBand)
            bandStarts << y;
        inBand = inked;
    }
    ASSERT_EQ(bandStarts.size(), 3);
    EXPECT_NEAR(bandStarts[1] - bandStarts[0], 18, 3);
    EXPECT_NEAR(bandStarts[2] - bandStarts[1], 18, 3);
    // Nothing in the 1.5-point margins left and right beyond the round caps.
    EXPECT_EQ(inkedPixels(plain, QRect(0, 0, 3, px)), 0);
}

TEST(StatusIcon, StatusMarkTakesItsColourInTheBottomCorner)
{
    const int px = 72;
    const QRect corner(px - 30, px - 30, 30, 30);
    struct Case { const char *file; bool dot; Title title; };
    const Case cases[] = {
        {"tray-plain", false, {}},
        {"tray-errand-dot", true, {}},
        {"tray-recording", false, {QStringLiteral(" \u25CF"), Title::Tone::recording}},
        {"tray-speaking", false, {QStringLiteral(" \u25CF"), Title::Tone::speaking}},
        {"tray-warning-with-dot", true, {QStringLiteral(" !"), Title::Tone::warning}},
        {"tray-error", false, {QStringLiteral(" !"), Title::Tone::error}},
    };
    QImage sheet(px * 6 + 70, px + 20, QImage::Format_ARGB32);
    sheet.fill(QColor(0xEE, 0xEE, 0xEE));
    QPainter painter(&sheet);
    int x = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QImage icon = StatusIcon::image(px, c.dot, c.title);
        const QColor tone = StatusMenuModel::toneColor(c.title.tone);
        if (tone.isValid())
            EXPECT_TRUE(hasColourNear(icon, corner, tone));
        else
            EXPECT_FALSE(hasColourNear(icon, corner, StatusMenuModel::toneColor(Title::Tone::recording)));
        keepAppPicture(icon, QString::fromLatin1(c.file));
        painter.drawImage(x, 10, icon);
        x += px + 10;
    }
    painter.end();
    keepAppPicture(sheet, QStringLiteral("tray-states"));
}

}  // namespace StatusIconTests
