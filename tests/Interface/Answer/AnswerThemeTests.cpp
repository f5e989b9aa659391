/*
 * Checks how an answer's text styles turn into fonts, colours and spacing. A theme is built from a
 * base size, and resolve() is then given a list of style pointers, outer style first. The styles
 * are laid over the base text, so relative sizes multiply while flags such as italic or monospaced
 * carry through to the result. The brand and system variants are read through the same calls,
 * which keeps callers free of variant checks. The last test goes one step further, from a resolved
 * font to the face in use, which depends on the fonts installed.
 */
#include "oru/Interface/Answer/AnswerTheme.h"

#include <gtest/gtest.h>

namespace AnswerThemeTests {

namespace {

TEST(AnswerTheme, BrandVariantSizes)
{
    const AnswerTheme t = answerTheme(18);
    EXPECT_DOUBLE_EQ(t.resolve({}).size, 18);
    EXPECT_EQ(t.resolve({}).foreground, QStringLiteral("ink"));
    EXPECT_NEAR(t.resolve({&t.headings[0].text}).size, 1.55 * 18, 1e-9);
    EXPECT_NEAR(t.resolve({&t.headings[1].text}).size, 1.32 * 18, 1e-9);
    EXPECT_NEAR(t.resolve({&t.headings[2].text}).size, 1.14 * 18, 1e-9);
    // Inline code inside a heading 1: 0.9 x 1.55 x 18.
    const AnswerResolvedFont code = t.resolve({&t.headings[0].text, &t.inlineCode});
    EXPECT_NEAR(code.size, 25.11, 1e-9);
    EXPECT_TRUE(code.monospaced);
    EXPECT_EQ(code.foreground, QStringLiteral("accent"));
    EXPECT_EQ(code.background, QStringLiteral("tag"));
    EXPECT_EQ(t.resolve({&t.link}).foreground, QStringLiteral("accent"));
}

TEST(AnswerTheme, BlockMargins)
{
    const AnswerTheme t = answerTheme(18);
    // Rows are heading levels 1 to 3, each with its top and bottom margin at base size 18. The
    // margins are compared as whole numbers, while the scaled font sizes are products and need a
    // tolerance.
    const double expected[3][2] = {{18, 7}, {16, 6}, {14, 6}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(t.headings[size_t(i)].marginTop, expected[i][0]);
        EXPECT_DOUBLE_EQ(t.headings[size_t(i)].marginBottom, expected[i][1]);
    }
    EXPECT_DOUBLE_EQ(t.blockTop(t.listItem), 9); // 0.5 em
    EXPECT_DOUBLE_EQ(t.table.marginTop, 10);
    EXPECT_DOUBLE_EQ(t.table.marginBottom, 10);
    EXPECT_DOUBLE_EQ(t.codeBlock.marginTop, 8);
    EXPECT_DOUBLE_EQ(t.quotePadding, 14);
    EXPECT_DOUBLE_EQ(t.quoteBarWidth, 3);
    EXPECT_EQ(t.quoteBar, QStringLiteral("accent"));
    EXPECT_EQ(t.blockquote.text.foreground, QStringLiteral("inkMuted"));
    EXPECT_DOUBLE_EQ(t.cellPaddingH, 12);
    EXPECT_DOUBLE_EQ(t.cellPaddingV, 8);
    EXPECT_DOUBLE_EQ(t.tableCell.lineSpacingEm, 0.25);
    EXPECT_NEAR(t.resolve({&t.tableCell.text}).size, 0.95 * 18, 1e-9);
}

TEST(AnswerTheme, TableStripesSkipHeaderAndOddRows)
{
    const AnswerTheme t = answerTheme(18);
    // A header and four body rows: only rows 2 and 4 are filled.
    QList<int> filled;
    // Row 0 is the header, so body rows count from 1. A row without a fill gives an empty result,
    // which is why the call can serve as the condition.
    for (int row = 0; row <= 4; ++row)
        if (t.tableRowFill(row))
            filled << row;
    EXPECT_EQ(filled, (QList<int>{2, 4}));
    EXPECT_EQ(t.tableRowFill(2), QStringLiteral("surface"));
    EXPECT_DOUBLE_EQ(t.tableStripeOpacity, 0.45);
    EXPECT_EQ(t.tableBorder, QStringLiteral("line"));
}

TEST(AnswerTheme, SystemVariant)
{
    // The first argument picks the system variant. The 18 passed in does not become its base size:
    // unstyled text resolves to 16.5, and the heading factors multiply that, as in 1.4 x 16.5 =
    // 23.1 for heading 1.
    const AnswerTheme t = answerThemeFor(true, 18);
    EXPECT_EQ(t.variant, AnswerTheme::Variant::system);
    const AnswerResolvedFont base = t.resolve({});
    EXPECT_DOUBLE_EQ(base.size, 16.5);
    EXPECT_FALSE(base.brand);
    EXPECT_EQ(base.foreground, QStringLiteral("kitLabel"));
    EXPECT_NEAR(t.resolve({&t.headings[0].text}).size, 23.1, 1e-9);
    EXPECT_EQ(t.resolve({&t.headings[0].text}).weight, KitWeight::bold);
    EXPECT_NEAR(t.resolve({&t.headings[1].text}).size, 1.25 * 16.5, 1e-9);
    EXPECT_NEAR(t.resolve({&t.headings[2].text}).size, 1.1 * 16.5, 1e-9);
    EXPECT_EQ(t.resolve({&t.headings[2].text}).weight, KitWeight::semibold);
    EXPECT_EQ(t.resolve({&t.link}).foreground, QStringLiteral("kitLink"));
    EXPECT_EQ(t.resolve({&t.strong}).weight, KitWeight::semibold);
    EXPECT_FALSE(t.resolve({&t.strong}).brand);
    EXPECT_TRUE(t.resolve({&t.emphasis}).italic);
    // Inline code and header cells keep the brand faces.
    EXPECT_TRUE(t.resolve({&t.inlineCode}).brand);
    EXPECT_TRUE(t.resolve({&t.inlineCode}).monospaced);
    EXPECT_TRUE(t.resolve({&t.tableCell.text, &t.tableHeaderCell}).brand);
    EXPECT_EQ(t.resolve({&t.tableCell.text, &t.tableHeaderCell}).weight, KitWeight::semibold);
    EXPECT_EQ(answerThemeFor(false, 18).variant, AnswerTheme::Variant::brand);
}

TEST(AnswerTheme, StrongStaysBoldInsideBoldHeadingAndItalicInsideEmphasis)
{
    const AnswerTheme t = answerTheme(18);
    // Strong text is semibold elsewhere, so applying it inside a bold heading must not lower the
    // heading's weight.
    EXPECT_EQ(t.resolve({&t.headings[0].text, &t.strong}).weight, KitWeight::bold);
    const AnswerResolvedFont both = t.resolve({&t.emphasis, &t.strong});
    EXPECT_TRUE(both.italic);
    EXPECT_EQ(both.weight, KitWeight::semibold);
}

TEST(AnswerTheme, FacesFallBackToTheSystemFont)
{
    AnswerResolvedFont f;
    f.brand = true;
    f.weight = KitWeight::semibold;
    // Whether the brand face is installed differs between machines, so the test asks first and
    // holds either way.
    const bool installed = kitFaceAvailable(kitFaceName(false, false, KitWeight::semibold));
    const AnswerResolvedFont::Face face = f.face();
    EXPECT_EQ(face.brandFace, installed);
    if (!installed) {
        // Without the brand face: the system font at semibold weight.
        EXPECT_EQ(face.weight, kitNumericWeight(KitWeight::semibold));
        EXPECT_FALSE(face.fixedPitch);
    }
    // With brand off the system font is used even where the brand face is installed, and the
    // semibold weight still carries over.
    f.brand = false;
    EXPECT_FALSE(f.face().brandFace);
    EXPECT_EQ(f.face().weight, kitNumericWeight(KitWeight::semibold));
}

} // namespace

}  // namespace AnswerThemeTests
