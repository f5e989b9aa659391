/*
 * Checks one Markdown converter at each stage: parsed blocks, inline runs, the HTML fragment, the
 * plain text with its link ranges, and finally what lands on the clipboard. The conversion tests
 * are tables of input and exact output, all run against one shared list of citation sources. The
 * copy tests go through process-wide state, an installed platform and a memory-text hook, so each
 * of them sets that state before copying and clears it afterwards. Most copy tests record what the
 * platform is given, while the last one uses the desktop platform and reads the real clipboard
 * back.
 */
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/SelectableAnswer.h"
#include "oru/Interface/Answer/MarkdownConvert.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

namespace MarkdownConvertTests {

namespace {

// The styled opening tags are spelled out here because the expected HTML is compared as a whole
// string. Any change to a style in the converter, even a space, has to be repeated in these
// constants.
const QString kCode = QStringLiteral("<code style=\"font-family:Menlo,Consolas,monospace;font-size:90%;"
                                     "background:#eef3f2;padding:1px 4px;border-radius:4px\">");
const QString kPre = QStringLiteral("<pre style=\"font-family:Menlo,Consolas,monospace;font-size:90%;"
                                    "background:#f2f5f4;padding:12px;border-radius:8px;white-space:pre-wrap\">");
const QString kQuote = QStringLiteral("<blockquote style=\"margin:0.6em 0;padding:2px 0 2px 12px;"
                                      "border-left:3px solid #9fabaa;color:#555\">");
const QString kTable = QStringLiteral("<table style=\"border-collapse:collapse\">");
const QString kTh = QStringLiteral(
    "<th style=\"border:1px solid #b6bdbc;padding:5px 10px;text-align:left;background:#eef3f2\">");
const QString kTd = QStringLiteral("<td style=\"border:1px solid #b6bdbc;padding:5px 10px;text-align:left\">");

// The list is irregular on purpose. Number 1 appears twice, so the shadowed address shows up in a
// result if a later entry ever wins. Number 3 is absent, and number 4 has an ftp address; both
// must still print their number, but without a link.
const QList<CitationSource> kSources{{1, QStringLiteral("https://one.example/")},
                                     {2, QStringLiteral("https://two.example/")},
                                     {1, QStringLiteral("https://shadowed.example/")},
                                     {4, QStringLiteral("ftp://four.example/")}};

struct HtmlCase
{
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores, or GoogleTest rejects it.
    const char *name;
    QString markdown;
    QString html;
};

class MarkdownConvertHtml : public ::testing::TestWithParam<HtmlCase>
{};

TEST_P(MarkdownConvertHtml, WritesTheExpectedFragment)
{
    EXPECT_EQ(MarkdownConvert::html(GetParam().markdown, kSources), GetParam().html);
}

// Marks are written per run, not per span: `**a `**` b**` gives three strong elements in a row,
// and a link around `**b** c` is repeated for each of its two runs. Emphasis goes outside strong
// whatever the nesting in the source. A table needs a blank line above it, otherwise its lines
// join the paragraph, and a short row such as `| 3 |` gets one cell without padding. A refused
// link keeps its label as plain text, while an unclosed fence runs to the end of the input.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownConvertHtml,
    ::testing::Values(
        HtmlCase{"empty", QString(), QString()},
        HtmlCase{"heading1", QStringLiteral("# Title"), QStringLiteral("<h1>Title</h1>")},
        HtmlCase{"heading6", QStringLiteral("  ###### Six  "), QStringLiteral("<h6>Six</h6>")},
        HtmlCase{"sevenHashesIsParagraph", QStringLiteral("####### Seven"), QStringLiteral("<p>####### Seven</p>")},
        HtmlCase{"boldThenItalic", QStringLiteral("A **bold phrase** and *word*."),
                 QStringLiteral("<p>A <strong>bold phrase</strong> and <em>word</em>.</p>")},
        HtmlCase{"boldItalicNesting", QStringLiteral("**_both_**"), QStringLiteral("<p><em><strong>both</strong></em></p>")},
        HtmlCase{"citations", QStringLiteral("See [1, 2]."),
                 QStringLiteral("<p>See <a href=\"https://one.example/\"><sup>1</sup></a>\u2009"
                                "<a href=\"https://two.example/\"><sup>2</sup></a>.</p>")},
        HtmlCase{"citationWithoutSource", QStringLiteral("[3]"), QStringLiteral("<p><sup>3</sup></p>")},
        HtmlCase{"repeatedCitation", QStringLiteral("[3,3]"), QStringLiteral("<p><sup>3</sup>\u2009<sup>3</sup></p>")},
        HtmlCase{"bracketNotCitation", QStringLiteral("[a1] [] [1-2]"), QStringLiteral("<p>[a1] [] [1-2]</p>")},
        HtmlCase{"mailtoLink", QStringLiteral("[mail](mailto:a@b.example)"),
                 QStringLiteral("<p><a href=\"mailto:a@b.example\">mail</a></p>")},
        HtmlCase{"schemeCaseIgnored", QStringLiteral("[w](HTTPS://w.example/)"),
                 QStringLiteral("<p><a href=\"HTTPS://w.example/\">w</a></p>")},
        HtmlCase{"javascriptLinkIsText", QStringLiteral("[x](javascript:alert(1))"), QStringLiteral("<p>x</p>")},
        HtmlCase{"spacedJavascriptIsText", QStringLiteral("[x]( javascript:alert(1))"), QStringLiteral("<p>x</p>")},
        HtmlCase{"fileLinkIsText", QStringLiteral("[x](file:///etc/passwd)"), QStringLiteral("<p>x</p>")},
        HtmlCase{"dataLinkIsText", QStringLiteral("[x](data:text/html,<script>1</script>)"), QStringLiteral("<p>x</p>")},
        HtmlCase{"relativeLinkIsText", QStringLiteral("[x](/local)"), QStringLiteral("<p>x</p>")},
        HtmlCase{"ftpCitationIsText", QStringLiteral("[4]"), QStringLiteral("<p><sup>4</sup></p>")},
        HtmlCase{"attributeEscaped", QStringLiteral("[q](https://a.example/?a=1&b=\"2\"><script>)"),
                 QStringLiteral("<p><a href=\"https://a.example/?a=1&amp;b=&quot;2&quot;&gt;&lt;script&gt;\">q</a></p>")},
        HtmlCase{"htmlInMarkdownEscaped", QStringLiteral("<script>alert(1)</script> & <b>x</b>"),
                 QStringLiteral("<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;b&gt;x&lt;/b&gt;</p>")},
        HtmlCase{"unclosedDoubleVanishes", QStringLiteral("**word"), QStringLiteral("<p>word</p>")},
        HtmlCase{"trailingAsteriskStays", QStringLiteral("a *"), QStringLiteral("<p>a *</p>")},
        HtmlCase{"loneAsteriskStays", QStringLiteral("a * b"), QStringLiteral("<p>a * b</p>")},
        HtmlCase{"underscoresInWords", QStringLiteral("snake_case_name"), QStringLiteral("<p>snake<em>case</em>name</p>")},
        HtmlCase{"codeSpanShieldsMarkers", QStringLiteral("**a `**` b**"),
                 QStringLiteral("<p><strong>a </strong><strong>") + kCode
                     + QStringLiteral("**</code></strong><strong> b</strong></p>")},
        HtmlCase{"inlineCodeEscaped", QStringLiteral("`<i>*x*</i>`"),
                 QStringLiteral("<p>") + kCode + QStringLiteral("&lt;i&gt;*x*&lt;/i&gt;</code></p>")},
        HtmlCase{"loneBacktick", QStringLiteral("a ` b"), QStringLiteral("<p>a ` b</p>")},
        HtmlCase{"linkKeepsInnerMarks", QStringLiteral("[**b** c](https://x.example/a_(b))"),
                 QStringLiteral("<p><a href=\"https://x.example/a_(b)\"><strong>b</strong></a>"
                                "<a href=\"https://x.example/a_(b)\"> c</a></p>")},
        HtmlCase{"unclosedFence", QStringLiteral("```js\n**x** <b>\n  y"),
                 kPre + QStringLiteral("<code>**x** &lt;b&gt;\n  y</code></pre>")},
        HtmlCase{"closedFenceThenText", QStringLiteral("~~~\na\n~~~ trailing\nafter"),
                 kPre + QStringLiteral("<code>a</code></pre><p>after</p>")},
        HtmlCase{"fenceOnLastLine", QStringLiteral("text\n```"), QStringLiteral("<p>text</p>") + kPre + QStringLiteral("<code></code></pre>")},
        HtmlCase{"tableUnderParagraphJoins", QStringLiteral("Intro\n| a | b |\n|---|---|\n| 1 | 2 |"),
                 QStringLiteral("<p>Intro | a | b | |---|---| | 1 | 2 |</p>")},
        HtmlCase{"tableAfterBlankLine", QStringLiteral("Intro\n\n| a | b |\n|:--|--:|\n| 1 | `2` |\n| 3 |\nafter"),
                 QStringLiteral("<p>Intro</p>") + kTable + QStringLiteral("<thead><tr>") + kTh + QStringLiteral("a</th>")
                     + kTh + QStringLiteral("b</th></tr></thead><tbody><tr>") + kTd + QStringLiteral("1</td>") + kTd
                     + kCode + QStringLiteral("2</code></td></tr><tr>") + kTd
                     + QStringLiteral("3</td></tr></tbody></table><p>after</p>")},
        HtmlCase{"orderedWithParenAndDot", QStringLiteral("3) one\n7. two"),
                 QStringLiteral("<ol><li>one</li><li>two</li></ol>")},
        HtmlCase{"bullets", QStringLiteral("- a\n* b\n+  c"), QStringLiteral("<ul><li>a</li><li>b</li><li> c</li></ul>")},
        HtmlCase{"quote", QStringLiteral("> quoted\n>   more *here*"),
                 kQuote + QStringLiteral("quoted more <em>here</em></blockquote>")},
        HtmlCase{"rules", QStringLiteral("---\n\n***\n\n----"), QStringLiteral("<hr><hr><p>----</p>")},
        HtmlCase{"paragraphEndsAtBlockStart", QStringLiteral("one\ntwo\n# Head\nthree"),
                 QStringLiteral("<p>one two</p><h1>Head</h1><p>three</p>")},
        HtmlCase{"strayCarriageReturnLineDropped", QStringLiteral("# Head\r more\nnext"), QStringLiteral("<p>next</p>")}),
    [](const ::testing::TestParamInfo<HtmlCase> &info) { return std::string(info.param.name); });

struct TextCase
{
    const char *name;
    QString markdown;
    QString text;
    QStringList linkedTexts; // the characters each link covers, in order
    // Runs parallel to linkedTexts: entry i is the target of the i-th linked text, so both lists
    // need the same length.
    QStringList linkUrls;
};

class MarkdownConvertText : public ::testing::TestWithParam<TextCase>
{};

TEST_P(MarkdownConvertText, WritesTheExpectedReadableText)
{
    const ReadableText r = MarkdownConvert::attributed(GetParam().markdown, kSources);
    EXPECT_EQ(r.text, GetParam().text);
    QStringList linked;
    QStringList urls;
    for (const ReadableLink &l : r.links) {
        // Cutting the text by each link's own range checks start and length together, since an
        // offset that is wrong by one picks up a neighbouring character. In the allBlocks case
        // "T", two newlines and "para " fill positions 0 to 7, so the first citation is at 8 with
        // length 1, the thin space at 9 and the second citation at 10.
        linked << r.text.mid(l.start, l.length);
        urls << l.url.toString();
    }
    EXPECT_EQ(linked, GetParam().linkedTexts);
    EXPECT_EQ(urls, GetParam().linkUrls);
}

// The readable form differs from the HTML in several ways. List items are renumbered, so `1.`
// twice reads 1 and 2, and table cells are parted by tabs. A citation in a paragraph turns into
// superscript digits, as [10] does, but [12] inside a table cell stays as ordinary digits. A
// mailto link is live in the HTML and only text here.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownConvertText,
    ::testing::Values(
        TextCase{"empty", QString(), QString(), {}, {}},
        TextCase{"allBlocks",
                 QStringLiteral("# T\n\npara [1, 2]\n\n- a\n- b\n\n1. x\n1. y\n\n> q\n\n```\ncode *x*\n```\n\n"
                                "| h1 | h2 |\n|---|---|\n| c [12] | **d** |\n\n---"),
                 QStringLiteral("T\n\npara \u00B9\u2009\u00B2\n\n\u2022  a\n\u2022  b\n\n1. x\n2. y\n\nq\n\ncode *x*\n\n"
                                "h1\th2\nc 12\td\n\n\u2E3B"),
                 {QStringLiteral("\u00B9"), QStringLiteral("\u00B2")},
                 {QStringLiteral("https://one.example/"), QStringLiteral("https://two.example/")}},
        TextCase{"onlyWebLinksLive",
                 QStringLiteral("[m](mailto:a@b.example) [w *x*](https://w.example/) [j](javascript:x) [3] [4] [10]"),
                 QStringLiteral("m w x j \u00B3 \u2074 \u00B9\u2070"),
                 {QStringLiteral("w x")},
                 {QStringLiteral("https://w.example/")}},
        TextCase{"hostileHtmlStaysText", QStringLiteral("<img src=x onerror=alert(1)>"),
                 QStringLiteral("<img src=x onerror=alert(1)>"), {}, {}}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

TEST(MarkdownConvertBlocks, ParsesIntoTheBlockCases)
{
    using namespace MarkdownConvert;
    // An empty source map is enough, because this input has no citations.
    const QList<Block> parsed = blocks(QStringLiteral("## H\n\n| a |\n|-|\n| b | c |\n\n2. two"), sourceMap({}));
    // Must stop the test on a mismatch, since the lines below index the list directly.
    ASSERT_EQ(parsed.size(), 3);
    // Each block is a variant, and get_if gives null when it holds another type. The fatal check
    // after each lookup therefore tests the kind of block and guards the reads that follow.
    const auto *heading = std::get_if<Heading>(&parsed[0]);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->level, 2);
    const auto *table = std::get_if<Table>(&parsed[1]);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->header.size(), 1);
    ASSERT_EQ(table->rows.size(), 1);
    EXPECT_EQ(table->rows[0].size(), 2); // rows are neither padded nor cut
    const auto *ordered = std::get_if<Ordered>(&parsed[2]);
    ASSERT_NE(ordered, nullptr);
    ASSERT_EQ(ordered->items.size(), 1);
    // An item is itself a list of runs: the first index picks the item, the second the run within
    // it. The source number 2 is not part of the item's text.
    EXPECT_EQ(ordered->items[0][0].text, QStringLiteral("two"));
}

