// The caption band's proportions, its fit test and the area an aspect-fitted
// picture covers.
#include "oru/Interface/ChatWindow/Pictures/CaptionBand.h"
#include "oru/Interface/ChatWindow/Pictures/PictureFace.h"

#include <gtest/gtest.h>

namespace CaptionBandTests {

namespace {

// Checks the caption and picture geometry as plain numbers, with no window. captionBandLook turns
// a panel width and an optional text size into sizes and spacing, captionBandFits tells whether a
// panel has the height for such a band, and fittedPictureRect centres a scaled picture in its
// area.
TEST(CaptionBand, TextSizeFollowsThePanelWidthWithAFloor)
{
    EXPECT_DOUBLE_EQ(captionBandLook(300, std::nullopt).textSize, 11.0); // 300 / 36 is below 11
    EXPECT_NEAR(captionBandLook(420, std::nullopt).textSize, 11.6667, 1e-4);
    EXPECT_DOUBLE_EQ(captionBandLook(420, 13.0).textSize, 13.0);
    const CaptionBandLook look = captionBandLook(480, std::nullopt);
    EXPECT_DOUBLE_EQ(look.margin, 12);
    EXPECT_DOUBLE_EQ(look.insetH, 6);
    EXPECT_DOUBLE_EQ(look.insetV, 4);
    // The panel less a margin of 12 on both sides: 480 - 24 = 456. A negative width gives 0, not a
    // negative maximum.
    EXPECT_DOUBLE_EQ(look.maxWidth, 456);
    EXPECT_DOUBLE_EQ(captionBandLook(-5, std::nullopt).maxWidth, 0);
}

TEST(CaptionBand, FitsOnlyWhenThePanelIsTallEnough)
{
    const QString text = QStringLiteral("1  Panorama");
    const double width = 420;
    const CaptionBandLook look = captionBandLook(width, std::nullopt);
    const QFont font = comparisonCaptionFont(captionBrandFaceName(), look.textSize);
    const CaptionLine line = comparisonCaptionLine(text, font, width);
    // The height holds the line, an inset above and below it, and one margin. Exactly this height
    // fits; one unit less does not.
    const double needed = line.ascent + line.descent + 2 * look.insetV + look.margin;
    EXPECT_TRUE(captionBandFits(text, std::nullopt, QSizeF(width, needed)));
    EXPECT_FALSE(captionBandFits(text, std::nullopt, QSizeF(width, needed - 1)));
    // A very wide, low panorama fitted into a tile: no band.
    EXPECT_FALSE(captionBandFits(text, std::nullopt, QSizeF(420, 420.0 * 40 / 4000)));
}

TEST(CaptionBand, TheBandFontIsSemiboldAtExactlyItsSize)
{
    const QFont font = captionBandFont(13);
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_GE(font.weight(), QFont::DemiBold);
}

TEST(FittedPicture, CoversTheCentredAspectFittedArea)
{
    // The scale is the smaller of 1000 / 2000 and 800 / 1000, so 0.5: 1000 by 500, with (800 -
    // 500) / 2 = 150 above.
    EXPECT_EQ(fittedPictureRect(QSizeF(1000, 800), QSizeF(2000, 1000)), QRectF(0, 150, 1000, 500));
    EXPECT_EQ(fittedPictureRect(QSizeF(1000, 800), QSizeF(400, 800)), QRectF(300, 0, 400, 800));
    // A width of 0 gives no scale to fit by; the result is an empty rectangle at the area's
    // centre.
    EXPECT_EQ(fittedPictureRect(QSizeF(1000, 800), QSizeF(0, 800)), QRectF(500, 400, 0, 0));
    CaptionBandsObject bands;
    EXPECT_EQ(bands.fittedRect(1000, 800, 2000, 1000), QRectF(0, 150, 1000, 500));
    EXPECT_EQ(bands.placeholderGrey(), QColor(229, 231, 235));
}

} // namespace

}  // namespace CaptionBandTests
