/*
 * Checks the sizes, hit areas, opacities and colours behind the kit's controls by calling plain
 * functions with literal inputs, so no window or QML engine is made. The tests share no state and
 * can run in any order.
 */
#include "oru/Interface/Kit/KitControls.h"

#include <gtest/gtest.h>

namespace KitControlsTests {

namespace {

TEST(KitCircleButton, SizeThirtyTwo)
{
    const KitCircleButtonGeometry g = kitCircleButtonGeometry(32);
    EXPECT_EQ(g.circle, 32);
    // The glyph is 0.44 of the circle: 32 × 0.44 = 14.08 here, 50 × 0.44 = 22 for the larger one,
    // and a text scale of 1.5 gives 14.08 × 1.5 = 21.12.
    EXPECT_NEAR(g.glyph, 14.08, 1e-9);
    EXPECT_EQ(g.frame, 44);
    // Clicks 6 points outside the circle on any side still land in the 44 square.
    const double off = (44 - 32) / 2.0; // the circle's edge in frame coordinates
    EXPECT_TRUE(kitCircleButtonHit(32, QPointF(off - 6, 22)));
    EXPECT_TRUE(kitCircleButtonHit(32, QPointF(22, off - 6)));
    EXPECT_TRUE(kitCircleButtonHit(32, QPointF(off + 32 + 6, 22)));
    EXPECT_TRUE(kitCircleButtonHit(32, QPointF(22, off + 32 + 6)));
    EXPECT_TRUE(kitCircleButtonHit(32, QPointF(1, 1))); // the corner, outside the circle
    EXPECT_FALSE(kitCircleButtonHit(32, QPointF(-1, 22)));
    EXPECT_FALSE(kitCircleButtonHit(32, QPointF(22, 45)));
}

TEST(KitCircleButton, LargerCirclesKeepTheirSize)
{
    const KitCircleButtonGeometry g = kitCircleButtonGeometry(50);
    EXPECT_EQ(g.circle, 50);
    EXPECT_EQ(g.frame, 50);
    EXPECT_NEAR(g.glyph, 22, 1e-9);
    EXPECT_TRUE(kitCircleButtonHit(50, QPointF(49, 49)));
    EXPECT_FALSE(kitCircleButtonHit(50, QPointF(51, 10)));
    EXPECT_NEAR(kitCircleButtonGeometry(32, 1.5).glyph, 21.12, 1e-9); // the glyph follows the text scale
    EXPECT_EQ(kitCircleButtonGeometry(32, 1.5).circle, 32);
}

TEST(KitPlainButtonStyle, PressAndDisabledLooksNoHover)
{
    EXPECT_EQ(kitPlainButtonOpacity(false, true), 1.0);
    EXPECT_LT(kitPlainButtonOpacity(true, true), 1.0);
    // The looks are ordered: disabled is fainter than pressed, and pressed is fainter than idle.
    EXPECT_LT(kitPlainButtonOpacity(false, false), kitPlainButtonOpacity(true, true));
    EXPECT_EQ(kitPlainButtonOpacity(false, true, true), kitPlainButtonOpacity(false, true, false));
}

TEST(KitRoundGlyph, RingOnlyInDark)
{
    const QColor dark = kitRoundGlyphRing(true);
    // rgb() reports an opaque alpha in its top byte, so the mask leaves just the colour to
    // compare.
    EXPECT_EQ(dark.rgb() & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NEAR(dark.alphaF(), 0.35, 0.01);
    EXPECT_EQ(kitRoundGlyphRing(false).alpha(), 0);
}

TEST(KitPopupRowStyle, FillOnlyWhilePressed)
{
    const QColor label(0, 0, 0);
    EXPECT_EQ(kitPopupRowFill(false, label).alpha(), 0);
    EXPECT_EQ(kitPopupRowFill(false, label, true).alpha(), 0); // hovering changes nothing
    const QColor pressed = kitPopupRowFill(true, label);
    // The tolerance is wider than one 8-bit alpha step (1/255, about 0.004), so rounding cannot
    // fail the check.
    EXPECT_NEAR(pressed.alphaF(), 0.08, 0.005);
    EXPECT_EQ(pressed.rgb() & 0xFFFFFF, 0u);
}

} // namespace

}  // namespace KitControlsTests
