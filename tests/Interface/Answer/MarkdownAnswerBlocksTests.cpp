/*
 * Checks how Markdown answer text becomes a flat list of blocks, and that parsing a growing text
 * piece by piece gives the same list as parsing it whole. The first tests pin down
 * parseMarkdownBlocks: kinds, inline runs, list markers, quote depth and line ranges. That
 * function then serves as the reference for MarkdownBlockParser, which keeps its blocks between
 * update() calls and parses only the part that may have changed. Its tests stream, cut and edit
 * texts and compare after the updates. The last test covers a table that
 * MarkdownAnswerText::prepare rewrites before parsing.
 */
#include "oru/Chat/AnswerTexts.h"
#include "oru/Interface/Answer/MarkdownAnswer.h"
#include "oru/Interface/Answer/MarkdownAnswerBlocks.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace MarkdownAnswerBlocksTests {

namespace {

using Kind = MarkdownBlock::Kind;
using Marker = MarkdownBlock::Marker;

// Converts to std::string, which gtest prints as readable text when a comparison fails.
std::string s(const QString &q)
{
    return q.toStdString();
}

TEST(MarkdownBlocks, KindsInOrder)
{
    // An image alone in its paragraph becomes an image block instead of a paragraph. The code
    // block's literal has neither its fences nor the final line break, and its language goes into
    // info.
    const QString text = QStringLiteral(
        "# Title\n\nA *para* with **bold**, ~~gone~~ and `code`.\n\n"
        "```swift\nlet a = 1\n```\n\n---\n\n![alt text](https://img.example/p.png)\n\n"
        "| a | b |\n|:-|-:|\n| 1 | 2 |\n\n<div>raw</div>\n");
    const QList<MarkdownBlock> blocks = parseMarkdownBlocks(text);
    ASSERT_EQ(blocks.size(), 7);
    EXPECT_EQ(blocks[0].kind, Kind::heading);
    EXPECT_EQ(blocks[0].level, 1);
    EXPECT_EQ(s(markdownInlinePlainText(blocks[0].inlines)), "Title");
    EXPECT_EQ(blocks[1].kind, Kind::paragraph);
    EXPECT_EQ(blocks[2].kind, Kind::codeBlock);
    EXPECT_EQ(blocks[2].info, QStringLiteral("swift"));
    EXPECT_EQ(s(blocks[2].literal), "let a = 1");
    EXPECT_EQ(blocks[3].kind, Kind::thematicBreak);
    EXPECT_EQ(blocks[4].kind, Kind::image);
    EXPECT_EQ(s(blocks[4].imageSource), "https://img.example/p.png");
    EXPECT_EQ(s(blocks[4].imageAlt), "alt text");
    EXPECT_EQ(blocks[5].kind, Kind::table);
    EXPECT_EQ(blocks[5].table.alignments,
              (QList<MarkdownTable::Align>{MarkdownTable::Align::left, MarkdownTable::Align::right}));
    // The rows hold the table body only. The header line is not counted, and the delimiter line
    // shows up solely as the alignments.
    ASSERT_EQ(blocks[5].table.rows.size(), 1);
    EXPECT_EQ(s(markdownInlinePlainText(blocks[5].table.rows[0][1])), "2");
    EXPECT_EQ(blocks[6].kind, Kind::html);
    EXPECT_EQ(s(blocks[6].literal), "<div>raw</div>");
}

TEST(MarkdownBlocks, InlineStyles)
{
    const QList<MarkdownBlock> blocks =
        parseMarkdownBlocks(QStringLiteral("a **b *c*** ~~d~~ `e` [f](https://x.org) <https://y.org> www.z.org"));
    ASSERT_EQ(blocks.size(), 1);
    const QList<MarkdownInline> &runs = blocks[0].inlines;
    // Returns the first run whose text matches exactly, or null. Each lookup is therefore asserted
    // before the pointer is used. The pointer refers into the block's own list, which lives to the
    // end of the test.
    auto find = [&](const QString &text) -> const MarkdownInline * {
        for (const MarkdownInline &r : runs)
            if (r.text == text)
                return &r;
        return nullptr;
    };
    ASSERT_TRUE(find(QStringLiteral("b ")));
    EXPECT_TRUE(find(QStringLiteral("b "))->strong);
    ASSERT_TRUE(find(QStringLiteral("c")));
    EXPECT_TRUE(find(QStringLiteral("c"))->strong && find(QStringLiteral("c"))->emphasis);
    ASSERT_TRUE(find(QStringLiteral("d")));
    EXPECT_TRUE(find(QStringLiteral("d"))->strikethrough);
    ASSERT_TRUE(find(QStringLiteral("e")));
    EXPECT_EQ(find(QStringLiteral("e"))->kind, MarkdownInline::Kind::code);
    ASSERT_TRUE(find(QStringLiteral("f")));
    EXPECT_EQ(s(find(QStringLiteral("f"))->link), "https://x.org");
    ASSERT_TRUE(find(QStringLiteral("https://y.org")));
    EXPECT_EQ(s(find(QStringLiteral("https://y.org"))->link), "https://y.org");
    ASSERT_TRUE(find(QStringLiteral("www.z.org")));
    EXPECT_EQ(s(find(QStringLiteral("www.z.org"))->link), "http://www.z.org");
}

TEST(MarkdownBlocks, ListsAndTasks)
{
    const QString text = QStringLiteral("- [ ] open\n- [x] done\n- plain\n  - nested\n\n3. three\n4. four\n");
    const QList<MarkdownBlock> blocks = parseMarkdownBlocks(text);
    // Both lists are flattened into one block per item, six in all. The nested item follows its
    // parent as a block of its own, with a depth of 2 to tell them apart, and the ordered list
    // keeps its starting number of 3.
    ASSERT_EQ(blocks.size(), 6);
    EXPECT_EQ(blocks[0].marker, Marker::taskOpen);
    EXPECT_EQ(s(markdownInlinePlainText(blocks[0].inlines)), "open");
    EXPECT_EQ(blocks[1].marker, Marker::taskDone);
    EXPECT_EQ(blocks[2].marker, Marker::bullet);
    EXPECT_EQ(blocks[3].marker, Marker::bullet);
    EXPECT_EQ(blocks[3].listDepth(), 2);
    EXPECT_EQ(blocks[4].marker, Marker::number);
    EXPECT_EQ(blocks[4].number, 3);
    EXPECT_EQ(blocks[5].number, 4);
    EXPECT_TRUE(blocks[0].inTightList());
}

TEST(MarkdownBlocks, QuotesAndEmptyItems)
{
    const QList<MarkdownBlock> blocks = parseMarkdownBlocks(QStringLiteral("> quoted\n>\n> > deeper\n\n-\n- b\n"));
    // The deeper quote is a separate block with depth 2, not a child of the first. The empty item
    // still gives a block, otherwise its bullet would vanish from the answer.
    ASSERT_EQ(blocks.size(), 4);
    EXPECT_EQ(blocks[0].quoteDepth(), 1);
    EXPECT_EQ(blocks[1].quoteDepth(), 2);
    // An empty item still carries its marker.
    EXPECT_EQ(blocks[2].marker, Marker::bullet);
    EXPECT_TRUE(blocks[2].inlines.isEmpty());
}

TEST(MarkdownBlocks, RawHtmlStaysText)
{
    const QList<MarkdownBlock> blocks =
        parseMarkdownBlocks(QStringLiteral("Hi <img src=x onerror=alert(1)> <script>bad()</script>"));
    ASSERT_EQ(blocks.size(), 1);
    QString html;
    // Raw tags stay in the paragraph as runs of their own kind. Collecting just those runs shows
    // that the markup is kept word for word as text.
    for (const MarkdownInline &r : blocks[0].inlines)
        if (r.kind == MarkdownInline::Kind::html)
            html += r.text;
    EXPECT_TRUE(html.contains(QStringLiteral("<img src=x onerror=alert(1)>")));
}

TEST(MarkdownBlocks, DeepNestingDoesNotOverflow)
{
    // 20000 quote levels and 5000 asterisks on each side of one letter would exhaust the stack of
    // a parser or tree walk that recursed once per level. The test asks only that parsing returns
    // with some block.
    const QString deep = QString(20000, QLatin1Char('>')) + QStringLiteral(" x\n") + QString(5000, QLatin1Char('*'))
                         + QStringLiteral("y") + QString(5000, QLatin1Char('*'));
    const QList<MarkdownBlock> blocks = parseMarkdownBlocks(deep);
    EXPECT_FALSE(blocks.isEmpty());
}

TEST(MarkdownBlocks, SafeHtmlDropsRawHtml)
{
    // The block model keeps raw HTML as text runs, but this function returns real HTML, so script
    // tags and javascript: targets have to be gone from its output while ordinary formatting
    // survives.
    const QString html = markdownToSafeHtml(QStringLiteral("**b** <script>x()</script> [l](javascript:alert(1))"));
    EXPECT_TRUE(html.contains(QStringLiteral("<strong>b</strong>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
    EXPECT_FALSE(html.contains(QStringLiteral("javascript:")));
}

TEST(MarkdownBlocks, LineRangesCoverEachBlock)
{
    struct Case
    {
        const char *text;
        std::vector<std::tuple<Kind, int, int>> blocks; // kind, first line, last line
    };
    const Case cases[] = {
        {"p\na|b\n-|-\n", {{Kind::paragraph, 1, 1}, {Kind::table, 2, 3}}},
        {"one\ntwo\n| a | b |\n|---|---|\n| 1 | 2 |\n", {{Kind::paragraph, 1, 2}, {Kind::table, 3, 5}}},
        {"> quote\n> | a | b |\n> |---|---|\n", {{Kind::paragraph, 1, 1}, {Kind::table, 2, 3}}},
        {"x\n\n<script>a</script>\n", {{Kind::paragraph, 1, 1}, {Kind::html, 3, 3}}},
        {"<script>\na\n</script>\nafter\n", {{Kind::html, 1, 3}, {Kind::paragraph, 4, 4}}},
        {"<div>\nraw\n</div>\n\nafter", {{Kind::html, 1, 3}, {Kind::paragraph, 5, 5}}},
        {"Title\n---\ntext\n", {{Kind::heading, 1, 2}, {Kind::paragraph, 3, 3}}},
        {"    code\n    more\n\nafter\n", {{Kind::codeBlock, 1, 2}, {Kind::paragraph, 4, 4}}},
        {"```\ncode\n```\nafter\n", {{Kind::codeBlock, 1, 3}, {Kind::paragraph, 4, 4}}},
        {"- a\n\n  b\n- c\n", {{Kind::paragraph, 1, 1}, {Kind::paragraph, 3, 3}, {Kind::paragraph, 4, 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QList<MarkdownBlock> blocks = parseMarkdownBlocks(QString::fromUtf8(c.text));
        // The sizes must match before the loop indexes both lists, so this check ends the test on
        // failure.
        ASSERT_EQ(size_t(blocks.size()), c.blocks.size());
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(blocks[qsizetype(i)].kind, std::get<0>(c.blocks[i])) << i;
            EXPECT_EQ(blocks[qsizetype(i)].startLine, std::get<1>(c.blocks[i])) << i;
            EXPECT_EQ(blocks[qsizetype(i)].endLine, std::get<2>(c.blocks[i])) << i;
        }
    }
}

// ---------------------------------------------------------------- incremental parsing

TEST(MarkdownBlockParser, NoBlockTwiceAfterATableBelowALine)
{
    struct Case
    {
        const char *first;
        const char *then;
    };
    // In each pair the second text changes what the end of the first one meant or what follows it.
    // A parser that resumed in the wrong place would keep an old block and add its new reading as
    // well.
    const Case cases[] = {
        {"p\na|b\n-|-\n", "p\na|b\n-|-\n\nmore\n"},
        {"p\na|b\n-|-\n", "p\na|b\n-|-x\n"}, // the delimiter row stops being one
        {"p\n\n<div>\nx\n", "p\n\n<div>\nx\n\nmore\n"},
        {"a\n\nb\n", "a\n\nb\n---\n"}, // the paragraph becomes a heading
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.then);
        // One parser takes both texts, so the second update can build on the blocks left by the
        // first.
        MarkdownBlockParser parser;
        parser.update(QString::fromUtf8(c.first));
        parser.update(QString::fromUtf8(c.then));
        EXPECT_EQ(parser.blocks(), parseMarkdownBlocks(QString::fromUtf8(c.then)));
    }
}


// The sample mixes constructs whose meaning depends on later lines: underlined headings, lazy
// quote lines, items with a second paragraph, tables and fences. Cutting it anywhere leaves many
// of them half written.
QString sampleAnswer()
{
    return QStringLiteral(
        "# Trip plan\n\n"
        "Here is a plan for **three days** in Oslo [1]. It covers food, sights and a few\n"
        "tips for getting around.\n\n"
        "Second line of text\n===\n\n"
        "## Day one\n\n"
        "1. Walk the harbour\n2. Visit the *museum* [2]\n\n   With a second paragraph.\n3. Dinner\n\n"
        "- [ ] book tickets\n- [x] pack\n  - socks\n\n"
        "> A quote that goes\non lazily\n> > and nests\n\n"
        "| Day | Morning | Afternoon | Evening |\n|---|:-:|---|--:|\n| 1 | harbour | museum | dinner |\n| 2 | ferry | hike | sauna |\n\n"
        "```python\ndef hello():\n    print(\"[1] hi\")\n```\n\n"
        "    indented code\n    more code\n\n"
        "Setext two\n---\n\n"
        "***\n\n"
        "<div>\nraw html block\n</div>\n\n"
        "Final words with a footnote-ish [3] and a link to <https://example.com>.\n");
}

// Every prefix of a sample (cut at the given step) parses incrementally to
// exactly what a full parse of that prefix gives.
void expectIncrementalMatchesFull(const QString &full, qsizetype step)
{
    MarkdownBlockParser parser;
    // Sums the reused blocks over all steps. Were it to stay 0, the parser would be parsing
    // everything afresh and the comparisons would say nothing about resuming.
    qsizetype reusedSomewhere = 0;
    for (qsizetype n = 0; n <= full.size(); n += step) {
        const QString text = full.left(n);
        parser.update(text);
        reusedSomewhere += parser.reusedBlocks();
        const QList<MarkdownBlock> expected = parseMarkdownBlocks(text);
        // A fatal check returns from the function it stands in, which must therefore be void. Here
        // it leaves the helper at the first mismatch and names the cut.
        ASSERT_EQ(parser.blocks().size(), expected.size()) << "at " << n;
        for (qsizetype i = 0; i < expected.size(); ++i)
            ASSERT_TRUE(parser.blocks()[i] == expected[i]) << "block " << i << " at " << n;
    }
    // The loop can stop short of the full text when the step does not divide its length, so the
    // whole text is given once more.
    parser.update(full);
    EXPECT_EQ(parser.blocks(), parseMarkdownBlocks(full));
    EXPECT_GT(reusedSomewhere, 0);
}

TEST(MarkdownBlockParser, IncrementalEqualsFullAtEveryStep)
{
    expectIncrementalMatchesFull(sampleAnswer(), 1);
}

TEST(MarkdownBlockParser, IncrementalEqualsFullForPreparedStream)
{
    // The stream as the answer view sees it: prepared (citations linked) at every refresh.
    const QString full = sampleAnswer();
    MarkdownBlockParser parser;
    for (qsizetype n = 0; n <= full.size(); n += 7) {
        // Preparing works on the cut text, so a citation can be half written at one step and a
        // link at a later one. The parser then gets a text that does not simply extend the last.
        const QString prepared = MarkdownAnswerText::prepare(full.left(n), true);
        parser.update(prepared);
        ASSERT_EQ(parser.blocks(), parseMarkdownBlocks(prepared)) << "at " << n;
    }
}

// A parser that let go of its text (so its owner grows it in place) reads
// the next one from what it is told was kept, and from scratch when told
// nothing: either way exactly what a full parse gives, at every cut of every
// text, whether the text grew, was cut back or changed near its end.
TEST(MarkdownBlockParser, AReleasedTextParsesAsAFullParseAtEveryCut)
{
    const QString texts[] = {
        sampleAnswer(),
        QStringLiteral("Intro.\n\n") + QChar(0xFEFF) + QStringLiteral("    marked\n\nAfter.\n\n```\ncode\n\nmore\n```\n"),
        QStringLiteral("a|b\n-|-\n1|2\n\n3|4\n\n- x\n\n  y\n\n> q\n\np\n---\n"),
    };
    // Says what update() is told about the released text: the number of leading characters that
    // are unchanged, or -1 when nothing is known.
    enum class Told { kept, nothing };
    for (const QString &full : texts) {
        for (const Told told : {Told::kept, Told::nothing}) {
            MarkdownBlockParser parser;
            QString grown; // grows in place, as the preparer's text does
            qsizetype reused = 0;
            for (qsizetype n = 0; n <= full.size(); ++n) {
                const qsizetype kept = grown.size();
                // The release has to come before the append. QString shares its data between
                // copies, so growing a text the parser still held would copy all of it first.
                parser.releaseText();
                grown.append(full.mid(kept, n - kept));
                parser.update(grown, told == Told::kept ? kept : -1);
                reused += parser.reusedBlocks();
                ASSERT_EQ(parser.blocks(), parseMarkdownBlocks(grown)) << "at " << n;
            }
            // Reuse is required only when the kept length was given. Without it the result must
            // still be right, but nothing is promised about how much was parsed again.
            if (told == Told::kept) {
                EXPECT_GT(reused, 0);
            }
            // Cut back and changed near the end after a release.
            for (const qsizetype cut : {full.size() / 2, full.size() - 3}) {
                QString changed = full.left(cut) + QStringLiteral("\n\n# New end\n");
                parser.releaseText();
                parser.update(changed, told == Told::kept ? cut : -1);
                ASSERT_EQ(parser.blocks(), parseMarkdownBlocks(changed)) << "cut at " << cut;
                parser.releaseText();
                parser.update(full, told == Told::kept ? cut : -1);
                ASSERT_EQ(parser.blocks(), parseMarkdownBlocks(full)) << "back from " << cut;
            }
        }
    }
}

TEST(MarkdownBlockParser, KeepsTheStablePrefix)
{
    MarkdownBlockParser parser;
    const QString head = QStringLiteral("# A\n\nOne.\n\nTwo.\n\n");
    parser.update(head + QStringLiteral("Thr"));
    // The heading, "One.", "Two." and the unfinished "Thr" make four blocks.
    ASSERT_EQ(parser.blocks().size(), 4);
    parser.update(head + QStringLiteral("Three and more"));
    // The last block whose first line is complete ("Two.") and what follows
    // it are parsed again; everything before stays.
    EXPECT_EQ(parser.reusedBlocks(), 2);
    // Counts the characters read by the last update only: 4 for "Two.", 2 line breaks and 14 for
    // the new ending, 20 in all.
    EXPECT_EQ(parser.parsedChars(), QStringLiteral("Two.\n\nThree and more").size());
    EXPECT_EQ(s(markdownInlinePlainText(parser.blocks()[3].inlines)), "Three and more");
}

TEST(MarkdownBlockParser, ReferenceDefinitionsReachBack)
{
    // A definition arriving later turns an earlier "[x]" into a link.
    MarkdownBlockParser parser;
    const QString first = QStringLiteral("See [x].\n\nNext para.\n\n");
    parser.update(first);
    // The definition comes two paragraphs after its use, so the first block can't be kept even
    // though its own text did not change. Its runs become "See ", the link and the full stop,
    // which puts the link at index 1.
    parser.update(first + QStringLiteral("[x]: https://x.org\n"));
    EXPECT_EQ(parser.blocks(), parseMarkdownBlocks(first + QStringLiteral("[x]: https://x.org\n")));
    EXPECT_EQ(s(parser.blocks()[0].inlines[1].link), "https://x.org");
}

TEST(MarkdownBlocks, EachTextParsesAlone)
{
    // Texts parsed one after another on a thread read as each read alone:
    // nothing of the text before (a definition, an open fence, a table,
    // a list) reaches the next, in the block model or in the code found.
    struct Case
    {
        const char *before;
        const char *next;
    };
    // Each first text leaves something open or defined, and each second one would read differently
    // if that carried over: "[x]" would become a link, and the indented words would join the list
    // item.
    const Case cases[] = {
        {"[x]: https://x.org\n", "See [x].\n"},
        {"```\nopen fence\n", "plain words\n"},
        {"    indented code\n", "plain words\n"},
        {"| a | b |\n|---|---|\n| 1 | 2 |\n", "x | y\n"},
        {"> quoted\n", "plain words\n"},
        {"- item\n", "  plain words\n"},
        {"<div>\nraw\n", "plain words\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        const QString next = QString::fromUtf8(c.next);
        // The next text is read first and checked to be a plain paragraph with no container, link
        // or code. Only then is it a sound reference for reading it again after the other text.
        const QList<MarkdownBlock> nextBlocks = parseMarkdownBlocks(next);
        ASSERT_EQ(nextBlocks.size(), 1);
        EXPECT_EQ(nextBlocks[0].kind, Kind::paragraph);
        EXPECT_TRUE(nextBlocks[0].containers.isEmpty());
        for (const MarkdownInline &run : nextBlocks[0].inlines)
            EXPECT_TRUE(run.link.isEmpty());
        EXPECT_TRUE(AnswerTexts::codeRanges(next).isEmpty());

        const QString before = QString::fromUtf8(c.before);
        const QList<MarkdownBlock> beforeBlocks = parseMarkdownBlocks(before);
        const QList<AnswerTexts::CodeRange> beforeCode = AnswerTexts::codeRanges(before);
        // Reading the text again after the other one must give the same blocks, and the code
        // search must still find nothing, so both entry points are covered.
        EXPECT_EQ(parseMarkdownBlocks(next), nextBlocks);
        EXPECT_TRUE(AnswerTexts::codeRanges(next).isEmpty());
        // And the text before reads the same again after it.
        EXPECT_EQ(parseMarkdownBlocks(before), beforeBlocks);
        EXPECT_EQ(AnswerTexts::codeRanges(before), beforeCode);
    }
}

TEST(MarkdownBlockParser, ByteOrderMarkLineIsNoResumePoint)
{
    // Within a text a line starting with a byte order mark and four spaces
    // is a paragraph; read alone it would be indented code.
    MarkdownBlockParser parser;
    const QString first = QStringLiteral("Intro.\n\n") + QChar(0xFEFF) + QStringLiteral("    marked\n");
    parser.update(first);
    const QString next = first + QStringLiteral("more\n");
    // The added line continues the marked paragraph, so the last block has to be parsed again. The
    // parser must start from an earlier block to do so, since starting at the marked line would
    // turn it into code.
    parser.update(next);
    EXPECT_EQ(parser.blocks(), parseMarkdownBlocks(next));
    EXPECT_EQ(parser.blocks().last().kind, MarkdownBlock::Kind::paragraph);
}

TEST(MarkdownBlockParser, EditsAnywhereStillMatch)
{
    MarkdownBlockParser parser;
    const QString a = sampleAnswer();
    parser.update(a);
    QString b = a;
    // The change lies in an early heading with most of the text unchanged behind it, so what can
    // be kept is what comes before the edit.
    b.replace(QStringLiteral("Day one"), QStringLiteral("Day 1"));
    parser.update(b);
    EXPECT_EQ(parser.blocks(), parseMarkdownBlocks(b));
    // Cutting back to a third removes whole blocks and probably splits one. Blocks beyond the new
    // end must not linger, and the empty text after it must leave none at all.
    const QString c = a.left(a.size() / 3);
    parser.update(c);
    EXPECT_EQ(parser.blocks(), parseMarkdownBlocks(c));
    parser.update(QString());
    EXPECT_TRUE(parser.blocks().isEmpty());
}

} // namespace

namespace {

TEST(ReflowedTables, HeaderOnlyTableStaysOutOfTheListAbove)
{
    // Two tables of four columns follow each other, and the second has a header but no body rows.
    const QString text = QStringLiteral("| a | b | c | d |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |\n\n"
                                        "| Region | Coverage | Speed | Roaming |\n|---|---|---|---|\n");
    const QList<MarkdownBlock> blocks = parseMarkdownBlocks(MarkdownAnswerText::prepare(text, true));
    ASSERT_FALSE(blocks.isEmpty());
    const MarkdownBlock &names = blocks.last();
    EXPECT_EQ(names.kind, Kind::paragraph);
    // A line of text directly below a list item is read as part of that item. The column names
    // must stand outside any container, as a paragraph of their own joined by middle dots.
    EXPECT_TRUE(names.containers.isEmpty());
    EXPECT_EQ(s(markdownInlinePlainText(names.inlines)), "Region · Coverage · Speed · Roaming");
}

} // namespace

}  // namespace MarkdownAnswerBlocksTests
