// Task lines in notes: how a note is cut into Markdown runs and tasks, which
// fences hide tasks, and ticking one box without touching anything else.
#include "oru/Memory/Store/NoteTasks.h"

#include <gtest/gtest.h>

namespace NoteTasksTests {

namespace {

using MemoryTasks::Segment;

// The task segments' line indexes, in order.
QList<int> taskLines(const QString &text)
{
    QList<int> lines;
    for (const Segment &segment : MemoryTasks::segments(text)) {
        // get_if gives null for a Markdown segment, which is skipped. Task lines are counted from
        // 0 over the whole text, blank and fenced lines included.
        if (const auto *task = std::get_if<Segment::Task>(&segment.value))
            lines << task->line;
    }
    return lines;
}

TEST(NoteTasks, SegmentsInterleaveMarkdownAndTasks)
{
    const struct
    {
        const char *why;
        QString text;
        QList<Segment> expected;
    } cases[] = {
        {"heading then an open and a ticked task",
         QStringLiteral("# Groceries\n- [ ] milk\n- [X] bread"),
         {Segment::markdown(QStringLiteral("# Groceries")), Segment::task(1, false, QStringLiteral("milk"), 0),
          Segment::task(2, true, QStringLiteral("bread"), 0)}},
        {"every bullet, lower-case x, indentation in characters",
         QStringLiteral("* [x] a\n  + [ ] b\n\t- [ ] c"),
         {Segment::task(0, true, QStringLiteral("a"), 0), Segment::task(1, false, QStringLiteral("b"), 2),
          Segment::task(2, false, QStringLiteral("c"), 1)}},
        {"blank lines between tasks make no segment",
         QStringLiteral("- [ ] a\n\n   \n- [ ] b"),
         {Segment::task(0, false, QStringLiteral("a"), 0), Segment::task(3, false, QStringLiteral("b"), 0)}},
        {"indentation by other white space",
         QStringLiteral("\u00A0- [ ] a\n\u3000\u3000- [x] b"),
         {Segment::task(0, false, QStringLiteral("a"), 1), Segment::task(1, true, QStringLiteral("b"), 2)}},
        {"a task with empty text is kept", QStringLiteral("- [ ] "), {Segment::task(0, false, QString(), 0)}},
        {"Markdown lines are joined with LF",
         QStringLiteral("one\ntwo\n- [ ] t\nthree"),
         {Segment::markdown(QStringLiteral("one\ntwo")), Segment::task(2, false, QStringLiteral("t"), 0),
          Segment::markdown(QStringLiteral("three"))}},
        {"the empty text has no segments", QString(), {}},
        {"the CR of a CR LF note stays outside the task text",
         QStringLiteral("- [ ] a\r\n- [x] b\r\n"),
         {Segment::task(0, false, QStringLiteral("a"), 0), Segment::task(1, true, QStringLiteral("b"), 0)}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MemoryTasks::segments(c.text), c.expected) << c.why;
}

// Each text comes close to a task but breaks one part of the shape. The space after the box is
// such a part: "- [ ]" is no task, while "- [ ] " is one with empty text, as the test above shows.
TEST(NoteTasks, OnlyTheTaskShapeIsATask)
{
    const QString notTasks[] = {
        QStringLiteral("- [ ]"),       // nothing after the box
        QStringLiteral("-[ ] a"),      // no space after the bullet
        QStringLiteral("- [ ]a"),      // no space after the box
        QStringLiteral("- [y] a"),     // another mark
        QStringLiteral("- [  ] a"),    // two spaces in the box
        QStringLiteral("1. [ ] a"),    // a numbered item
        QStringLiteral("text - [ ] a"),
        QStringLiteral("- [ ] a\rb"),  // a line terminator inside the line
        QStringLiteral("- [ ] a\u2028b"),
        QStringLiteral("\u200B- [ ] a"), // a zero-width space is no white space
    };
    for (const QString &line : notTasks)
        EXPECT_EQ(taskLines(line), QList<int>()) << qPrintable(line);
}

TEST(NoteTasks, FencedCodeHidesTasksUntilItCloses)
{
    const struct
    {
        const char *why;
        QString text;
        QList<int> tasks;
    } cases[] = {
        {"inside backticks", QStringLiteral("```\n- [ ] a\n```\n- [ ] b"), {3}},
        {"the opening fence may carry a language", QStringLiteral("```cpp\n- [ ] a\n```\n- [ ] b"), {3}},
        {"text after a closing run does not close", QStringLiteral("```\n- [ ] a\n``` x\n- [ ] b"), {}},
        {"spaces and tabs after a closing run are fine", QStringLiteral("```\n- [ ] a\n```  \t\n- [ ] b"), {3}},
        {"tildes are not closed by backticks", QStringLiteral("~~~\n```\n- [ ] a\n~~~\n- [ ] b"), {4}},
        {"four backticks are not closed by three", QStringLiteral("````\n```\n- [ ] a\n`````\n- [ ] b"), {4}},
        {"three spaces before a fence are allowed", QStringLiteral("   ```\n- [ ] a\n   ```\n- [ ] b"), {3}},
        {"four spaces make no fence", QStringLiteral("    ```\n- [ ] a"), {1}},
        {"a tab makes no fence", QStringLiteral("\t```\n- [ ] a"), {1}},
        {"two backticks make no fence", QStringLiteral("``\n- [ ] a"), {1}},
        {"an unclosed fence hides the rest", QStringLiteral("- [ ] a\n```\n- [ ] b"), {0}},
        // Notes written on other systems end their lines with CR LF: the
        // closing fence still closes, so later tasks can be ticked.
        {"a closing fence with a CR", QStringLiteral("```\r\n- [ ] a\r\n```\r\n- [ ] b\r\n"), {3}},
        {"a closing fence with spaces then a CR", QStringLiteral("~~~\r\n- [ ] a\r\n~~~  \r\n- [ ] b"), {3}},
        {"text then a CR still does not close", QStringLiteral("```\r\n- [ ] a\r\n``` x\r\n- [ ] b"), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(taskLines(c.text), c.tasks) << c.why;
}

// toggled takes the line number that a task segment carries and returns the whole text. It changes
// the box after the bullet and not a later one: "  * [x] a [x]" keeps its last x. A line that is
// no task, is out of range or is hidden in a fence gives the text back unchanged.
TEST(NoteTasks, ToggleChangesOnlyTheBox)
{
    const struct
    {
        const char *why;
        QString text;
        int line;
        QString expected;
    } cases[] = {
        {"space becomes x", QStringLiteral("# A\n- [ ] milk\n- [X] bread"), 1, QStringLiteral("# A\n- [x] milk\n- [X] bread")},
        {"capital X becomes a space", QStringLiteral("# A\n- [ ] milk\n- [X] bread"), 2, QStringLiteral("# A\n- [ ] milk\n- [ ] bread")},
        {"lower-case x becomes a space", QStringLiteral("  * [x] a [x]"), 0, QStringLiteral("  * [ ] a [x]")},
        {"a CR LF note keeps its CRs", QStringLiteral("```\r\ncode\r\n```\r\n- [ ] b\r\n"), 3, QStringLiteral("```\r\ncode\r\n```\r\n- [x] b\r\n")},
        {"a Markdown line is left alone", QStringLiteral("# A\n- [ ] milk"), 0, QStringLiteral("# A\n- [ ] milk")},
        {"a task-looking line in a fence is left alone", QStringLiteral("```\n- [ ] a\n```"), 1, QStringLiteral("```\n- [ ] a\n```")},
        {"past the last line", QStringLiteral("- [ ] a"), 1, QStringLiteral("- [ ] a")},
        {"a negative line", QStringLiteral("- [ ] a"), -1, QStringLiteral("- [ ] a")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MemoryTasks::toggled(c.text, c.line), c.expected) << c.why;
}

TEST(NoteTasks, ToggleTwiceGivesTheTextBack)
{
    // LF and CR LF are mixed, with a tab and an empty line between them, and all of it has to
    // survive two toggles. A capital X would not fit here, because it would come back as x.
    const QString text = QStringLiteral("intro\r\n\t- [ ] one\r\n- [x] two\n\n+ [ ] three");
    for (const int line : taskLines(text)) {
        const QString once = MemoryTasks::toggled(text, line);
        EXPECT_NE(once, text) << line;
        // Space and x are one character each, so a different length would mean that something
        // besides the box had changed.
        EXPECT_EQ(once.size(), text.size()) << line;
        // A lower-case x comes back where there was one.
        EXPECT_EQ(MemoryTasks::toggled(once, line), text) << line;
    }
    EXPECT_EQ(taskLines(text), (QList<int>{1, 2, 4}));
}

} // namespace

}  // namespace NoteTasksTests
