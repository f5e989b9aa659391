/*
 * Checks with written-out inputs and results how citation marks in a Markdown answer become links,
 * and what a link or an image address may lead to. Preparation turns line ends into plain
 * newlines, reflows wide tables at compact width and links citations; the oru-cite addresses it
 * writes are the ones the routing tests read back and match to a source by number. Two pairs are
 * held against each other instead of against fixed text: the hand-written citation finder against
 * the regular expression, and the stateful Preparer against a one-shot prepare of the same text.
 * The order of updates matters in the Preparer tests, because one object carries what it kept from
 * one text to the next.
 */
#include "oru/Interface/Answer/MarkdownAnswer.h"

#include <gtest/gtest.h>

namespace MarkdownAnswerTests {

namespace {

using namespace MarkdownAnswerText;

// Converts to UTF-8 so that a failed comparison prints readable text, superscript digits included.
std::string s(const QString &q)
{
    return q.toStdString();
}

// One text and what linking must make of it. A case whose expected text equals its input states
// that nothing in it may be linked.
struct LinkCase
{
    // Becomes the last part of the test's name, so it has to be unique in the list and hold just
    // ASCII letters, digits or underscores, as GoogleTest requires.
    const char *name;
    QString input;
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LinkCase. Printing the name alone keeps multi-line inputs out of the test listing.
void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.name;
}

class CitationLinking : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CitationLinking, Text)
{
    EXPECT_EQ(s(linkCitations(GetParam().input)), s(GetParam().expected));
}

// A list in one pair of brackets yields one link per number, joined by a single space whatever the
// spacing was: "[1 , 2]" gives "[¹](oru-cite:1) [²](oru-cite:2)". The digits are copied as
// written, so "[05]" keeps its zero both in the label and in the address. The cases with code,
// destinations and definitions pair a mark that must stay with one outside that must change, where
// the text has room for both, so that linking nothing would fail too.
INSTANTIATE_TEST_SUITE_P(
    Citations, CitationLinking,
    ::testing::Values(
        LinkCase{"Single", QStringLiteral("See [1]."), QStringLiteral("See [¹](oru-cite:1).")},
        LinkCase{"CommaList", QStringLiteral("[1,2]"), QStringLiteral("[¹](oru-cite:1) [²](oru-cite:2)")},
        LinkCase{"CommaListWithSpaces", QStringLiteral("[1 , 2]"), QStringLiteral("[¹](oru-cite:1) [²](oru-cite:2)")},
        LinkCase{"TwoDigits", QStringLiteral("[1, 12]"), QStringLiteral("[¹](oru-cite:1) [¹²](oru-cite:12)")},
        LinkCase{"LeadingZeroKept", QStringLiteral("[05]"), QStringLiteral("[⁰⁵](oru-cite:05)")},
        LinkCase{"ThreeDigitsStay", QStringLiteral("[123]"), QStringLiteral("[123]")},
        LinkCase{"LettersStay", QStringLiteral("[a]"), QStringLiteral("[a]")},
        LinkCase{"MarkdownLinkStays", QStringLiteral("[3](notes)"), QStringLiteral("[3](notes)")},
        LinkCase{"InlineCodeStays", QStringLiteral("see `[2]` and [2]"),
                 QStringLiteral("see `[2]` and [²](oru-cite:2)")},
        LinkCase{"UnclosedBacktickKeepsRest", QStringLiteral("[1] then `code [2] and [3]"),
                 QStringLiteral("[¹](oru-cite:1) then `code [2] and [3]")},
        LinkCase{"FenceKeepsLines", QStringLiteral("[1]\n```\nx[2]\n```\n[3]"),
                 QStringLiteral("[¹](oru-cite:1)\n```\nx[2]\n```\n[³](oru-cite:3)")},
        // A tilde fence closes only with tildes, and a line indented four
        // columns closes nothing: what follows is still code.
        LinkCase{"IndentedFenceRunsOn", QStringLiteral("  ~~~\n[2]\n\t```\n[4]"),
                 QStringLiteral("  ~~~\n[2]\n\t```\n[4]")},
        LinkCase{"TildeFenceNotClosedByBackticks", QStringLiteral("~~~\n[2]\n```\n[5]"),
                 QStringLiteral("~~~\n[2]\n```\n[5]")},
        // Fences as CommonMark reads them: a closing fence is at least as long
        // as the opening one, of the same character, with nothing after it.
        LinkCase{"BacktickFenceHoldsTildeLine", QStringLiteral("```\n~~~\n[1]\n```\n[2]"),
                 QStringLiteral("```\n~~~\n[1]\n```\n[²](oru-cite:2)")},
        LinkCase{"InfoStringLineDoesNotClose", QStringLiteral("```\n```python\n[1]\n```\n[2]"),
                 QStringLiteral("```\n```python\n[1]\n```\n[²](oru-cite:2)")},
        LinkCase{"LongerFenceNeedsLongerCloser", QStringLiteral("````md\n```\n[1]\n````\n[2]"),
                 QStringLiteral("````md\n```\n[1]\n````\n[²](oru-cite:2)")},
        LinkCase{"UnclosedFenceRunsToTheEnd", QStringLiteral("[1]\n~~~~\n[2]\n\n~~~\n[3]"),
                 QStringLiteral("[¹](oru-cite:1)\n~~~~\n[2]\n\n~~~\n[3]")},
        LinkCase{"FenceInListItemEndsWithTheItem", QStringLiteral("- a\n  ```\n  x[1]\n- b [2]"),
                 QStringLiteral("- a\n  ```\n  x[1]\n- b [²](oru-cite:2)")},
        LinkCase{"FenceInQuoteEndsWithTheQuote", QStringLiteral("> ```\n> x[1]\n\n[2]"),
                 QStringLiteral("> ```\n> x[1]\n\n[²](oru-cite:2)")},
        LinkCase{"ThreeSpacesStillAFence", QStringLiteral("   ~~~\n[1]\n   ~~~\n[2]"),
                 QStringLiteral("   ~~~\n[1]\n   ~~~\n[²](oru-cite:2)")},
        LinkCase{"FourSpacesAreNoFence", QStringLiteral("Text [1]\n    ```\n[2]"),
                 QStringLiteral("Text [¹](oru-cite:1)\n    ```\n[²](oru-cite:2)")},
        LinkCase{"SpanAcrossLines", QStringLiteral("a `x\n[1]` b [2]"),
                 QStringLiteral("a `x\n[1]` b [²](oru-cite:2)")},
        LinkCase{"TableCellsSplitBeforeSpans", QStringLiteral("| a | b |\n|---|---|\n| `[1]` | [2] |"),
                 QStringLiteral("| a | b |\n|---|---|\n| `[1]` | [²](oru-cite:2) |")},
        LinkCase{"EmptyLinesKept", QStringLiteral("\n[1]\n\n"), QStringLiteral("\n[¹](oru-cite:1)\n\n")},
        // A double-backtick code span holds single backticks; it stays whole.
        LinkCase{"DoubleBacktickSpanStays", QStringLiteral("``a ` [1] ` b`` and [2]"),
                 QStringLiteral("``a ` [1] ` b`` and [²](oru-cite:2)")},
        LinkCase{"DoubleBacktickSimple", QStringLiteral("``[1]`` [1]"),
                 QStringLiteral("``[1]`` [¹](oru-cite:1)")},
        // A reference definition's destination keeps its brackets; a line
        // that only looks like one (no label, a space before the colon, four
        // spaces of indent inside a list) is linked.
        LinkCase{"DefinitionDestinationStays", QStringLiteral("[ref]: https://x.org/a[1] [2]"),
                 QStringLiteral("[ref]: https://x.org/a[1] [2]")},
        LinkCase{"IndentedDefinitionStays", QStringLiteral("   [ref]:[1]"), QStringLiteral("   [ref]:[1]")},
        LinkCase{"EmptyLabelIsNoDefinition", QStringLiteral("[]: [1]"), QStringLiteral("[]: [¹](oru-cite:1)")},
        LinkCase{"SpacedColonIsNoDefinition", QStringLiteral("[ref] : [1]"),
                 QStringLiteral("[ref] : [¹](oru-cite:1)")},
        LinkCase{"DeepIndentIsNoDefinition", QStringLiteral("- item\n\n    [ref]: [1]"),
                 QStringLiteral("- item\n\n    [ref]: [¹](oru-cite:1)")},
        // Link destinations and autolinks keep their brackets.
        LinkCase{"LinkDestinationStays", QStringLiteral("[docs](https://example.com/a[1]/b) [1]"),
                 QStringLiteral("[docs](https://example.com/a[1]/b) [¹](oru-cite:1)")},
        LinkCase{"LinkDestinationWithParens", QStringLiteral("[w](https://x.org/A_(b)[2]) [2]"),
                 QStringLiteral("[w](https://x.org/A_(b)[2]) [²](oru-cite:2)")},
        LinkCase{"ImageDestinationStays", QStringLiteral("![pic](https://x.org/p[3].png)"),
                 QStringLiteral("![pic](https://x.org/p[3].png)")},
        LinkCase{"AutolinkStays", QStringLiteral("<https://x.org/q?[1]> [1]"),
                 QStringLiteral("<https://x.org/q?[1]> [¹](oru-cite:1)")},
        LinkCase{"EscapedBracketStays", QStringLiteral("\\[1] and [1]"), QStringLiteral("\\[1] and [¹](oru-cite:1)")},
        LinkCase{"IndentedCodeBlockStays", QStringLiteral("Text [1]\n\n    let a = b[2]\n\nMore [3]"),
                 QStringLiteral("Text [¹](oru-cite:1)\n\n    let a = b[2]\n\nMore [³](oru-cite:3)")},
        // Four spaces inside a list item are the item's paragraph, not code.
        LinkCase{"ListContinuationIsLinked", QStringLiteral("- item\n\n    more [2]"),
                 QStringLiteral("- item\n\n    more [²](oru-cite:2)")}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.name); });

