// Reading the memory markers of an answer: the prose the person sees, the
// blocks and the suggestion, for finished and still-streaming answers.
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/NoteTitles.h"

#include <gtest/gtest.h>

namespace MemoryMarkersTests {

using MemoryMarkers::MemoryBlock;
using MemoryMarkers::MemorySuggestion;

namespace {

using Op = MemoryBlock::Op;
using Kind = MemoryBlock::Piece::Kind;

// Feeds marker-bearing answers to the parser as UTF-16 literals and compares the prose, blocks and
// suggestion that come out. The small builders make expected blocks, and a coverage check runs
// beside parsing so that the scanned pieces account for the whole input, hidden parts included.
// Later tests take the stages one by one: stripping for display, the search for reserved markers,
// the filter on suggestions, title cleaning and the raw names of operations. The last one checks
// that very long answers are still read in full. No test depends on another; they share only
// constant text.
QString q(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// Pass false for complete when the body ended without its closing marker, as in a stream cut short
// or a body stopped by a file opener.
MemoryBlock write(const QString &title, const QString &text, bool complete = true)
{
    return MemoryBlock{title, text, complete, Op::write};
}

// A delete has no body, so its text is empty and it counts as complete as soon as its title is
// closed.
MemoryBlock remove(const QString &title)
{
    return MemoryBlock{title, QString(), true, Op::remove};
}

// The ranges of the pieces follow one another and cover the text.
void expectCovers(const QString &text, const QList<MemoryBlock::Piece> &pieces)
{
    // Holds the end of the previous piece. Each piece must start exactly there, which rules out
    // gaps and overlaps, and must not be empty. For an empty text with no pieces it stays 0 and
    // equals the size.
    qsizetype at = 0;
    for (const auto &piece : pieces) {
        EXPECT_EQ(piece.start, at) << qPrintable(text);
        EXPECT_LT(piece.start, piece.end) << qPrintable(text);
        at = piece.end;
    }
    EXPECT_EQ(at, text.size()) << qPrintable(text);
}

// The closing marker has a line feed after it that belongs to the block. Tests also cut this text
// by searching for words in it: cutting at "ries" leaves the title as "Groce", and cutting two
// units into "milk" leaves the body "mi".
const QString kGroceries = q(u"Here is your list.\n"
                             u"<<<ORUMEMORY Groceries>>>\nmilk\n<<<RUDUZEREDIZO>>>\n"
                             u"Anything else?");

TEST(MemoryMarkersParse, ReadsProseBlocksAndTheSuggestion)
{
    // Bodies lose one line break after the opener and one before the closing marker, where CR LF
    // counts as one break and a lone CR as text. So "\nline\n\n" becomes "line\n". A title must
    // close on its own line, otherwise everything from its opener on is hidden.
    const struct
    {
        const char *name;
        // File fences take precedence over memory markers: a marker between them stays as prose,
        // and a file opener met inside a body ends that block as incomplete. A memory opener
        // inside a body is plain body text, yet one inside a suggestion ends the suggestion.
        QString answer;
        // Holds prose, blocks and suggestion in that order. Prose is trimmed, and a line feed goes
        // in where removing a block would otherwise join two halves into a marker: "<<<ORU" and
        // "FILE" must not become "<<<ORUFILE". Where no marker would form, as between two
        // backticks, nothing is inserted. A blank first suggestion is not replaced by a later one,
        // and a suggestion is dropped when a block has the same title, ignoring letter case and
        // whether an accent is composed.
        MemoryBlock::Parsed expected;
    } cases[] = {
        {"a write between two lines", kGroceries,
         {q(u"Here is your list.\nAnything else?"), {write(q(u"Groceries"), q(u"milk"))}, std::nullopt}},
        {"cut inside the body", kGroceries.left(kGroceries.indexOf(u"milk") + 2),
         {q(u"Here is your list."), {write(q(u"Groceries"), q(u"mi"), false)}, std::nullopt}},
        {"cut inside the title", kGroceries.left(kGroceries.indexOf(u"ries")),
         {q(u"Here is your list."), {}, std::nullopt}},
        {"a held-back opener fragment", q(u"Sure thing. <<<ORUM"), {q(u"Sure thing."), {}, std::nullopt}},
        {"a held-back delete fragment", q(u"Done <<<ORUMEMORYDEL"), {q(u"Done"), {}, std::nullopt}},
        {"three angle brackets stay", q(u"Arrows <<<"), {q(u"Arrows <<<"), {}, std::nullopt}},
        {"a delete with words after it", q(u"<<<ORUMEMORYDELETE Old plan>>> is gone now.\nBye"),
         {q(u"is gone now.\nBye"), {remove(q(u"Old plan"))}, std::nullopt}},
        {"a block inside attached file text",
         q(u"<<<ORUFILE notes.txt>>>\n<<<ORUMEMORY X>>>\ny\n<<<RUDUZEREDIZO>>>\n<<<ORUENDFILE>>>"),
         {q(u"<<<ORUFILE notes.txt>>>\n<<<ORUMEMORY X>>>\ny\n<<<RUDUZEREDIZO>>>\n<<<ORUENDFILE>>>"), {}, std::nullopt}},
        {"a file opener inside a body",
         q(u"<<<ORUMEMORY A>>>\nbody<<<ORUFILE f>>>x<<<ORUENDFILE>>>\n<<<RUDUZEREDIZO>>>\n"),
         {q(u"<<<ORUFILE f>>>x<<<ORUENDFILE>>>\n<<<RUDUZEREDIZO>>>"), {write(q(u"A"), q(u"body"), false)},
          std::nullopt}},
        {"a body ending in CR LF loses the pair", q(u"<<<ORUMEMORY A>>>\r\nline\r\n<<<RUDUZEREDIZO>>>\r\nafter"),
         {q(u"after"), {write(q(u"A"), q(u"line"))}, std::nullopt}},
        {"a body ending in two newlines keeps one", q(u"<<<ORUMEMORY A>>>\nline\n\n<<<RUDUZEREDIZO>>>"),
         {QString(), {write(q(u"A"), q(u"line\n"))}, std::nullopt}},
        {"a lone carriage return is body text", q(u"<<<ORUMEMORY A>>>\rline\r<<<RUDUZEREDIZO>>>"),
         {QString(), {write(q(u"A"), q(u"\rline\r"))}, std::nullopt}},
        {"an opener without its space is prose", q(u"see <<<ORUMEMORYX>>> here"),
         {q(u"see <<<ORUMEMORYX>>> here"), {}, std::nullopt}},
        {"a title that cleans to nothing", q(u"<<<ORUMEMORY  ../ >>>\nbody\n<<<RUDUZEREDIZO>>>"),
         {QString(), {MemoryBlock{std::nullopt, q(u"body"), true, Op::write}}, std::nullopt}},
        {"a title is cleaned", q(u"<<<ORUMEMORY  ../Notes: today  >>>\nx\n<<<RUDUZEREDIZO>>>"),
         {QString(), {write(q(u"Notes today"), q(u"x"))}, std::nullopt}},
        {"adjacent blocks", q(u"<<<ORUMEMORY A>>>\na\n<<<RUDUZEREDIZO>>><<<ORUMEMORYDELETE B>>><<<ORUMEMORY C>>>c"),
         {QString(), {write(q(u"A"), q(u"a")), remove(q(u"B")), write(q(u"C"), q(u"c"), false)}, std::nullopt}},
        {"an opener inside a body is body text",
         q(u"<<<ORUMEMORY A>>>\nx <<<ORUMEMORY B>>>\ny\n<<<RUDUZEREDIZO>>>\nend"),
         {q(u"end"), {write(q(u"A"), q(u"x <<<ORUMEMORY B>>>\ny"))}, std::nullopt}},
        {"the title ends on its line", q(u"ok\n<<<ORUMEMORY A\n>>>\nbody\n<<<RUDUZEREDIZO>>>"),
         {q(u"ok"), {}, std::nullopt}},
        {"the title ends on its CR LF line", q(u"ok\n<<<ORUMEMORY A\r\n>>>\nbody"), {q(u"ok"), {}, std::nullopt}},
        {"a suggestion", q(u"Noted.\n<<<ORUSUGGEST Tea>>>\nGreen, no sugar\n<<<ORUENDSUGGEST>>>\n"),
         {q(u"Noted."), {}, MemorySuggestion{q(u"Tea"), q(u"Green, no sugar")}}},
        {"only the first suggestion counts",
         q(u"<<<ORUSUGGEST A>>>\n\n<<<ORUENDSUGGEST>>><<<ORUSUGGEST B>>>\nb\n<<<ORUENDSUGGEST>>>"),
         {QString(), {}, std::nullopt}},
        {"a suggestion naming a written note",
         q(u"<<<ORUMEMORY Caf\u00e9>>>\nx\n<<<RUDUZEREDIZO>>>\n<<<ORUSUGGEST CAFE\u0301>>>\ny\n<<<ORUENDSUGGEST>>>"),
         {QString(), {write(q(u"Caf\u00e9"), q(u"x"))}, std::nullopt}},
        {"an unclosed suggestion", q(u"a <<<ORUSUGGEST T>>>\ntext"), {q(u"a"), {}, std::nullopt}},
        {"a suggestion stops at a memory opener",
         q(u"<<<ORUSUGGEST T>>>\ns\n<<<ORUMEMORY W>>>\nw\n<<<RUDUZEREDIZO>>>\n<<<ORUENDSUGGEST>>>"),
         {q(u"<<<ORUENDSUGGEST>>>"), {write(q(u"W"), q(u"w"))}, std::nullopt}},
        {"a suggestion title stops at a fence", q(u"<<<ORUSUGGEST T<<<ORUFILE>>>f<<<ORUENDFILE>>> x>>>"),
         {q(u"<<<ORUFILE>>>f<<<ORUENDFILE>>> x>>>"), {}, std::nullopt}},
        {"taking a block out glues no marker", q(u"x <<<ORU<<<ORUMEMORYDELETE A>>>FILE y"),
         {q(u"x <<<ORU\nFILE y"), {remove(q(u"A"))}, std::nullopt}},
        // The format has no exemption for Markdown code: only attached file
        // text keeps its markers.
        {"a marker quoted in code is still a marker", q(u"Use `<<<ORUMEMORYDELETE T>>>` to forget"),
         {q(u"Use `` to forget"), {remove(q(u"T"))}, std::nullopt}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MemoryBlock::Parsed parsed = MemoryBlock::parse(c.answer);
        EXPECT_EQ(parsed.prose, c.expected.prose);
        EXPECT_EQ(parsed.blocks, c.expected.blocks);
        EXPECT_EQ(parsed.suggestion, c.expected.suggestion);
        // Every parse case is scanned too, so even answers with hidden or broken blocks must be
        // covered without a gap.
        expectCovers(c.answer, MemoryBlock::scanPieces(c.answer));
    }
}

TEST(MemoryMarkersScan, CutsTheAnswerIntoPiecesOfTheirKinds)
{
    // Four rules meet here: a closed delete, a closed suggestion, prose between them and an opener
    // whose title never ends. The line feed after the delete belongs to its piece, so the next
    // prose is "b" alone.
    const QString text = q(u"a<<<ORUMEMORYDELETE D>>>\nb<<<ORUSUGGEST S>>>\ns\n<<<ORUENDSUGGEST>>>c<<<ORUMEMORY T");
    const auto pieces = MemoryBlock::scanPieces(text);
    QList<Kind> kinds;
    QStringList texts;
    for (const auto &piece : pieces) {
        kinds << piece.kind;
        // The end of a piece is exclusive, so its length is the plain difference.
        texts << text.sliced(piece.start, piece.end - piece.start);
    }
    EXPECT_EQ(kinds, (QList<Kind>{Kind::prose, Kind::block, Kind::prose, Kind::suggestion, Kind::prose, Kind::hidden}));
    EXPECT_EQ(texts, (QStringList{q(u"a"), q(u"<<<ORUMEMORYDELETE D>>>\n"), q(u"b"),
                                  q(u"<<<ORUSUGGEST S>>>\ns\n<<<ORUENDSUGGEST>>>"), q(u"c"), q(u"<<<ORUMEMORY T")}));
    // Index 3 is the suggestion in the list of kinds above. The fatal check is needed because the
    // next line dereferences the optional.
    ASSERT_TRUE(pieces.at(3).proposal.has_value());
    // The scan already strips the line breaks around the body, giving "s", and marks the proposal
    // complete because its end marker was found.
    EXPECT_EQ(*pieces.at(3).proposal, (MemorySuggestion::Proposal{q(u"S"), q(u"s"), true}));
    EXPECT_TRUE(MemoryBlock::scanPieces(QString()).isEmpty());
}

// However the stream is cut, nothing of a block, not even the start of its
// opener, ever shows in the prose.
TEST(MemoryMarkersStreaming, NoPrefixOfAnAnswerShowsAnyPartOfItsBlocks)
{
    // The second answer uses CR LF throughout, so some cuts fall between the two characters of a
    // line break.
    const QString answers[] = {
        kGroceries,
        q(u"Before\r\n<<<ORUMEMORYDELETE Secret plan>>>\r\nAfter <<<ORUSUGGEST Hidden title>>>\r\nhidden body\r\n"
          u"<<<ORUENDSUGGEST>>>\r\nEnd"),
    };
    // The opener is listed from "<<<O" and not from "<<<", because three bare angle brackets are
    // ordinary prose until a letter of a marker follows, and a cut right after them may show them.
    const QStringList secrets = {q(u"Groceries"), q(u"milk"), q(u"Secret"), q(u"Hidden"), q(u"hidden body"),
                                 q(u"<<<O"), q(u"RUDUZ"), q(u">>>")};
    for (const QString &answer : answers) {
        // Runs up to and including the full size, so both the empty prefix and the finished answer
        // are tried.
        for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
            const QString prefix = answer.left(cut);
            const QString prose = MemoryBlock::parse(prefix).prose;
            for (const QString &secret : secrets)
                EXPECT_FALSE(prose.contains(secret)) << qPrintable(prefix) << " shows " << qPrintable(prose);
            expectCovers(prefix, MemoryBlock::scanPieces(prefix));
        }
    }
}

TEST(MemoryMarkersStripping, RemovesBlocksAndLeavesOtherTextAlone)
{
    const struct
    {
        const char *name;
        QString text;
        // Trimming happens only when an opener, or something that looks like one, is found: "
        // <<<ORUMEMORYX " loses its outer spaces, while "  spaced <<<out" keeps them. Prose pieces
        // are joined by a line feed of their own, so the groceries answer gets an empty line here
        // that parse does not give. In a run of six '<' the last three open the marker, and the
        // first three stay as text.
        QString expected;
    } cases[] = {
        {"no opener: byte for byte", q(u"  spaced <<<out\n\n"), q(u"  spaced <<<out\n\n")},
        {"empty", QString(), QString()},
        {"prose pieces joined by line feeds", kGroceries, q(u"Here is your list.\n\nAnything else?")},
        {"a fragment held back", q(u"Hello <<<ORUSUG"), q(u"Hello")},
        {"a fragment inside an open fence stays", q(u"<<<ORUFILE a>>>\ntext <<<ORUSUG"),
         q(u"<<<ORUFILE a>>>\ntext <<<ORUSUG")},
        {"only a hidden opener", q(u"<<<ORUMEMORY half"), QString()},
        {"an opener-like word", q(u" <<<ORUMEMORYX "), q(u"<<<ORUMEMORYX")},
        // The opener is looked for only where a '<' stands; units that merely
        // hold its byte are no '<', and a run of them before an opener hides
        // nothing.
        {"units holding the byte of '<': untouched", q(u" \u013C<<ORU \u3C00<<ORU \u3C3C "),
         q(u" \u013C<<ORU \u3C00<<ORU \u3C3C ")},
        {"an opener after a run of '<'", q(u"a <<<<<<ORUMEMORYDELETE X>>>\nb"), q(u"a <<<\nb")},
        {"an opener after units holding the byte", q(u"\u3C3C\u013C<<<ORUMEMORYDELETE X>>>\nb"),
         q(u"\u3C3C\u013C\nb")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoryBlock::strippingBlocks(c.text), c.expected);
    }
}

TEST(MemoryMarkersStripping, ChunksThatContinueAttachedFileTextKeepItsMarkers)
{
    const struct
    {
        const char *name;
        QString chunk;
        // True when the chunk starts within attached file text. Markers are then quoted words
        // until the end fence appears; after it, blocks are taken out as usual.
        bool insideFile;
        // An inside chunk is trimmed even without any marker, whereas an outside chunk with no
        // opener comes back unchanged.
        QString expected;
    } cases[] = {
        {"outside: as for a whole text", q(u"a <<<ORUMEMORYDELETE X>>>\n b"), false, q(u"a \n b")},
        {"outside without an opener: untouched", q(u" plain "), false, q(u" plain ")},
        {"inside: quoted markers stay", q(u" quoted <<<ORUMEMORYDELETE X>>> "), true,
         q(u"quoted <<<ORUMEMORYDELETE X>>>")},
        {"inside, then a block after the fence", q(u"end of file<<<ORUENDFILE>>> <<<ORUMEMORYDELETE X>>>\nnext"), true,
         q(u"end of file<<<ORUENDFILE>>> \nnext")},
        {"inside: plain text is trimmed", q(u"  tail  "), true, q(u"tail")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoryBlock::strippingBlocksInsideFile(c.chunk, c.insideFile), c.expected);
    }
}

TEST(MemoryMarkersReserved, FindsEachReservedStringAndNothingElse)
{
    // Walks the list itself, so a marker added to it is tested without a change here. The
    // shortened check holds only while no marker, less its last unit, contains another reserved
    // one.
    for (const QStringView marker : MemoryMarkers::kReservedMarkers) {
        EXPECT_TRUE(MemoryBlock::containsReservedMarker(q(u"text ") + marker.toString() + q(u" more")))
            << qPrintable(marker.toString());
        // One unit short of the string is not the string.
        EXPECT_FALSE(MemoryBlock::containsReservedMarker(q(u"x") + marker.chopped(1).toString()))
            << qPrintable(marker.toString());
    }
    // The write opener counts only with what follows its name, so the bare word is allowed. The
    // file opener is reserved without its closing brackets, as the later check on "<<<ORUFILE"
    // shows.
    EXPECT_FALSE(MemoryBlock::containsReservedMarker(u"<<<ORUMEMORY"));
    EXPECT_FALSE(MemoryBlock::containsReservedMarker(u""));
    // The search looks for the byte of '<' among the text's units: units
    // that merely hold that byte are no '<'.
    EXPECT_FALSE(MemoryBlock::containsReservedMarker(u"\u013C<<ORUFILE and \u3C00<<ORUFILE"));
    // Here three real '<' follow the look-alike unit, so a search that skips the look-alike must
    // still find the marker right after it.
    EXPECT_TRUE(MemoryBlock::containsReservedMarker(u"\u013C<<<ORUFILE"));
    EXPECT_TRUE(MemoryBlock::containsReservedMarker(u"<<<<<<<ORUENDFILE>>>"));
    EXPECT_TRUE(MemoryBlock::containsReservedMarker(u"<<<ORUFILE"));
    EXPECT_FALSE(MemoryBlock::containsReservedMarker(u"a < b << c <<< d <"));
}

TEST(MemoryMarkersSuggestion, KeepsOnlyAUsableProposal)
{
    using Proposal = MemorySuggestion::Proposal;
    // One unit over the limit. Cutting it back by one gives the longest text still accepted, so
    // the two cases pin the exact boundary.
    const QString longText(MemoryMarkers::kNoteTextLimit + 1, u'x');
    const struct
    {
        const char *name;
        std::optional<Proposal> proposal;
        // The blocks of the same answer. A write or delete with the same title, compared without
        // letter case, cancels the suggestion; a block whose title cleaned to nothing cancels
        // none.
        QList<MemoryBlock> blocks;
        // A bad title is refused here and not repaired: "../T", ".T" and " T " all give no
        // suggestion, although block titles of that sort are cleaned. The text is checked for
        // being blank but is kept with its outer spaces.
        std::optional<MemorySuggestion> expected;
    } cases[] = {
        {"usable, text kept untrimmed", Proposal{q(u"T"), q(u" t "), true}, {}, MemorySuggestion{q(u"T"), q(u" t ")}},
        {"none", std::nullopt, {}, std::nullopt},
        {"incomplete", Proposal{q(u"T"), q(u"t"), false}, {}, std::nullopt},
        {"untitled", Proposal{std::nullopt, q(u"t"), true}, {}, std::nullopt},
        {"blank", Proposal{q(u"T"), q(u" \n\t"), true}, {}, std::nullopt},
        {"too long", Proposal{q(u"T"), longText, true}, {}, std::nullopt},
        {"at the limit", Proposal{q(u"T"), longText.left(MemoryMarkers::kNoteTextLimit), true}, {},
         MemorySuggestion{q(u"T"), longText.left(MemoryMarkers::kNoteTextLimit)}},
        {"holds a marker", Proposal{q(u"T"), q(u"a <<<ORUENDFILE>>>"), true}, {}, std::nullopt},
        {"a title with a path", Proposal{q(u"../T"), q(u"t"), true}, {}, std::nullopt},
        {"a title with a leading dot", Proposal{q(u".T"), q(u"t"), true}, {}, std::nullopt},
        {"a title with outer spaces", Proposal{q(u" T "), q(u"t"), true}, {}, std::nullopt},
        {"a title too long for a file name", Proposal{QString(MemoryTitle::kLimit + 1, u'T'), q(u"t"), true}, {},
         std::nullopt},
        {"a delete names it", Proposal{q(u"Plan"), q(u"t"), true}, {remove(q(u"PLAN"))}, std::nullopt},
        {"an untitled block names nothing", Proposal{q(u"Plan"), q(u"t"), true},
         {MemoryBlock{std::nullopt, q(u"x"), false, Op::write}}, MemorySuggestion{q(u"Plan"), q(u"t")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemorySuggestion::fromProposal(c.proposal, c.blocks), c.expected);
    }
}

TEST(MemoryMarkersTitles, AreCleanedIntoFileSafeTitles)
{
    // The emoji takes units 79 and 80, counting from zero. A cut after 80 units would keep only
    // its first half, so the whole pair goes and 79 letters remain.
    const QString longTitle = QString(79, u'a') + q(u"\U0001F600b");
    const struct
    {
        const char *name;
        QString raw;
        // No value means that nothing was left after cleaning. The block is still reported, only
        // without a title.
        std::optional<QString> expected;
    } cases[] = {
        {"forbidden characters dropped", q(u"a/b\\c:d"), q(u"abcd")},
        {"control characters dropped", q(u"a\u0007b\tc\u007fd\u0085e"), q(u"abcde")},
        {"characters beyond the basic plane stay", q(u"Trip \U0001F3D6 notes"), q(u"Trip \U0001F3D6 notes")},
        {"leading dots and spaces", q(u" . .hidden"), q(u"hidden")},
        {"only dots", q(u"..."), std::nullopt},
        {"cut before a split pair", longTitle, QString(79, u'a')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Goes through a delete marker because it carries a title and needs neither body nor
        // closing marker.
        const auto parsed = MemoryBlock::parse(q(u"<<<ORUMEMORYDELETE ") + c.raw + q(u">>>"));
        ASSERT_EQ(parsed.blocks.size(), 1);
        EXPECT_EQ(parsed.blocks.at(0).title, c.expected);
    }
}

TEST(MemoryMarkersOp, RoundTripsItsRawText)
{
    for (const Op op : {Op::write, Op::remove})
        EXPECT_EQ(MemoryBlock::opFromRaw(MemoryBlock::toRaw(op)), op);
    // The round trip would pass with any two distinct words, so the word itself is pinned. Reading
    // it back is sensitive to letter case.
    EXPECT_EQ(MemoryBlock::toRaw(Op::remove), q(u"delete"));
    EXPECT_EQ(MemoryBlock::opFromRaw(u"Delete"), std::nullopt);
}

// Tens of thousands of blocks, fences and suggestions on one line: each
// search starts where the last piece ended, so this finishes at once; a
// scanner that searched from the start again would not.
TEST(MemoryMarkersLarge, ManyBlocksOnOneLineAreAllRead)
{
    constexpr int kRepeats = 20000;
    QString text;
    for (int i = 0; i < kRepeats; ++i)
        text += q(u"w <<<ORUMEMORYDELETE n>>><<<ORUFILE>>>f<<<ORUENDFILE>>><<<ORUSUGGEST s>>>b<<<ORUENDSUGGEST>>>");
    // Without the space after its name this is prose, so it hides nothing at the end of the text.
    text += q(u"<<<ORUMEMORYX");
    const auto parsed = MemoryBlock::parse(text);
    EXPECT_EQ(parsed.blocks.size(), kRepeats);
    // File fences and what they hold remain in the prose, while the deletes and suggestions around
    // them are gone.
    EXPECT_EQ(parsed.prose.count(u"<<<ORUFILE>>>f<<<ORUENDFILE>>>"), kRepeats);
    // All suggestions but the first are ignored, and the first is usable: title "s", text "b", and
    // no block of that title.
    ASSERT_TRUE(parsed.suggestion.has_value());
    EXPECT_EQ(MemoryBlock::strippingBlocks(text).count(u"w "), kRepeats);

    // An unfinished title on a very long line hides everything after it.
    const QString longLine = q(u"shown <<<ORUMEMORY ") + QString(2'000'000, u'x');
    EXPECT_EQ(MemoryBlock::parse(longLine).prose, q(u"shown"));
}

} // namespace

}  // namespace MemoryMarkersTests
