// Collision titles: the names given to a note whose title is taken, and the
// recognition of such names again.
#include "oru/Memory/Store/CollisionTitles.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace CollisionTitlesTests {

namespace {

// `times` copies of `piece`.
QString repeated(const QString &piece, int times)
{
    return piece.repeated(times);
}

// Taken sets hold keys, not titles. Titles that differ just in case become one entry, so a test
// may spell a taken title in whatever case it likes.
QSet<QString> keysOf(std::initializer_list<QString> titles)
{
    QSet<QString> keys;
    for (const QString &title : titles)
        keys.insert(MemoryTitle::key(title));
    return keys;
}

// Both suffixes carry their leading blank, so base + suffix is a finished title. The blank counts
// towards the length: " (imported)" is 11 units, the number the limit tests below take off the 80.
const QString kFromFolder = QStringLiteral(" (from folder)");
const QString kImported = QStringLiteral(" (imported)");

// The empty string passes because it holds no character that is not a digit. Code that needs a
// real number has to rule out the empty one itself, as "(imported )" in the next test requires.
// QChar::isDigit would accept the Arabic-Indic and full-width digits, so it cannot stand in for
// this check.
TEST(CollisionTitles, DigitsAreOnlyAsciiDigits)
{
    const struct
    {
        QString text;
        bool digits;
    } cases[] = {
        {QString(), true},
        {QStringLiteral("0123456789"), true},
        {QStringLiteral("12a"), false},
        {QStringLiteral("\u0663"), false}, // an Arabic-Indic digit
        {QStringLiteral("\uFF11"), false}, // a full-width digit
        {QStringLiteral("1 2"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isAllASCIIDigits(c.text), c.digits) << qPrintable(c.text);
}

// The copy number may follow the parenthesis or stand inside it: "Trip plan (from folder) 3" and
// "Trip plan (from folder 3)" both give "Trip plan". Numbers start at 2, because the first copy
// goes without one, so 1, 03 and an empty number mean the title is no copy at all.
TEST(CollisionTitles, BaseStripsTheSuffixAndItsCopyNumber)
{
    const QString base = QStringLiteral("Trip plan");
    const struct
    {
        const char *why;
        QString title;
        QString suffix;
        // Nothing means the title is not a copy with this suffix. An empty string means it is one,
        // but with no text before the suffix. Callers must keep the two apart.
        std::optional<QString> expected;
    } cases[] = {
        {"suffix", base + kFromFolder, kFromFolder, base},
        {"suffix and number", base + kFromFolder + QStringLiteral(" 3"), kFromFolder, base},
        {"number inside the parenthesis", base + QStringLiteral(" (from folder 3)"), kFromFolder, base},
        {"number 12", base + kImported + QStringLiteral(" 12"), kImported, base},
        {"the first copy has no number", base + kFromFolder + QStringLiteral(" 1"), kFromFolder, std::nullopt},
        {"no leading zero", base + kFromFolder + QStringLiteral(" 03"), kFromFolder, std::nullopt},
        {"no leading zero inside", base + QStringLiteral(" (from folder 03)"), kFromFolder, std::nullopt},
        {"1 inside is no copy number", base + QStringLiteral(" (from folder 1)"), kFromFolder, std::nullopt},
        {"a bare number is no variant", base + QStringLiteral(" 2"), kFromFolder, std::nullopt},
        {"another suffix", base + kImported, kFromFolder, std::nullopt},
        {"only the suffix gives an empty base", kImported, kImported, QString()},
        {"a title ending in ')' without a blank", QStringLiteral("x)"), kImported, std::nullopt},
        {"a non-digit number inside", base + QStringLiteral(" (imported x)"), kImported, std::nullopt},
        {"an empty number inside", base + QStringLiteral(" (imported )"), kImported, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(collisionBase(c.title, c.suffix), c.expected) << c.why;
}

// The title itself is tried first, then title + suffix, then the suffix with 2, 3 and so on. The
// search stops at the first free key, not after the highest number in use: with "plan", "plan
// (recovered)" and "plan (recovered) 3" taken, the answer is number 2. The result keeps the
// capitals of the title passed in, though the comparison ignores case.
TEST(CollisionTitles, UniqueTitleCountsUpUntilAKeyIsFree)
{
    const QString title = QStringLiteral("Plan");
    const QString recovered = kRecoveredSuffix;
    const struct
    {
        const char *why;
        QSet<QString> taken;
        QString expected;
    } cases[] = {
        {"free", keysOf({QStringLiteral("Other")}), title},
        {"own key taken", keysOf({QStringLiteral("plan")}), title + recovered},
        {"first candidate taken too", keysOf({QStringLiteral("PLAN"), QStringLiteral("plan (Recovered)")}),
         title + recovered + QStringLiteral(" 2")},
        {"a gap is used", keysOf({QStringLiteral("plan"), QStringLiteral("plan (recovered)"), QStringLiteral("plan (recovered) 3")}),
         title + recovered + QStringLiteral(" 2")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(uniqueCollisionTitle(title, recovered, c.taken), c.expected) << c.why;
}

// The limit covers stem, suffix and number together, so a longer number shortens the stem. With "
// (imported)" the stem may hold 80 - 11 = 69 units without a number, 67 with " 2" and 66 with "
// 12".
TEST(CollisionTitles, UniqueTitleStaysWithinTheLimit)
{
    // A free title is never touched, whatever its length.
    const QString longTitle = repeated(QStringLiteral("a"), 100);
    EXPECT_EQ(uniqueCollisionTitle(longTitle, kImported, {}), longTitle);

    // The cut stem loses the blanks it ends with before the suffix goes on.
    const QString spaced = repeated(QStringLiteral("a"), 68) + QStringLiteral("   ") + repeated(QStringLiteral("b"), 29);
    // The title has 68 + 3 + 29 = 100 units. A cut at 69 keeps the 68 letters and one blank; that
    // blank goes too, so the result is 68 + 11 = 79 units, one below the limit.
    const QString unique = uniqueCollisionTitle(spaced, kImported, keysOf({spaced}));
    EXPECT_EQ(unique, repeated(QStringLiteral("a"), 68) + kImported);
    EXPECT_LE(unique.size(), MemoryTitle::kLimit);

    // Numbers that grow by a digit still fit.
    QSet<QString> taken = keysOf({longTitle});
    // Round 1 gives the suffix without a number and round n gives number n, so the twelve rounds
    // cross from one digit to two at 10.
    for (int n = 1; n <= 12; ++n) {
        const QString next = uniqueCollisionTitle(longTitle, kImported, taken);
        EXPECT_LE(next.size(), MemoryTitle::kLimit) << n;
        EXPECT_FALSE(taken.contains(MemoryTitle::key(next))) << n;
        EXPECT_EQ(MemoryTitle::problem(next), std::nullopt) << n;
        // Without this the next round would get the same title again and the number would never
        // grow.
        taken.insert(MemoryTitle::key(next));
    }
    // The last title fills the limit exactly: 66 + 11 + 3 = 80.
    EXPECT_TRUE(taken.contains(MemoryTitle::key(repeated(QStringLiteral("a"), 66) + kImported + QStringLiteral(" 12"))));
}

TEST(CollisionTitles, UniqueTitleCutsAtScalarBoundaries)
{
    // QString counts UTF-16 units, and this emoji is a surrogate pair of 2. A plain cut at 69
    // would keep half a pair and leave a broken string.
    const QString emoji = QStringLiteral("\U0001F600");
    // 34 emoji are 68 units; the suffix needs 11 of the 80, so the stem holds
    // 69 units at most and the 35th emoji (70) does not fit.
    const QString title = repeated(emoji, 40);
    const QString unique = uniqueCollisionTitle(title, kImported, keysOf({title}));
    EXPECT_EQ(unique, repeated(emoji, 34) + kImported);
}

// Unlike uniqueCollisionTitle, which cuts for the number it is about to use, the stem is cut for
// the longest number at once: 80 - 12 - 1 - 19 = 48. It therefore depends on title and suffix
// alone, not on which copy is meant.
TEST(CollisionTitles, StemLeavesRoomForTheLongestNumberAndKeepsCharactersWhole)
{
    // " (recovered)" and a blank and 19 digits leave 48 units.
    EXPECT_EQ(collisionStem(repeated(QStringLiteral("x"), 60), kRecoveredSuffix), repeated(QStringLiteral("x"), 48));
    // Blanks go from both ends, even when nothing has to be cut.
    EXPECT_EQ(collisionStem(QStringLiteral("  short  "), kRecoveredSuffix), QStringLiteral("short"));

    // A thumbs-up with a skin-tone modifier is one character of 4 units: 47
    // letters leave 1 unit, so it goes whole.
    const QString thumbs = QStringLiteral("\U0001F44D\U0001F3FD");
    EXPECT_EQ(collisionStem(repeated(QStringLiteral("y"), 47) + thumbs, kRecoveredSuffix), repeated(QStringLiteral("y"), 47));
    // 44 + 4 = 48 fills the room exactly, so the whole character stays.
    EXPECT_EQ(collisionStem(repeated(QStringLiteral("y"), 44) + thumbs, kRecoveredSuffix),
              repeated(QStringLiteral("y"), 44) + thumbs);

    // The stem is composed, not lower-cased.
    EXPECT_EQ(collisionStem(QStringLiteral("Cafe\u0301"), kRecoveredSuffix), QStringLiteral("Caf\u00E9"));

    // A suffix longer than the limit still leaves one unit.
    EXPECT_EQ(collisionStem(QStringLiteral("abc"), repeated(QStringLiteral("s"), 100)), QStringLiteral("a"));
}

// The first argument is the possible copy, the second the title it may come from. An empty base
// never counts, even against an empty reference, or a title made of a suffix alone would match.
TEST(CollisionTitles, VariantsAreTheSameKeyOrASuffixedCopy)
{
    const QString base = QStringLiteral("Trip Plan");
    // The copy of this title is 69 letters and the suffix, so its base no longer equals the
    // 100-letter reference and must still be recognised. A 50-letter title would fit uncut with
    // the suffix (61 units), so the 69-letter copy cannot be its own.
    const QString longReference = repeated(QStringLiteral("r"), 100);
    const struct
    {
        const char *why;
        QString title;
        QString reference;
        bool variant;
    } cases[] = {
        {"same key", QStringLiteral("TRIP PLAN"), base, true},
        {"imported copy number 2 of the lower-cased title", base + kImported + QStringLiteral(" 2"), base.toLower(), true},
        {"from O.ru", base + QStringLiteral(" (from O.ru)"), base, true},
        {"from folder with the number inside", base + QStringLiteral(" (from folder 4)"), base, true},
        {"a bare number", base + QStringLiteral(" 2"), base, false},
        {"recovered is not a copy suffix", base + kRecoveredSuffix, base, false},
        {"another base", QStringLiteral("Other") + kImported, base, false},
        {"only a suffix", kImported, QString(), false},
        {"a copy of a long title cut to fit",
         uniqueCollisionTitle(longReference, kImported, keysOf({longReference})), longReference, true},
        {"the cut copy is no variant of the shorter stem alone",
         uniqueCollisionTitle(longReference, kImported, keysOf({longReference})), repeated(QStringLiteral("r"), 50), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isCollisionVariant(c.title, c.reference), c.variant) << c.why;
}

TEST(CollisionTitles, KeysOfAllEntriesAndTheEntriesNotExcluded)
{
    // The type is local to the test, so titleKeysAndNewEntries has to work on a list of an entry
    // type it does not know.
    struct Entry
    {
        QString title;
        QUrl url;
    };
    const QList<Entry> entries = {
        {QStringLiteral("Plan"), QUrl::fromLocalFile(QStringLiteral("/n/Plan.md"))},
        {QStringLiteral("Caf\u00E9"), QUrl::fromLocalFile(QStringLiteral("/n/Caf\u00E9.md"))},
        {QStringLiteral("Zebra"), QUrl::fromLocalFile(QStringLiteral("/n/Zebra.md"))},
    };
    const QSet<QUrl> excluded = {QUrl::fromLocalFile(QStringLiteral("/n/Caf\u00E9.md"))};
    const auto [keys, fresh] = titleKeysAndNewEntries(entries, excluded);
    // The excluded note's key is in the set as well: exclusion narrows the list of new entries,
    // while its title still counts as taken. The expected titles differ in case and in how the
    // accent is encoded, and the keys even out both.
    EXPECT_EQ(keys, keysOf({QStringLiteral("PLAN"), QStringLiteral("Cafe\u0301"), QStringLiteral("zebra")}));
    // Stops the test here if the size is wrong, since at(1) on a shorter list would be out of
    // range. The entries keep their order.
    ASSERT_EQ(fresh.size(), 2);
    EXPECT_EQ(fresh.at(0).title, QStringLiteral("Plan"));
    EXPECT_EQ(fresh.at(1).title, QStringLiteral("Zebra"));
}

} // namespace

}  // namespace CollisionTitlesTests