TEST(MarkdownConvertRuns, CitationRunsCarrySourceLinksFirstNumberWins)
{
    using namespace MarkdownConvert;
    const Runs r = runs(QStringLiteral("[1,2, 9]"), sourceMap(kSources));
    // Three numbers and the two thin spaces between them make five runs, so the numbers sit at 0,
    // 2 and 4 and the separators at 1 and 3.
    ASSERT_EQ(r.size(), 5);
    EXPECT_TRUE(r[0].superscript);
    // Number 1 is listed twice in the sources, and the map must keep the first address.
    EXPECT_EQ(r[0].link, QStringLiteral("https://one.example/"));
    EXPECT_EQ(r[1].text, QStringLiteral("\u2009"));
    EXPECT_FALSE(r[1].superscript);
    EXPECT_EQ(r[2].link, QStringLiteral("https://two.example/"));
    EXPECT_EQ(r[4].text, QStringLiteral("9"));
    // No source has number 9. Its run is kept so the reader still sees the number, but the
    // optional link stays unset.
    EXPECT_FALSE(r[4].link.has_value());
}

// GoogleTest builds a new fixture for each test, so the recorded copies start afresh every time.
class MarkdownConvertCopy : public ::testing::Test
{
protected:
    void SetUp() override { AnswerPlatform::install(&platform); }
    void TearDown() override
    {
        // The hook may hold a reference to a local variable of the test body, which is gone by
        // now, so it must be cleared before any other test copies. TearDown also runs when a fatal
        // check ended the body early.
        OpenedAnswerServices::setMemoryProse({});
        // The installed pointer refers to a member of this fixture and has to be dropped before
        // the fixture is destroyed.
        AnswerPlatform::install(nullptr);
    }
    RecordingAnswerPlatform platform;
};

