// How many lines of a note a replacement drops: line ends, trailing blanks,
// blank lines and ticked task boxes are no loss; a changed indentation or
// letter case is; repeats count.
#include "oru/Memory/Turns/MemoryShrinkCheck.h"

#include <gtest/gtest.h>

namespace MemoryWriterShrinkTests {

using namespace MemoryShrinkCheck;

// droppedLineCount takes the old text first. Each new line can make up for one old line only: for
// x, y against x, x, the first x is matched, the second finds nothing left to match and y is lost.
// That gives 1, although both texts have two lines.
TEST(MemoryWriterShrink, DroppedLinesCountOnlyRealLoss)
{
    struct Case
    {
        const char *name;
        QString oldText;
        QString newText;
        qint64 dropped;
    };
    const Case cases[] = {
        {"same lines in another order", u"a\nb\nc"_qs, u"c\na\nb"_qs, 0},
        {"trailing spaces, tabs and CR", u"a \t\nb\r\n"_qs, u"a\nb"_qs, 0},
        {"CR LF against LF and lone CR", u"a\r\nb\rc"_qs, u"a\nb\nc"_qs, 0},
        {"ticking a task box", u"- [ ] milk"_qs, u"- [x] milk"_qs, 0},
        {"removing blank lines", u"a\n\n\nb\n   \n"_qs, u"a\nb"_qs, 0},
        {"changed indentation", u"  a"_qs, u"a"_qs, 1},
        {"changed letter case", u"Milk"_qs, u"milk"_qs, 1},
        {"a repeated line kept once", u"a\na"_qs, u"a"_qs, 1},
        {"everything dropped", u"a\nb\nc"_qs, QString(), 3},
        {"nothing old", QString(), u"a"_qs, 0},
        {"one new line answers one old line", u"x\ny"_qs, u"x\nx"_qs, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(droppedLineCount(c.oldText, c.newText), c.dropped);
    }
}

// The result is the marker, one space, an empty box, one space and the rest; indentation before
// the marker stays. Without a marker the leading space remains, and without text the trailing one
// does, hence " [ ] milk" and "+ [ ] ". A line that has no complete box comes back unchanged.
TEST(MemoryWriterShrink, TaskBoxesReadUntickedWithOrWithoutAMarker)
{
    const std::pair<QString, QString> cases[] = {
        {u"- [x] milk"_qs, u"- [ ] milk"_qs},
        {u"- [X]   milk"_qs, u"- [ ] milk"_qs},
        {u"-  [ ] milk"_qs, u"- [ ] milk"_qs},
        {u"2) [x] call"_qs, u"2) [ ] call"_qs},
        {u"10. [x] call"_qs, u"10. [ ] call"_qs},
        {u"  * [x] nested"_qs, u"  * [ ] nested"_qs},
        {u"[x] milk"_qs, u" [ ] milk"_qs},
        {u"+ [x]"_qs, u"+ [ ] "_qs},
        {u"-[x] no space after the marker"_qs, u"-[x] no space after the marker"_qs},
        {u"12 digits run to the end"_qs, u"12 digits run to the end"_qs},
        {u"- [y] not a box"_qs, u"- [y] not a box"_qs},
        {u"- [x"_qs, u"- [x"_qs},
        {u"3."_qs, u"3."_qs},
    };
    for (const auto &[line, expected] : cases) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_EQ(normalizedTaskLine(line), expected);
    }
    // Blank lines go, trailing blanks and the CR are cut and the box is unticked, but the leading
    // tab stays because indentation counts.
    EXPECT_EQ(comparableLines(u"a  \n\n- [x] b\r\n\t c\t"_qs), (QStringList{u"a"_qs, u"- [ ] b"_qs, u"\t c"_qs}));
}

}  // namespace MemoryWriterShrinkTests