TEST(CitationLinks, SuperscriptMapDropsOtherCharacters)
{
    EXPECT_EQ(s(superscriptDigits(u"0123456789")), s(QStringLiteral("⁰¹²³⁴⁵⁶⁷⁸⁹")));
    // The letter is left out and the digits around it close up, so "1a2" reads as twelve.
    EXPECT_EQ(s(superscriptDigits(u"1a2")), s(QStringLiteral("¹²")));
    // The expected side is a narrow literal compared with UTF-8 bytes, so this source has to be
    // compiled with UTF-8 as its literal encoding.
    EXPECT_EQ(s(citationLinks(u"[7]")), "[⁷](oru-cite:7)");
}

// The regular expression defines what a citation is here; the hand-written finder must report the
// same spans in the same order. A change to either one has to be made in both.
TEST(CitationLinks, FoundByHandWhereThePatternFindsThem)
{
    // Near misses matter as much as hits: a bracket followed by "(", three digits, a missing
    // number, nested brackets, and text that breaks off inside a mark, where the finder must not
    // read past the end.
    const QString lines[] = {
        QStringLiteral("See [1]."),
        QStringLiteral("[1,2] and [3 , 4] and [5,\t6]"),
        QStringLiteral("[1, 12] [123] [1,123] [12,3]"),
        QStringLiteral("[1](x) [2] ([3]) [4]( [5]"),
        QStringLiteral("[1 ] [ 1] [1,] [,1] [] [a] [1a]"),
        QStringLiteral("[[1]] [1]] [[2]"),
        QStringLiteral("x[1]y[2]z"),
        QStringLiteral("[1,  2 ,3]("),
        // The pattern's digits and spaces are ASCII ones only.
        QStringLiteral("[\u0661] [\u0967,\u0968] [\uFF11] [\U0001D7CF]"),
        QStringLiteral("[1,\u00A02] [1\u2003,2] [1,\v2] [1\f,\r2]"),
        QStringLiteral("no brackets"),
        QStringLiteral("["),
        QStringLiteral("[1"),
        QStringLiteral("[1,"),
        QString(),
    };
    // Counted over all lines for the check after the loop.
    qsizetype citations = 0;
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        QList<CitationSpan> expected;
        for (auto it = citationPattern().globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // The end is one past the closing bracket, the same convention the finder has to use
            // for its spans to compare equal.
            expected.append({m.capturedStart(), m.capturedEnd()});
        }
        QList<CitationSpan> found;
        // Each search resumes at the end of the last span, as the global match does, so spans
        // cannot overlap. A span that did not move forward would keep this loop from ending.
        for (std::optional<CitationSpan> span = nextCitation(line); span; span = nextCitation(line, span->end))
            found.append(*span);
        EXPECT_EQ(found, expected);
        citations += found.size();
    }
    // Two finders that both found nothing would agree on every line; this floor keeps the test
    // from passing that way.
    EXPECT_GE(citations, 15);
}

