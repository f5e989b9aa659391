// Speakable text: what is left of an answer for a voice to read, the bracket
// scan under it, and its agreement with the chat on what is code.
#include "oru/Speech/Voice/SpokenText.h"

#include "oru/Chat/AnswerTexts.h"

#include <gtest/gtest.h>

#include <QString>

namespace SpeakableTextTests {

namespace {

using Voice::SpokenScan::speakableText;

struct Case
{
    QString text;
    QString expected;
    // True when the text starts partway through a line, so that its first characters must not be
    // read as the start of a line.
    bool midLine = false;
};

// Runs each case through speakableText and goes on after a mismatch, so one run shows all the
// failing cases. The message prints the input, because the cases carry no names.
void expectSpoken(const QList<Case> &cases)
{
    for (const Case &c : cases) {
        const QString spoken = speakableText(c.text, c.midLine);
        EXPECT_TRUE(spoken == c.expected) << c.text.toStdString() << "\n gave: " << spoken.toStdString()
                                          << "\n expected: " << c.expected.toStdString();
    }
}

} // namespace

// A removed marker must neither join words nor leave stray blanks: "word[1]next" gains a space,
// while "text [1]." loses the one before the full stop. Commas between markers go with them, and
// so do brackets left empty, as in "([1])" or "[[1]]". Links and images keep their label only.
// Brackets that are no citation stay as written, such as "[1 2]" or the four digits of "[1234]".
TEST(SpeakableText, CitationsLinksAndAddressesGo)
{
    expectSpoken({
        {u"text [1]."_qs, u"text."_qs},
        {u"word[1]next"_qs, u"word next"_qs},
        {u"Paris is the capital [1]."_qs, u"Paris is the capital."_qs},
        {u"Paris is the capital [1][2]."_qs, u"Paris is the capital."_qs},
        {u"Paris is the capital [1], [2]."_qs, u"Paris is the capital."_qs},
        {u"A [1], [2] B"_qs, u"A B"_qs},
        {u"Read [the guide](https://example.com/guide) now."_qs, u"Read the guide now."_qs},
        {u"[text](dest)"_qs, u"text"_qs},
        {u"See ![a cat](cat.png)."_qs, u"See a cat."_qs},
        {u"Empty [](dest) link ![](img) here."_qs, u"Empty link here."_qs},
        {u"see [text] here"_qs, u"see [text] here"_qs},
        {u"see https://example.com/a?b=1 now"_qs, u"see now"_qs},
        {u"It is at https://example.com/a."_qs, u"It is at."_qs},
        {u"see <https://example.com/a> now"_qs, u"see now"_qs},
        {u"Then (see [1]) more."_qs, u"Then (see) more."_qs},
        {u"Then ([1]) more ( ) and [[1]] end."_qs, u"Then more and end."_qs},
        {u"a [^] b [1 2] c [1234] d"_qs, u"a [^] b [1 2] c [1234] d"_qs},
        {u"a [^note text] b [Sources 1, 2] c \u301012\u2020source\u3011 d"_qs, u"a b c d"_qs},
        {u"x \uFF3B3\uFF3D y"_qs, u"x y"_qs},
        {u"`a`[1]`b`"_qs, u"`a` `b`"_qs},
    });
}

// Text with no letter or digit left counts as nothing to say, so bare punctuation gives an empty
// string just as a lone marker does. The comparison treats a null and an empty QString as equal.
TEST(SpeakableText, NothingSpeakableGivesEmptyText)
{
    expectSpoken({{u"[1]"_qs, QString()}, {u"  ... !? "_qs, QString()}, {QString(), QString()}, {u"[1] [2]"_qs, QString()}});
}

// Both "\r\n" and a lone "\r" become "\n", and a run of four line ends shrinks to two, which keeps
// the paragraph break. Blanks go at the ends of lines and before punctuation.
TEST(SpeakableText, BlanksAndLineEndsAreTidied)
{
    expectSpoken({
        {u"a\r\nb\rc"_qs, u"a\nb\nc"_qs},
        {u"a\n\n\n\nb"_qs, u"a\n\nb"_qs},
        {u"a \t  b"_qs, u"a b"_qs},
        {u"a . b , c"_qs, u"a. b, c"_qs},
        {u"  \n a  \n  b \n"_qs, u"a\nb"_qs},
    });
}

TEST(SpeakableText, SuperscriptCitationsGoAndPowersStay)
{
    expectSpoken({
        {u"E = mc\u00B2"_qs, u"E = mc\u00B2"_qs},
        {u"10\u00B2"_qs, u"10\u00B2"_qs},
        {u"5 m\u00B2 of floor"_qs, u"5 m\u00B2 of floor"_qs},
        {u"Paris\u00B9 is"_qs, u"Paris is"_qs},
        {u"Paris\u00B9is"_qs, u"Paris is"_qs},
        {u"as shown.\u00B9 Next"_qs, u"as shown. Next"_qs},
        {u"Paris\u00B9,\u00B2 is"_qs, u"Paris is"_qs},
    });
}

// A sources heading goes only along with citation lines below it: followed by plain "Example
// site", it stays. Between other lines, a definition such as "[3]: note text" or a cited line with
// an address is dropped whole, but "[2] Title" loses just its marker.
TEST(SpeakableText, SourcesSectionsAndDefinitionsGo)
{
    expectSpoken({
        {u"Answer text.\n\nSources:\n[1] https://example.com/a\n[2] Title"_qs, u"Answer text."_qs},
        {u"Answer text.\n\n## **Sources**\n- [1] Title one\n- [2] Title two\n"_qs, u"Answer text."_qs},
        {u"Answer text.\n\nSources:\nExample site"_qs, u"Answer text.\n\nSources:\nExample site"_qs},
        {u"Intro.\n[3]: note text\nOutro."_qs, u"Intro.\nOutro."_qs},
        {u"Intro.\n- [2] see https://x.example\nOutro."_qs, u"Intro.\nOutro."_qs},
        {u"Intro.\n[2] Title\nOutro."_qs, u"Intro.\nTitle\nOutro."_qs},
    });
}

// The same "[1]: note" is a definition at the start of a line and vanishes, but mid-line only its
// marker goes and ": note" remains. Likewise backticks open no fence there, and "Sources:" is no
// heading. The rule covers the first line only, so the address on the second line still goes.
TEST(SpeakableText, AMidLineStartIsNeverALineOfItsOwn)
{
    expectSpoken({
        {u"[1]: note"_qs, u": note"_qs, true},
        {u"[1]: note"_qs, QString(), false},
        {u"```not a fence [1]"_qs, u"```not a fence"_qs, true},
        {u"Sources:\n[1] https://example.com/a"_qs, u"Sources:"_qs, true},
    });
}

// Markers inside fences, inline code and note blocks are left alone while those in the text around
// them go. A fence or note block that never closes runs to the end of the text, so its "[1]" stays
// too.
TEST(SpeakableText, CodeAndNoteBlocksPassThrough)
{
    expectSpoken({
        {u"Text [1].\n```\ncode [2]\n```\nMore [3]."_qs, u"Text.\n```\ncode [2]\n```\nMore."_qs},
        {u"Text.\n```\ncode [1]"_qs, u"Text.\n```\ncode [1]"_qs},
        {u"Use `a[1]` here [2]."_qs, u"Use `a[1]` here."_qs},
        {u"Hi [1].\n<<<ORUMEMORY Title>>>\nbody [2]\n<<<RUDUZEREDIZO>>>\nBye [3]."_qs,
         u"Hi.\n<<<ORUMEMORY Title>>>\nbody [2]\n<<<RUDUZEREDIZO>>>\nBye."_qs},
        {u"Hi.\n<<<ORUMEMORY T>>>\nbody [1]"_qs, u"Hi.\n<<<ORUMEMORY T>>>\nbody [1]"_qs},
        {u"Gone <<<ORUMEMORYDELETE Old [1]>>> now [2]."_qs, u"Gone <<<ORUMEMORYDELETE Old [1]>>> now."_qs},
    });
}

// Whatever the chat's answer view draws as code keeps its brackets in the
// spoken text too, including code the simple backtick pairing would miss.
TEST(SpeakableText, CodeAsTheChatDrawsItKeepsItsMarkers)
{
    // These need more than pairing backticks on one line: a code span across a line end, code made
    // by indenting, a "~~~" that does not close a backtick fence, and a fence inside a list item.
    expectSpoken({
        {u"Call `x[1]\ny[2]` now [3]."_qs, u"Call `x[1]\ny[2]` now."_qs},
        {u"Example:\n\n    a[1] = b[2]\n\nDone [3]."_qs, u"Example:\n\n    a[1] = b[2]\n\nDone."_qs},
        {u"```\ncode [1]\n~~~\nstill [2]\n```\nAfter [3]."_qs, u"```\ncode [1]\n~~~\nstill [2]\n```\nAfter."_qs},
        {u"- item:\n\n  ```\n  v[1]\n  ```\n- next [2]"_qs, u"- item:\n\n  ```\n  v[1]\n  ```\n- next"_qs},
    });
    const QStringList answers{
        u"Index with `xs[1]` or ``ys[2]`` [3]."_qs,
        u"Steps [1]:\n\n    list[2]\n    more[3]\n\nThen `z[4]`."_qs,
        u"> ```\n> q[1]\n> ```\nQuote done [2]."_qs,
        u"A table:\n\n| a | `b[1]` |\n|---|---|\n| c | d [2] |\n"_qs,
    };
    for (const QString &answer : answers) {
        const QString spoken = speakableText(answer, false);
        // The chat's own ranges are the reference here, so a change in what it draws as code is
        // tested without editing the answers. Each range excludes its end, hence the length of end
        // - start.
        for (const auto &[start, end] : AnswerTexts::codeRanges(answer)) {
            // Blanks at the edges are trimmed because speakableText tidies the ends of the text,
            // which would otherwise look like lost code.
            const QString code = answer.mid(start, end - start).trimmed();
            EXPECT_TRUE(spoken.contains(code)) << answer.toStdString() << " lost " << code.toStdString();
        }
    }
}

// An open bracket may still become a marker, so its fate depends on whether more text can come. In
// "text [12" the bracket is at offset 5: final text drops it, growing text keeps it in the output
// but settles only up to 5. A link whose label is complete already gives its label, and settles to
// the full 21 characters although its address is unfinished.
TEST(BracketScan, FinalTextDropsWhatCannotCompleteAndGrowingTextSettlesBeforeIt)
{
    struct RunCase
    {
        QString text;
        bool final;
        QString out;
        // An offset into the input, not the output: "[1] [2]" leaves one blank but settles at 7.
        qsizetype settled;
    };
    const RunCase cases[] = {
        {u"text [12"_qs, true, u"text "_qs, 5},
        {u"text [12"_qs, false, u"text [12"_qs, 5},
        {u"text ("_qs, true, u"text "_qs, 6},
        {u"text ("_qs, false, u"text ("_qs, 6},
        {u"a [^note"_qs, false, u"a [^note"_qs, 2},
        {u"[1] [2]"_qs, true, u" "_qs, 7},
        {u"see [a](https://x.exa"_qs, false, u"see a"_qs, 21},
    };
    for (const RunCase &c : cases) {
        const auto result = Voice::SpokenScan::run(c.text, c.final);
        EXPECT_EQ(result.text, c.out) << c.text.toStdString() << (c.final ? " final" : " growing");
        EXPECT_EQ(result.settled, c.settled) << c.text.toStdString() << (c.final ? " final" : " growing");
    }
}

// A break is the offset just past the sentence end, counted in the input. In "One. Two" the stop
// is at 3, so the break is 4; in "A [1]. B" it is 6, as the removed marker still counts. "3.5" has
// none because no blank follows the stop. A line end adds its own break, giving 3 and 4 for
// "Hi.\nYo". A footnote marker hides the stops inside it, while an ordinary bracket does not.
TEST(BracketScan, SentenceBreaksAreRecordedOnlyOutsideCandidates)
{
    struct BreakCase
    {
        QString text;
        QList<qsizetype> breaks;
    };
    const BreakCase cases[] = {
        {u"One. Two"_qs, {4}},
        {u"3.5"_qs, {}},
        {u"[see. Also] more"_qs, {5}},
        {u"[^note. More] x"_qs, {}},
        {u"see https://\nmore"_qs, {}},
        {u"Hi.\nYo"_qs, {3, 4}},
        {u"Done. See [1"_qs, {5}},
        {u"A [1]. B"_qs, {6}},
    };
    for (const BreakCase &c : cases)
        EXPECT_EQ(Voice::SpokenScan::run(c.text, false).breaks, c.breaks) << c.text.toStdString();
    // Numbered and footnote markers both add to the count.
    EXPECT_EQ(Voice::SpokenScan::run(u"a [1] b [^2] c"_qs, true).cited, 2);
}

TEST(SpokenLines, ListMarkersHeadingsAndDefinitions)
{
    using namespace Voice::SpokenScan;
    // The result is the offset where the item's text begins, or 0 without a marker. For "  12.
    // item" that is two blanks, three marker characters and one blank, so 6. Four digits are too
    // many for a list number, and blanks alone are skipped to their end.
    EXPECT_EQ(listMarkerEnd(u"- item"_qs), 2);
    EXPECT_EQ(listMarkerEnd(u"  12. item"_qs), 6);
    EXPECT_EQ(listMarkerEnd(u"1234. item"_qs), 0);
    EXPECT_EQ(listMarkerEnd(u"-item"_qs), 0);
    EXPECT_EQ(listMarkerEnd(u"   "_qs), 3);
    EXPECT_EQ(listMarkerEnd(u"12"_qs), 0);
    for (const QString &bare : {u"-"_qs, u" 3"_qs, u"12."_qs, u"7)"_qs})
        EXPECT_TRUE(isBareListMarker(bare)) << bare.toStdString();
    for (const QString &notBare : {u""_qs, u"  "_qs, u"1234"_qs, u"- x"_qs, u"1.."_qs})
        EXPECT_FALSE(isBareListMarker(notBare)) << notBare.toStdString();
    for (const QString &heading : {u"Sources"_qs, u"Sources:"_qs, u"## Sources"_qs, u"**Sources:**"_qs, u"**Sources**:"_qs,
                                   u"### _Sources_"_qs, u"sources  "_qs})
        EXPECT_TRUE(isSourcesHeading(heading)) << heading.toStdString();
    for (const QString &other : {u"Source:"_qs, u"Sources used"_qs, u"#Sources"_qs, u"####### Sources"_qs})
        EXPECT_FALSE(isSourcesHeading(other)) << other.toStdString();
    EXPECT_TRUE(isCitationDefinition(u"  [3]: text"_qs));
    EXPECT_TRUE(isCitationDefinition(u"[3]\uFF1Atext"_qs));
    EXPECT_FALSE(isCitationDefinition(u"[3]"_qs));
    EXPECT_FALSE(isCitationDefinition(u"[3] : text"_qs));
    // A tail is the unfinished last line of growing text that could still turn into a sources
    // heading or citation line. The empty string qualifies because anything may follow; "Sourcing"
    // has already left the word.
    for (const QString &tail : {u""_qs, u"Sour"_qs, u"S"_qs, u"- [2"_qs, u"[1] x"_qs, u"3."_qs, u"- "_qs})
        EXPECT_TRUE(isSourcesTail(tail)) << tail.toStdString();
    EXPECT_FALSE(isSourcesTail(u"Sourcing"_qs));
}

} // namespace SpeakableTextTests
