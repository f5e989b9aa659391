// Note titles: the check, the cleaning of free text, which files are notes,
// the title key and the scalar-safe clipping every limit uses.
#include "oru/Memory/Store/NoteTitles.h"

#include <gtest/gtest.h>

#include <optional>

namespace NoteTitlesTests {

namespace {

using Problem = MemoryTitle::Problem;

// `times` copies of `piece`.
QString repeated(const QString &piece, int times)
{
    // QString::repeated gives an empty string for a count below one, so a row built with 0 would
    // test the empty title.
    return piece.repeated(times);
}

// QString counts UTF-16 units, so this single scalar has size 2, the pair D83D DE00. The lone
// surrogates in the rows below are halves of this pair.
const QString kEmoji = QStringLiteral("\U0001F600");   // outside the BMP: 2 units
// After a base letter this is a scalar of its own, one more unit of length, until composition
// folds the two into one, as e plus this mark becomes U+00E9.
const QString kCombiningAcute = QStringLiteral("\u0301");
// Its Unicode category is Cf (format), not Cc (control), so a check for control characters does
// not catch it.
const QString kZeroWidthJoiner = QStringLiteral("\u200D");

// Pins the order of the checks as well as their results, because a title with several faults
// reports just one: trim, then empty, length, characters, leading period. 80 letters plus a slash
// are 81 units and report the length, while ".a/b" reports the slash and not its period.
TEST(NoteTitles, ProblemFindsTheFirstFaultOfTheTrimmedTitle)
{
    // Trimming affects the ends alone: a tab or line feed there disappears before the check, while
    // the same character between two letters is a forbidden one. The limit counts UTF-16 units, so
    // 81 units are too long whether they are letters or halves of emoji.
    const struct
    {
        const char *why;
        QString title;
        std::optional<Problem> expected;
    } cases[] = {
        {"only spaces", QStringLiteral("   "), Problem::empty},
        {"nothing", QString(), Problem::empty},
        {"line breaks and a no-break space are trimmed", QStringLiteral("\n\u00A0\u2028\t"), Problem::empty},
        {"spaces around are trimmed before the check", QStringLiteral("  Plan  "), std::nullopt},
        {"exactly at the limit", repeated(QStringLiteral("a"), 80), std::nullopt},
        {"one over the limit", repeated(QStringLiteral("a"), 81), Problem::tooLong},
        {"the limit counts after trimming", QStringLiteral("  ") + repeated(QStringLiteral("a"), 80) + QStringLiteral(" "), std::nullopt},
        {"40 emoji are 80 units", repeated(kEmoji, 40), std::nullopt},
        {"41 emoji are 82 units", repeated(kEmoji, 41), Problem::tooLong},
        {"slash", QStringLiteral("a/b"), Problem::forbiddenCharacter},
        {"backslash", QStringLiteral("a\\b"), Problem::forbiddenCharacter},
        {"colon", QStringLiteral("a:b"), Problem::forbiddenCharacter},
        {"angle brackets", QStringLiteral("a<b>"), Problem::forbiddenCharacter},
        {"a tab inside is a control character", QStringLiteral("a\tb"), Problem::forbiddenCharacter},
        {"a line feed inside", QStringLiteral("a\nb"), Problem::forbiddenCharacter},
        {"DEL is a control character", QStringLiteral("a\u007Fb"), Problem::forbiddenCharacter},
        {"a zero-width joiner is a format character", QStringLiteral("a") + kZeroWidthJoiner + QStringLiteral("b"), std::nullopt},
        {"private use is allowed", QStringLiteral("a\uE000"), std::nullopt},
        {"a lone surrogate cannot be a file name", QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b"), Problem::forbiddenCharacter},
        {"a lone low surrogate", QString(QChar(0xDE00)), Problem::forbiddenCharacter},
        {"leading period", QStringLiteral(".plan"), Problem::leadingDot},
        {"leading period after a space", QStringLiteral(" .plan"), Problem::leadingDot},
        {"final period is fine", QStringLiteral("plan."), std::nullopt},
        {"length before characters", repeated(QStringLiteral("a"), 80) + QStringLiteral("/"), Problem::tooLong},
        {"characters before the leading period", QStringLiteral(".a/b"), Problem::forbiddenCharacter},
    };
    // EXPECT lets the remaining rows run after a failure, and the row's reason says which one
    // failed.
    for (const auto &c : cases)
        EXPECT_EQ(MemoryTitle::problem(c.title), c.expected) << c.why;
}

// Compares the sentences word for word, so a changed limit or a changed set of forbidden
// characters has to be changed here too. Problem::taken has a sentence although no row above
// expects it: the check there is given a title alone and knows nothing of other notes.
TEST(NoteTitles, EachProblemHasItsSentence)
{
    const struct
    {
        Problem problem;
        QString sentence;
    } cases[] = {
        {Problem::empty, QStringLiteral("A title needs at least one character.")},
        {Problem::tooLong, QStringLiteral("A title can be at most 80 characters.")},
        {Problem::forbiddenCharacter, QStringLiteral("A title cannot contain / \\ : < or > characters.")},
        {Problem::leadingDot, QStringLiteral("A title cannot start with a period.")},
        {Problem::taken, QStringLiteral("Another note already has this title.")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MemoryTitle::message(c.problem), c.sentence);
}

// In the first row, dropping the slash and the colon leaves "  ..Notes today  ". The leading
// spaces and periods go next, then the trailing spaces, which gives "Notes today". Characters must
// go before the leading periods are looked at, since removing one can bring a period to the front.
TEST(NoteTitles, CleaningMakesAValidTitleOrNothing)
{
    // Two rows turn on the cut at 80 units. 79 letters and an emoji are 81 units, and a cut at 80
    // would split the pair, so the whole emoji goes and 79 remain. 79 letters, a space and a
    // letter are also 81, and the cut leaves the space last, so the end has to be trimmed again
    // after clipping.
    const struct
    {
        const char *why;
        QString text;
        std::optional<QString> expected;
    } cases[] = {
        {"forbidden dropped, then leading dots and spaces", QStringLiteral("  ../Notes: today  "), QStringLiteral("Notes today")},
        {"only periods", QStringLiteral("..."), std::nullopt},
        {"only forbidden characters", QStringLiteral("/:<>\\"), std::nullopt},
        {"nothing", QString(), std::nullopt},
        {"100 letters keep their first 80", repeated(QStringLiteral("b"), 100), repeated(QStringLiteral("b"), 80)},
        {"control characters are removed, not replaced", QStringLiteral("To\tdo\u0007 list"), QStringLiteral("Todo list")},
        {"clipping keeps an emoji whole", repeated(QStringLiteral("a"), 79) + kEmoji, repeated(QStringLiteral("a"), 79)},
        {"trailing space left by the clip is trimmed", repeated(QStringLiteral("a"), 79) + QStringLiteral(" b"), repeated(QStringLiteral("a"), 79)},
        {"a lone surrogate is dropped", QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b\U0001F600"), QStringLiteral("ab\U0001F600")},
        {"a line break inside is dropped", QStringLiteral("Line one\nline two"), QStringLiteral("Line oneline two")},
        {"an ordinary title is kept as written", QStringLiteral("Trip to Köln"), QStringLiteral("Trip to Köln")},
    };
    for (const auto &c : cases) {
        const std::optional<QString> cleaned = MemoryTitle::cleaned(c.text);
        // Compares optionals, so an empty string does not pass where nothing is expected.
        EXPECT_EQ(cleaned, c.expected) << c.why;
        // Rows without a title stop here, as dereferencing an empty optional is undefined.
        if (cleaned) {
            // Ties the two functions together: whatever one limits or forbids, the other must
            // remove. A new rule in the check without its counterpart in the cleaning fails here.
            EXPECT_EQ(MemoryTitle::problem(*cleaned), std::nullopt) << c.why << ": a cleaned title always passes";
        }
    }
}

// The name without its folder and extension must already be a valid title. Nothing is trimmed:
// "Plan .md" is refused although "Plan " would pass the check after trimming. Otherwise two files,
// "Plan.md" and "Plan .md", would give the same title.
TEST(NoteTitles, OnlyFilesNamedLikeAValidTitleAreNotes)
{
    // The extension matches in either case but only as the ASCII letters, so U+1E3F, an m with an
    // accent, does not count as m. The literal with \x7F is split in two because a hex escape
    // takes every hex digit that follows and would swallow the b.
    const struct
    {
        QString name;
        std::optional<QString> title;
    } cases[] = {
        {QStringLiteral("Plan.md"), QStringLiteral("Plan")},
        {QStringLiteral("Plan.MD"), QStringLiteral("Plan")},
        {QStringLiteral("plan.Md"), QStringLiteral("plan")},
        {QStringLiteral("a.b.md"), QStringLiteral("a.b")},
        {QStringLiteral("/some/folder/Plan.md"), QStringLiteral("Plan")},
        {QStringLiteral("Plan.txt"), std::nullopt},
        {QStringLiteral("Plan"), std::nullopt},
        {QStringLiteral(".Plan.md"), std::nullopt},
        {QStringLiteral(".md"), std::nullopt},
        {QStringLiteral("Plan .md"), std::nullopt},
        {QStringLiteral(" Plan.md"), std::nullopt},
        {QStringLiteral("Plan.md.icloud"), std::nullopt},
        {QStringLiteral("a:b.md"), std::nullopt},
        {repeated(QStringLiteral("a"), 81) + QStringLiteral(".md"), std::nullopt},
        {repeated(QStringLiteral("a"), 80) + QStringLiteral(".md"), repeated(QStringLiteral("a"), 80)},
        {QStringLiteral("Plan.mdx"), std::nullopt},
        {QStringLiteral("Plan.m"), std::nullopt},
        {QStringLiteral("Plan.\u1E3Fd"), std::nullopt},
        {QStringLiteral("Plan\u00A0.md"), std::nullopt},
        {QStringLiteral("\u2003Plan.md"), std::nullopt},
        {QStringLiteral("Plan\t.md"), std::nullopt},
        {QStringLiteral("a\x7F" "b.md"), std::nullopt},
        {QStringLiteral("a<b.md"), std::nullopt},
        {QStringLiteral("a\\b.md"), std::nullopt},
        {QStringLiteral("Z\u00FCrich 3.md"), QStringLiteral("Z\u00FCrich 3")},
        {QStringLiteral("a\u200Bb.md"), QStringLiteral("a\u200Bb")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MemoryTitle::fromFileName(c.name), c.title) << qPrintable(c.name);
}

TEST(NoteTitles, TheKeyMatchesTitlesAPersonReadsAsTheSame)
{
    const QString composed = QStringLiteral("Caf\u00E9");
    const QString decomposed = QStringLiteral("Cafe") + kCombiningAcute;
    // QString compares units without normalizing, so these differ: 4 units against 5. If they were
    // equal, the next line would prove nothing, hence ASSERT.
    ASSERT_NE(composed, decomposed);
    EXPECT_EQ(MemoryTitle::key(composed), MemoryTitle::key(decomposed));
    EXPECT_EQ(MemoryTitle::key(QStringLiteral("PLAN")), MemoryTitle::key(QStringLiteral("plan")));
    // The key does not trim, so a title must be trimmed before its key is compared with others.
    EXPECT_NE(MemoryTitle::key(QStringLiteral("plan")), MemoryTitle::key(QStringLiteral("plan ")));
    // Full lower-casing, not the locale's: the dotted capital I becomes two scalars.
    EXPECT_EQ(MemoryTitle::key(QStringLiteral("\u0130")), QStringLiteral("i\u0307"));
    // The key is composed: a decomposed upper-case letter ends as one scalar.
    EXPECT_EQ(MemoryTitle::key(QStringLiteral("E") + kCombiningAcute), QStringLiteral("\u00E9"));
    // Plain ASCII takes a shorter way to the same key.
    for (const QString &title : {QStringLiteral("Groceries 12"), QStringLiteral("plan"), QStringLiteral("A-Z [@`{~]"),
                                 QStringLiteral("MIXED case Title"), QString()}) {
        // The right side is the full rule: compose, then lower-case. The title with "[@`{~]" holds
        // the neighbours of A to Z and a to z in ASCII. A range check off by one would turn @ into
        // ` or [ into {, and the keys would differ.
        EXPECT_EQ(MemoryTitle::key(title), title.normalized(QString::NormalizationForm_C).toLower())
            << qPrintable(title);
    }
}

// The limit is in UTF-16 units, but the cut falls only between scalars, so the result can be
// shorter than the limit.
TEST(NoteTitles, ClippingKeepsWholeScalars)
{
    const QString loneHigh = QString(QChar(0xD83D));
    // In the last row the units are D83D, D83D, DE00. Two units would fit, but the second one
    // opens a pair, so only the first is kept. Combining marks get no such care, because each is a
    // scalar by itself.
    const struct
    {
        const char *why;
        QString text;
        qsizetype limit;
        QString expected;
    } cases[] = {
        {"an emoji that does not fit is left out", QStringLiteral("ab") + kEmoji, 3, QStringLiteral("ab")},
        {"an emoji that fits is kept", QStringLiteral("ab") + kEmoji, 4, QStringLiteral("ab") + kEmoji},
        {"a combining mark may be cut off", QStringLiteral("e") + kCombiningAcute, 1, QStringLiteral("e")},
        {"zero gives nothing", QStringLiteral("abc"), 0, QString()},
        {"a negative limit gives nothing", QStringLiteral("abc"), -5, QString()},
        {"a limit past the end gives the text", QStringLiteral("abc"), 10, QStringLiteral("abc")},
        {"a lone surrogate counts one unit", loneHigh + QStringLiteral("b"), 1, loneHigh},
        {"a lone surrogate before a pair", loneHigh + kEmoji, 2, loneHigh},
    };
    for (const auto &c : cases) {
        const QString clipped = prefixUTF16Units(c.text, c.limit);
        EXPECT_EQ(clipped, c.expected) << c.why;
        // A size is never negative, so a limit of -5 is checked as 0. The type is spelled out
        // because qsizetype and int do not deduce to one type.
        EXPECT_LE(clipped.size(), std::max<qsizetype>(c.limit, 0)) << c.why;
    }
}

} // namespace

}  // namespace NoteTitlesTests