TEST(CitationLinks, PatternIsSharedAndValid)
{
    EXPECT_TRUE(citationPattern().isValid());
    // Equal addresses show that both calls return a reference to one object, so callers do not pay
    // for compiling the expression again.
    EXPECT_EQ(&citationPattern(), &citationPattern());
}

TEST(TextPreparation, CompactWidthReflowsWideTablesThenLinks)
{
    // Four columns are enough for the reflow at compact width, while the three columns further
    // down are left as a table.
    const QString wide = QStringLiteral("| a | b | c | d |\n|---|---|---|---|\n| x [1] | 2 | 3 | 4 |");
    // The row's first cell becomes a bold heading without its column name, and each other cell a
    // list item led by its header. The mark in "x [1]" is linked inside the bold text, so the
    // reflow does not lose citations.
    EXPECT_EQ(s(prepare(wide, true)), s(QStringLiteral("\n**x [¹](oru-cite:1)**\n- **b:** 2\n- **c:** 3\n- **d:** 4\n")));
    // Regular width keeps the table.
    EXPECT_TRUE(prepare(wide, false).startsWith(QStringLiteral("| a | b | c | d |")));
    const QString narrow = QStringLiteral("| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |");
    EXPECT_EQ(s(prepare(narrow, true)), s(narrow));
}