TEST_F(MarkdownConvertCopy, MemoryBlocksAreLeftOutOfBothForms)
{
    OpenedAnswerServices::setMemoryProse([](const QString &text) {
        // The marker starts at position 17 here, so the hook returns `Answer **x** [1]` and its
        // newline. Without a marker indexOf gives -1, and left(-1) returns the whole text.
        return text.left(text.indexOf(QStringLiteral("<<<ORUMEMORY ")));
    });
    MarkdownConvert::copyToPasteboard(QStringLiteral("Answer **x** [1]\n<<<ORUMEMORY {\"fact\":\"y\"}>>>"), kSources);
    EXPECT_EQ(platform.clipboardHtml,
              QStringLiteral("<p>Answer <strong>x</strong> <a href=\"https://one.example/\"><sup>1</sup></a></p>"));
    EXPECT_EQ(platform.clipboardPlain, QStringLiteral("Answer x \u00B9"));
    // Both forms must come from a single copy, not one copy for each.
    EXPECT_EQ(platform.copies, 1);
}

TEST_F(MarkdownConvertCopy, TextWithoutMarkerIsNotHandedToTheMemoryParser)
{
    int parsed = 0;
    OpenedAnswerServices::setMemoryProse([&parsed](const QString &) {
        ++parsed;
        // Returning nothing makes the hook's effect visible: if its result is used, the copied
        // text is empty.
        return QString();
    });
    // The space after `<<<` keeps this from matching the marker, so the text must be copied
    // unchanged and the hook left alone.
    MarkdownConvert::copyToPasteboard(QStringLiteral("plain <<< ORU"), {});
    EXPECT_EQ(parsed, 0);
    EXPECT_EQ(platform.clipboardPlain, QStringLiteral("plain <<< ORU"));
    MarkdownConvert::copyToPasteboard(QStringLiteral("plain <<<ORUMEMORY {}>>>"), {});
    // The count carries over from the first copy, so 1 means the hook ran once for this call,
    // although two forms were produced. The comparison below accepts a null or an empty string, as
    // Qt treats them as equal.
    EXPECT_EQ(parsed, 1);
    EXPECT_EQ(platform.clipboardPlain, QString());
}

TEST(MarkdownConvertClipboard, DesktopCopyPutsBothFormsInOneItem)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    // Puts known text on the clipboard first, so a copy that does nothing cannot pass on leftovers
    // from an earlier run.
    clipboard->setText(QStringLiteral("earlier"));
    DesktopAnswerPlatform desktop;
    AnswerPlatform::install(&desktop);
    MarkdownConvert::copyToPasteboard(QStringLiteral("# H\n\n[w](https://w.example/)"), {});
    // Comes before the next fatal check because `desktop` is a local: returning early with it
    // still installed would leave a dangling pointer.
    AnswerPlatform::install(nullptr);
    // Fetched only after the copy, since the clipboard owns this object and replaces it when its
    // content changes. Reading both forms from the one object shows that they were stored
    // together.
    const QMimeData *data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->html(), QStringLiteral("<h1>H</h1><p><a href=\"https://w.example/\">w</a></p>"));
    EXPECT_EQ(data->text(), QStringLiteral("H\n\nw"));
}

} // namespace

}  // namespace MarkdownConvertTests
