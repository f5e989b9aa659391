// A note's body as the reader draws it: Markdown runs and task rows, their
// indent levels, what a click reports, and labels kept inline.
#include "oru/Interface/Memory/Notes/MemoryReaderBodyModel.h"
#include "support/ModelTester.h"

#include <gtest/gtest.h>

namespace MemoryReaderBodyModelTests {

namespace {

// Reads one role of a row through the model's own index, the way a QML delegate or view would;
// tests below pass row numbers, not line numbers of the note.
QVariant at(const MemoryReaderBodyModel &model, int row, int role)
{
    return model.data(model.index(row), role);
}

} // namespace

TEST(MemoryReaderBody, TaskLinesBecomeRowsAndTheRestStaysMarkdown)
{
    MemoryReaderBodyModel model;
    OruTest::ModelTester checked(&model);
    model.setText(QStringLiteral("# Shopping\n\n- [ ] milk\n* [X] **bread**\n\n\n+ [x] \n1. [ ] numbered\n```\n- [ ] code\n```"));
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_FALSE(at(model, 0, MemoryReaderBodyModel::IsTaskRole).toBool());
    EXPECT_EQ(at(model, 0, MemoryReaderBodyModel::MarkdownRole).toString(), QStringLiteral("# Shopping\n"));
    EXPECT_TRUE(at(model, 1, MemoryReaderBodyModel::IsTaskRole).toBool());
    EXPECT_EQ(at(model, 1, MemoryReaderBodyModel::LineRole).toInt(), 2);
    EXPECT_FALSE(at(model, 1, MemoryReaderBodyModel::TickedRole).toBool());
    EXPECT_EQ(at(model, 1, MemoryReaderBodyModel::AccessibleValueRole).toString(), QStringLiteral("Not done"));
    EXPECT_TRUE(at(model, 2, MemoryReaderBodyModel::TickedRole).toBool()) << "a capital X is ticked";
    EXPECT_EQ(at(model, 2, MemoryReaderBodyModel::LabelRole).toString(), QStringLiteral("**bread**"));
    EXPECT_EQ(at(model, 2, MemoryReaderBodyModel::LabelMarkdownRole).toString(), QStringLiteral("~~**bread**~~"));
    EXPECT_EQ(at(model, 2, MemoryReaderBodyModel::AccessibleValueRole).toString(), QStringLiteral("Done"));
    EXPECT_EQ(at(model, 3, MemoryReaderBodyModel::LabelRole).toString(), QString()) << "an empty label is a task";
    EXPECT_FALSE(at(model, 4, MemoryReaderBodyModel::IsTaskRole).toBool()) << "numbered items and code stay Markdown";

    int clicked = -1;
    model.onToggle = [&](int line) { clicked = line; };
    model.toggle(3);
    EXPECT_EQ(clicked, 3);
}

TEST(MemoryReaderBody, IndentLevelsAreTwoCharactersEachUpToFour)
{
    // The level is the width halved and rounded down, then capped: 7 gives 3, and 20 would give 10
    // but stops at 4.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {7, 3}, {8, 4}, {20, 4}};
    for (const auto &[width, level] : cases)
        EXPECT_EQ(MemoryReaderBodyModel::indentLevel(width), level) << width;

    MemoryReaderBodyModel model;
    model.setText(QStringLiteral("\t- [ ] tab\n    - [ ] four"));
    EXPECT_EQ(at(model, 0, MemoryReaderBodyModel::IndentLevelRole).toInt(), 0) << "one tab is one character";
    EXPECT_EQ(at(model, 1, MemoryReaderBodyModel::IndentLevelRole).toInt(), 2);
}

TEST(MemoryReaderBody, LabelsAreReadInlineOnly)
{
    // Only a mark that would open a block or an image is escaped. In "2." the backslash goes
    // before the dot, since Markdown cannot escape a digit, and an asterisk with no space after it
    // opens no list. Escaping the "!" turns an image into a plain link, so no picture is fetched.
    const std::pair<const char *, const char *> cases[] = {
        {"plain words", "plain words"},
        {"# not a heading", "\\# not a heading"},
        {"> not a quote", "\\> not a quote"},
        {"- not a list", "\\- not a list"},
        {"2. not numbered", "2\\. not numbered"},
        {"*emphasis* stays", "*emphasis* stays"},
        {"see ![pixel](https://example.com/p.png)", "see \\![pixel](https://example.com/p.png)"},
    };
    for (const auto &[label, inline_] : cases)
        EXPECT_EQ(MemoryReaderBodyModel::inlineMarkdown(QString::fromUtf8(label)), QString::fromUtf8(inline_)) << label;
    // Markdown drops leading spaces, so they become no-break spaces to stay visible.
    EXPECT_EQ(MemoryReaderBodyModel::inlineMarkdown(QStringLiteral("  code?")), QStringLiteral("\u00A0\u00A0code?"));
}

TEST(MemoryReaderBody, ANoteOfBlankLinesShowsNothing)
{
    MemoryReaderBodyModel model;
    // Lines holding just spaces or a tab count as blank too, so they must not leave an empty
    // Markdown row behind.
    model.setText(QStringLiteral("\n  \n\t\n"));
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace MemoryReaderBodyModelTests