TEST(TextPreparation, CarriageReturnsBecomeLineEnds)
{
    // The pair "\r\n" must give one line end, not two, or a blank line would appear and split the
    // paragraph; a lone "\r" counts as a line end as well.
    EXPECT_EQ(s(prepare(QStringLiteral("a\r\nb\rc"), false)), "a\nb\nc");
}

TEST(LinkRouting, CitationNumber)
{
    EXPECT_EQ(citationNumber(QStringLiteral("oru-cite:4")), 4);
    // Read as a number, so the link made from "[05]" leads to source 5 although its address keeps
    // the zero.
    EXPECT_EQ(citationNumber(QStringLiteral("oru-cite:05")), 5);
    // The scheme is matched with its case, and an address without digits gives no number rather
    // than zero.
    EXPECT_EQ(citationNumber(QStringLiteral("ORU-CITE:4")), std::nullopt);
    EXPECT_EQ(citationNumber(QStringLiteral("oru-cite:")), std::nullopt);
    EXPECT_EQ(citationNumber(QStringLiteral("https://x.org/4")), std::nullopt);
}

TEST(LinkRouting, CitationsOpenTheirSource)
{
    // Number 2 is listed twice on purpose of the lookup: the first entry with a number wins. The
    // last three entries exist but have addresses that must not open.
    const QList<CitationSource> sources{{1, QStringLiteral("https://one.example/a")},
                                        {2, QStringLiteral("https://two.example/b")},
                                        {2, QStringLiteral("https://second-two.example/")},
                                        {3, QStringLiteral("not a url ::")},
                                        {5, QStringLiteral("file:///etc/passwd")},
                                        {6, QStringLiteral("javascript:alert(1)")}};
    EXPECT_EQ(routeAnswerLink(QStringLiteral("oru-cite:2"), sources), QUrl(QStringLiteral("https://two.example/b")));
    EXPECT_EQ(routeAnswerLink(QStringLiteral("oru-cite:01"), sources), QUrl(QStringLiteral("https://one.example/a")));
    // No such source, an address that does not parse, or one that is not on the web: nothing.
    EXPECT_EQ(routeAnswerLink(QStringLiteral("oru-cite:4"), sources), std::nullopt);
    EXPECT_EQ(routeAnswerLink(QStringLiteral("oru-cite:3"), sources), std::nullopt);
    EXPECT_EQ(routeAnswerLink(QStringLiteral("oru-cite:5"), sources), std::nullopt);
    EXPECT_EQ(routeAnswerLink(QStringLiteral("oru-cite:6"), sources), std::nullopt);
}

TEST(LinkRouting, OnlyWebAndMailLinksOpen)
{
    struct Case
    {
        const char *href;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com/page", true}, {"HTTP://example.com", true},  {"mailto:someone@example.com", true},
        {"file:///home/me/.ssh/id_rsa", false}, {"javascript:alert(1)", false}, {"data:text/html,hi", false},
        {"smb://server/share", false},          {"x-oru-internal:wipe", false},  {"relative/path", false},
        {"https://", false},                    {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.href);
        // No sources are passed, so the outcome rests on the address alone.
        EXPECT_EQ(routeAnswerLink(QString::fromLatin1(c.href), {}).has_value(), c.opens);
    }
}

