/*
 * Tests the rewriting of Markdown tables with more columns than a limit into bold titles with
 * lists, while other text stays as it is. Each case gives an input, a limit and the whole expected
 * output, and one parameterized test runs them all. The function that cuts a line into cells is
 * tested by itself at the end.
 */
#include "oru/Interface/Answer/ReflowWideTables.h"

#include <gtest/gtest.h>

namespace ReflowWideTablesTests {

namespace {

struct ReflowCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters and digits.
    const char *name;
    QString input;
    // The most columns a table may have and still stay a table: with 3, three columns are kept and
    // four are rewritten.
    int limit;
    QString expected;
};

// GoogleTest finds this by the type's namespace and prints the case's name on a failure in place
// of its raw bytes.
void PrintTo(const ReflowCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReflowWideTablesCases : public ::testing::TestWithParam<ReflowCase> {};

TEST_P(ReflowWideTablesCases, RewritesAsSpecified)
{
    const ReflowCase &c = GetParam();
    // Compared as std::string, which GoogleTest prints as readable text when the two differ.
    EXPECT_EQ(reflowWideTables(c.input, c.limit).toStdString(), c.expected.toStdString());
}

// The first cell of a row becomes its title and each other filled cell a "header: cell" item, so
// Bo's empty Age gets no item. In "||x||y" the first pipe only opens the row, which leaves the
// cells empty, x, empty and y: the title falls back to the header a, and only b and d are listed.
// Line breaks are compared too, so the blank lines around a list are part of what is expected.
INSTANTIATE_TEST_SUITE_P(
    Reflow, ReflowWideTablesCases,
    ::testing::Values(
        ReflowCase{"NoPipeUnchanged", QStringLiteral("plain text\nmore"), 3, QStringLiteral("plain text\nmore")},
        ReflowCase{"TableInCodeBlockStays",
                   QStringLiteral("```\n| a | b | c | d |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |\n```"), 3,
                   QStringLiteral("```\n| a | b | c | d |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |\n```")},
        ReflowCase{"TableInIndentedCodeStays",
                   QStringLiteral("Text\n\n    | a | b | c | d |\n    |---|---|---|---|\n"), 3,
                   QStringLiteral("Text\n\n    | a | b | c | d |\n    |---|---|---|---|\n")},
        ReflowCase{"NarrowTableStays",
                   QStringLiteral("| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |"), 3,
                   QStringLiteral("| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |")},
        ReflowCase{"WideTableBecomesList",
                   QStringLiteral("Intro\n| Name | Age | City | Job |\n|:--|--:|:-:|---|\n| Ann | 30 | Oslo | Cook |\n| Bo |  | Rome | Pilot |\nAfter"),
                   3,
                   QStringLiteral("Intro\n\n**Ann**\n- **Age:** 30\n- **City:** Oslo\n- **Job:** Cook\n\n"
                                  "**Bo**\n- **City:** Rome\n- **Job:** Pilot\n\nAfter")},
        ReflowCase{"EmptyFirstCellTakesFirstHeader",
                   QStringLiteral("a|b|c|d\n-|-|-|-\n||x||y\n"), 3,
                   QStringLiteral("\n**a**\n- **b:** x\n- **d:** y\n\n")},
        ReflowCase{"EscapedPipeStaysInCell",
                   QStringLiteral("| a | b | c | d |\n|---|---|---|---|\n| x \\| y | 1 | 2 | 3 |"), 3,
                   QStringLiteral("\n**x \\| y**\n- **b:** 1\n- **c:** 2\n- **d:** 3\n")},
        ReflowCase{"SeparatorLikeRowEndsTableAndIsScannedAgain",
                   QStringLiteral("| a | b | c | d |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |\n|---|---|---|---|\ntail"), 3,
                   QStringLiteral("\n**1**\n- **b:** 2\n- **c:** 3\n- **d:** 4\n\n|---|---|---|---|\ntail")},
        ReflowCase{"RowWithNoContentIsSkipped",
                   QStringLiteral("| a | b | c | d |\n|---|---|---|---|\n|   |   |   |   |\n| 1 | 2 | 3 | 4 |"), 3,
                   QStringLiteral("\n**1**\n- **b:** 2\n- **c:** 3\n- **d:** 4\n")},
        // A wide table without any filled row keeps its column names.
        ReflowCase{"HeaderOnlyTableKeepsColumnNames",
                   QStringLiteral("Before\n| Plan | Price | Seats | Support |\n|---|---|---|---|\nAfter"), 3,
                   QStringLiteral("Before\n\n**Plan** · **Price** · **Seats** · **Support**\n\nAfter")},
        ReflowCase{"HeaderOnlyTableAtEnd",
                   QStringLiteral("| a | b | c | d |\n|---|---|---|---|"), 3,
                   QStringLiteral("\n**a** · **b** · **c** · **d**\n")},
        // A blank line is no separator line (it has no cells).
        ReflowCase{"BlankLineIsNoSeparator",
                   QStringLiteral("a | b | c | d\n\n| x | y |"), 3, QStringLiteral("a | b | c | d\n\n| x | y |")},
        ReflowCase{"SeparatorCellsMustHoldDash",
                   QStringLiteral("| a | b | c | d |\n|:|:|:|:|\n| 1 | 2 | 3 | 4 |"), 3,
                   QStringLiteral("| a | b | c | d |\n|:|:|:|:|\n| 1 | 2 | 3 | 4 |")}),
    [](const ::testing::TestParamInfo<ReflowCase> &info) { return std::string(info.param.name); });

TEST(ReflowWideTablesDetail, CellsAreCutAtUnescapedPipes)
{
    using ReflowWideTablesDetail::tableCells;
    // White space around the line and the cells goes, and the outer pipes make no cells of their
    // own.
    EXPECT_EQ(tableCells(QStringLiteral("  | a |  b\t| c |  ")), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(tableCells(QStringLiteral("a|b")), (QStringList{"a", "b"}));
    // An escaped pipe does not cut the cell, and its backslash is kept, so the cell can be written
    // back into Markdown as it is.
    EXPECT_EQ(tableCells(QStringLiteral("| a \\| b |")), (QStringList{"a \\| b"}));
    // An empty cell between two pipes still counts, which keeps later cells under their own
    // headers.
    EXPECT_EQ(tableCells(QStringLiteral("| | x |")), (QStringList{"", "x"}));
}

} // namespace

}  // namespace ReflowWideTablesTests
