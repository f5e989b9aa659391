// The caption cleaner's link and low-line steps.
#include "oru/History/CaptionText.h"

#include <gtest/gtest.h>

namespace CaptionTextTests {

using namespace CaptionText;

TEST(CaptionTextTest, LinksBecomeTheirText)
{
    struct Case
    {
        const char *name;
        QString line;
        QString expected;
    };
    // A link needs "]" directly followed by "(", and a later ")". The target runs to the first
    // ")", so "[t](a(b))" loses "[t](a(b)" down to its text and keeps the last ")". Empty text
    // removes the link altogether.
    const QList<Case> cases{
        {"one link", QStringLiteral("See [Plan](notes/plan.md) now"), QStringLiteral("See Plan now")},
        {"two links", QStringLiteral("[A](x) and [B](y)"), QStringLiteral("A and B")},
        {"empty brackets", QStringLiteral("x[](y)z"), QStringLiteral("xz")},
        {"image keeps its mark", QStringLiteral("![alt](pic.png)"), QStringLiteral("!alt")},
        {"target ends at first paren", QStringLiteral("[t](a(b))"), QStringLiteral("t)")},
        {"space before paren is no link", QStringLiteral("[t] (x)"), QStringLiteral("[t] (x)")},
        {"text over a line break", QStringLiteral("[one\ntwo](u)"), QStringLiteral("one\ntwo")},
        {"unclosed", QStringLiteral("[a](b"), QStringLiteral("[a](b")},
        {"no link", QStringLiteral("plain"), QStringLiteral("plain")},
        {"bracket with a combining mark is no bracket", QStringLiteral("[a]\u0301(b)"), QStringLiteral("[a]\u0301(b)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replacingMarkdownLinks(c.line), c.expected);
    }
    // "[Plan](p)" starts after "ab " at index 3. Its length is 6 for the bracketed text plus 3 for
    // the target, so 9.
    const auto matches = markdownLinkMatches(QStringLiteral("ab [Plan](p) c"));
    // Asserted, since first() must not be called on an empty list.
    ASSERT_EQ(matches.size(), 1);
    EXPECT_EQ(matches.first().start, 3);
    EXPECT_EQ(matches.first().length, 9);
    EXPECT_EQ(markdownLinkText(matches.first()), QStringLiteral("Plan"));
}

TEST(CaptionTextTest, OnlyJoiningLowLinesStay)
{
    struct Case
    {
        const char *name;
        QString text;
        QString expected;
    };
    // A low line stays only with a letter or number on both sides. In "a__b" each has the other as
    // a neighbour, so both go. Removal leaves the spaces alone: "a _ b_ c" keeps two between a and
    // b. With a combining accent the low line forms a different character and is kept even between
    // spaces.
    const QList<Case> cases{
        {"empty", QString(), QString()},
        {"snake case", QStringLiteral("snake_case_name"), QStringLiteral("snake_case_name")},
        {"digits", QStringLiteral("1_000 v_2"), QStringLiteral("1_000 v_2")},
        {"emphasis", QStringLiteral("__bold__"), QStringLiteral("bold")},
        {"double between letters", QStringLiteral("a__b"), QStringLiteral("ab")},
        {"start and end", QStringLiteral("_x_"), QStringLiteral("x")},
        {"beside spaces", QStringLiteral("a _ b_ c"), QStringLiteral("a  b c")},
        {"alone", QStringLiteral("_"), QString()},
        {"cyrillic", QStringLiteral("при_вет"), QStringLiteral("при_вет")},
        {"ideographs", QStringLiteral("漢_字"), QStringLiteral("漢_字")},
        {"letter and punctuation", QStringLiteral("a_!"), QStringLiteral("a!")},
        {"vulgar fraction counts as a number", QStringLiteral("½_a"), QStringLiteral("½_a")},
        {"combined low line is another character", QStringLiteral(" _\u0301 "), QStringLiteral(" _\u0301 ")},
    };
    for (const Case &c : cases) {
        // Names the row in a failure message, as the loop gives every row the same source
        // position.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(removeStrayUnderscores(c.text), c.expected);
    }
}

}  // namespace CaptionTextTests