// Stricter than link routing: a plain http address may open as a link, yet is refused as an image.
// Refusal shows as an empty QUrl, which callers have to test for.
TEST(AnswerImages, ViewLoadingTakesOnlyHttps)
{
    EXPECT_EQ(answerViewImageAddress(QStringLiteral("https://img.example/p.png")),
              QUrl(QStringLiteral("https://img.example/p.png")));
    for (const char *refused : {"http://img.example/p.png", "file:///tmp/p.png", "p.png", "/abs/p.png",
                                "data:image/png;base64,AAAA", "qrc:/icon.png", "image://oruicon/xmark"}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(answerViewImageAddress(QString::fromLatin1(refused)).isEmpty());
    }
}

// The two providers refuse differently: the inline one throws Refused, which its caller must
// catch, and the block one returns an empty result.
TEST(AnswerImages, OfflineProvidersDrawNothing)
{
    const OfflineMarkdownImages::Inline inlineProvider;
    EXPECT_THROW(inlineProvider.inlineImage(QStringLiteral("https://img.example/p.png")),
                 OfflineMarkdownImages::Inline::Refused);
    const OfflineMarkdownImages::Block blockProvider;
    EXPECT_TRUE(blockProvider.blockImage(QStringLiteral("https://img.example/p.png")).isEmpty());
}

} // namespace

namespace {

// Mixes constructs whose meaning shifts while they are half written: open code spans, tables
// before their rule line, fences before their closer. The "~~~" fence is not closed by the "```"
// line, so in the finished text the list, the last table and "[11]" after it are still code and
// stay unlinked.
QString streamSample()
{
    return QStringLiteral(
        "# Plan [1]\n\nIntro with [2] and `[3]` and ``a ` [4] ` b``.\n\n"
        "| a | b | c | d |\n|---|---|---|---|\n| x [1] | 2 | 3 | 4 |\n| y | | 5 | |\n\n"
        "| p | q |\n|---|---|\n| 1 | 2 |\n"
        "```python\nprint([1])\n\n```\n\nAfter fence [5].\n\n"
        "~~~\n[6]\n```\n[7]\n\n  \n- list [8]\n- more [9, 10]\n\n"
        "| h1 | h2 | h3 | h4 |\n|---|---|---|---|\n\nEnd [11].\n");
}

TEST(TextPreparer, EqualsFullPreparationAtEveryStep)
{
    const QString full = streamSample();
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "regular");
        // A new object for each width, so that nothing kept from the compact run reaches the
        // regular one.
        Preparer preparer;
        qsizetype reused = 0;
        // Starts at the empty text and grows by one character, so each possible cut is tried, also
        // those inside a mark, a fence or a table row.
        for (qsizetype n = 0; n <= full.size(); ++n) {
            const QString text = full.left(n);
            ASSERT_EQ(s(preparer.update(text, compact)), s(prepare(text, compact))) << "at " << n;
            reused += preparer.reusedChars();
        }
        // Equality alone would hold for a preparer that redoes everything each time; a sum above
        // zero shows that some earlier output was really kept.
        EXPECT_GT(reused, 0);
    }
}

// One Preparer goes through all these texts in turn, so each step tests what it must discard from
// the step before.
TEST(TextPreparer, EditsAndSwitchesStillMatch)
{
    Preparer preparer;
    const QString a = streamSample();
    EXPECT_EQ(preparer.update(a, true), prepare(a, true));
    QString b = a;
    // The new fence opens before "Intro", so "[2]", linked in the previous result, is now code.
    // Just the heading and the blank line ahead of the edit are common to both texts.
    b.replace(QStringLiteral("Intro"), QStringLiteral("```\nIntro"));
    EXPECT_EQ(preparer.update(b, true), prepare(b, true));
    // The text is the same and the width alone differs, so comparing texts is not enough to decide
    // what may be kept.
    EXPECT_EQ(preparer.update(b, false), prepare(b, false));
    const QString indented = a + QStringLiteral("\n\n    code [1]\n");
    EXPECT_EQ(preparer.update(indented, false), prepare(indented, false));
    const QString more = indented + QStringLiteral("\nText [2]\n");
    EXPECT_EQ(preparer.update(more, false), prepare(more, false));
    // Shares no beginning with the text before it and is much shorter, with "\r\n" line ends that
    // change length when prepared.
    const QString crlf = QStringLiteral("a [1]\r\n\r\nb [2]");
    EXPECT_EQ(preparer.update(crlf, false), prepare(crlf, false));
    // Going back to an empty text must give an empty result, with nothing left over from the last
    // one.
    EXPECT_EQ(preparer.update(QString(), false), QString());
}

} // namespace

}  // namespace MarkdownAnswerTests
