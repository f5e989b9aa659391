// Local text search: the tokenizer, the score of a titled text, the order of
// the notes for a request and the choice of those that fit its budget.
#include "oru/Memory/Store/MemorySearch.h"

#include "oru/Memory/Store/MemoryMarkers.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <optional>

namespace MemorySearchTests {

namespace {

using MemorySearch::Document;
using MemorySearch::Hit;

// Same visible word, two encodings: this one is five UTF-16 units, a plain e followed by U+0301,
// while the next is four with U+00E9. QString's == compares units, so the two differ unless the
// code under test normalizes them. Tests below use the pair both where they must match, as note
// titles, and where they must not, as search words.
const QString kDecomposedCafe = QStringLiteral("cafe\u0301");
const QString kComposedCafe = QStringLiteral("caf\u00E9");
// Two Hangul syllables, as conjoining jamo and precomposed: canonically equal.
const QString kJamoGaga = QStringLiteral("\u1100\u1161\u1100\u1161");
// Each syllable U+AC00 is the composition of U+1100 and U+1161, so two units here stand against
// four above. Unlike the combining accent, jamo are letters and do not end a word, which is why
// this pair can match in a search while the cafe pair cannot.
const QString kSyllableGaga = QStringLiteral("\uAC00\uAC00");

// The argument is a day of March 2026, so it has to lie in 1 to 31 to give a valid date. Fixing
// noon UTC keeps the result independent of the machine's time zone, and two calls with the same
// day compare equal, which the tie tests rely on.
QDateTime day(int d)
{
    return QDateTime(QDate(2026, 3, d), QTime(12, 0), QTimeZone::utc());
}

// With the defaults, notes share one date and a one-unit text, so a test that cares about age,
// size or text has to pass them. Setting sameName means spelling out the text and day as well.
MemoryNote note(const QString &title, const QString &text = QStringLiteral("x"), int modifiedDay = 1,
                bool sameName = false)
{
    MemoryNote n;
    n.title = title;
    n.text = text;
    n.modified = day(modifiedDay);
    n.sameName = sameName;
    return n;
}

// A note whose text is `size` UTF-16 units long.
MemoryNote sized(const QString &title, qsizetype size)
{
    // Only the text is sized. The title is left out of the count, as the budget sums in the pick
    // and fit tests look at text alone.
    return note(title, QString(size, QLatin1Char('x')));
}

// Keeps order and duplicates, so comparing the result checks both the ranking and whether a second
// copy of a note was dropped.
QStringList titlesOf(const QList<MemoryNote> &notes)
{
    QStringList titles;
    for (const MemoryNote &n : notes)
        titles.append(n.title);
    return titles;
}

QStringList titlesOf(const QList<Hit> &hits)
{
    QStringList titles;
    for (const Hit &h : hits)
        titles.append(h.title);
    return titles;
}

// Joining into one UTF-8 string makes a failed comparison print readably. An empty list and a list
// holding one empty string both give an empty result, and a title containing the bar would blur
// the borders, so test data avoids both.
std::string show(const QStringList &list)
{
    return list.join(QLatin1Char('|')).toStdString();
}

// How much a query term occurring `count` times adds, from the rule itself.
double termWeight(int count, bool inTitle)
{
    // The count must be at least 1, since the logarithm of 0 is minus infinity. One occurrence
    // gives 1 in the body or 3 with the title bonus; two in the body give ln 2 + 1, about 1.693;
    // three with the bonus give about 6.296.
    return (std::log(static_cast<double>(count)) + 1.0) * (inTitle ? 3.0 : 1.0);
}

// Covers the tokenizer that terms, keys and scores build on. Lower-casing comes before cutting:
// that is how U+0130 yields a combining dot that then splits the word, and how the sigma at the
// end of a word takes its final form.
TEST(MemorySearchWords, CutsLowerCasedRunsOfLettersAndNumbers)
{
    const struct
    {
        const char *why;
        QString text;
        // Words in text order with repeats kept, because the score depends on how often a word
        // occurs.
        QStringList expected;
    } cases[] = {
        {"apostrophe, hyphen and decimal point end words",
         QStringLiteral("Don't-stop 2.5x"),
         {QStringLiteral("don"), QStringLiteral("t"), QStringLiteral("stop"), QStringLiteral("2"), QStringLiteral("5x")}},
        {"nothing", QString(), {}},
        {"only punctuation and spaces", QStringLiteral(" ...!? \n"), {}},
        {"repeats are kept in order",
         QStringLiteral("Rent, rent; RENT"),
         {QStringLiteral("rent"), QStringLiteral("rent"), QStringLiteral("rent")}},
        {"a combining mark ends a word", kDecomposedCafe, {QStringLiteral("cafe")}},
        {"a precomposed letter is a letter", kComposedCafe, {kComposedCafe}},
        {"dotted capital I lower-cases to i and a combining dot, which ends the word",
         QStringLiteral("\u0130stanbul"),
         {QStringLiteral("i"), QStringLiteral("stanbul")}},
        {"a capital sigma ending a word becomes a final sigma",
         QStringLiteral("\u039F\u0394\u039F\u03A3 \u03A3\u039F"),
         {QStringLiteral("\u03BF\u03B4\u03BF\u03C2"), QStringLiteral("\u03C3\u03BF")}},
        {"letter numbers and other numbers are word scalars",
         QStringLiteral("\u216B\u00BD-\u0663"),
         {QStringLiteral("\u217B\u00BD"), QStringLiteral("\u0663")}},
        {"a letter outside the basic plane stays whole",
         QStringLiteral("\U0001D400bc"),
         {QStringLiteral("\U0001D400bc")}},
        {"an emoji ends a word", QStringLiteral("a\U0001F600b"), {QStringLiteral("a"), QStringLiteral("b")}},
        {"a lone surrogate ends a word", QStringLiteral("ab") + QChar(0xD800) + QStringLiteral("cd"), {QStringLiteral("ab"), QStringLiteral("cd")}},
        {"conjoining jamo come out composed", kJamoGaga, {kSyllableGaga}},
        {"modifier and other letters join", QStringLiteral("\u02B0\u4E2D\u6587"), {QStringLiteral("\u02B0\u4E2D\u6587")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(MemorySearch::words(c.text)), show(c.expected)) << c.why;
}

TEST(MemorySearchWords, StopWordsAreTheFixedLowerCaseList)
{
    const QSet<QString> &stop = MemorySearch::stopWords();
    // The size is pinned, so adding or removing a stop word has to be matched here.
    EXPECT_EQ(stop.size(), 45);
    // Each entry must come back from the tokenizer unchanged and in one piece. An entry such as
    // "don't" would be cut into "don" and "t", so it could never equal a word taken from a
    // question.
    for (const QString &word : stop)
        EXPECT_EQ(MemorySearch::words(word), QStringList{word}) << word.toStdString() << " is not one lower-case word";
    for (const char *word : {"the", "oru", "i", "your", "which"})
        EXPECT_TRUE(stop.contains(QString::fromLatin1(word))) << word;
    // The pieces "o" and "ru" are checked because "oru" has to be in the list whole, not as
    // fragments.
    for (const char *word : {"not", "rent", "o", "ru"})
        EXPECT_FALSE(stop.contains(QString::fromLatin1(word))) << word;
    // One set for the life of the process.
    EXPECT_EQ(&stop, &MemorySearch::stopWords());
}

// Terms are the single words worth counting; keys are those terms plus neighbouring words joined
// without a space. In the first row the seven words give 6 pairs, 5 triples and 4 runs of four,
// and with the 2 terms that makes 17 keys. The five-word run "thecatisona" is absent, so joining
// stops at four words.
TEST(MemorySearchWords, TermsAndKeysOfAQuestion)
{
    const struct
    {
        const char *why;
        QString question;
        QSet<QString> terms;
        QSet<QString> keys;
    } cases[] = {
        {"stop words and one-scalar words are no terms but still join into keys",
         QStringLiteral("The cat is on a mat x"),
         {QStringLiteral("cat"), QStringLiteral("mat")},
         {QStringLiteral("cat"), QStringLiteral("mat"), QStringLiteral("thecat"), QStringLiteral("catis"),
          QStringLiteral("ison"), QStringLiteral("ona"), QStringLiteral("amat"), QStringLiteral("matx"),
          QStringLiteral("thecatis"), QStringLiteral("catison"), QStringLiteral("isona"), QStringLiteral("onamat"),
          QStringLiteral("amatx"), QStringLiteral("thecatison"), QStringLiteral("catisona"),
          QStringLiteral("isonamat"), QStringLiteral("onamatx")}},
        {"a hyphenated word joins into a key",
         QStringLiteral("to-do list"),
         {QStringLiteral("list")},
         {QStringLiteral("list"), QStringLiteral("todo"), QStringLiteral("dolist"), QStringLiteral("todolist")}},
        {"a joined run shorter than 3 scalars is no key", QStringLiteral("a b"), {}, {}},
        {"a term repeated counts once",
         QStringLiteral("rent rent"),
         {QStringLiteral("rent")},
         {QStringLiteral("rent"), QStringLiteral("rentrent")}},
        {"no words", QStringLiteral("?!"), {}, {}},
    };
    for (const auto &c : cases) {
        // Sets are compared, so neither order nor repetition in the question matters here.
        EXPECT_EQ(MemorySearch::terms(c.question), c.terms) << c.why;
        EXPECT_EQ(MemorySearch::keys(c.question), c.keys) << c.why;
    }
}

// Two sources add up to a score: terms, weighted by count and place, and a flat 6 when a joined
// form of the title matches the question. The question "the" earns that 6 although the key test
// above shows keys() leaving a lone stop word out, so search accepts more forms than keys()
// returns.
TEST(MemorySearchScore, ScoresTitleAndBodyMatches)
{
    // "rent" occurs once in the title and twice in the body, and the title weight then applies to
    // the whole count: (ln 3 + 1) * 3, not 3 plus a separate body score. The row for "flat rent"
    // adds 3 for "flat" and 6 for the joined title, about 15.296 in all.
    const double rentTwiceInBodyOnceInTitle = termWeight(3, true);
    const struct
    {
        const char *why;
        QString question;
        // Filled by position as title, text and modification date.
        Document document;
        // Empty means the document must not be hit. The two flags after the score are named, then
        // strong; swapping them still compiles. In these rows a title match sets both, while a hit
        // in the body alone is strong only with two distinct terms, however often one term
        // repeats.
        std::optional<Hit> expected;
    } cases[] = {
        {"a stop word names a note titled by it through its title form",
         QStringLiteral("the"),
         {QStringLiteral("The"), QStringLiteral("whatever"), day(1)},
         Hit{QStringLiteral("The"), 6.0, true, true}},
        {"a hyphenated question meets the joined title",
         QStringLiteral("to-do"),
         {QStringLiteral("To do"), QString(), day(1)},
         Hit{QStringLiteral("To do"), 6.0, true, true}},
        {"a joined question meets the joined title",
         QStringLiteral("todo"),
         {QStringLiteral("To do"), QString(), day(1)},
         Hit{QStringLiteral("To do"), 6.0, true, true}},
        {"a term counts over title and body together, weighted for the title",
         QStringLiteral("rent due"),
         {QStringLiteral("Flat rent"), QStringLiteral("The rent. More rent."), day(1)},
         Hit{QStringLiteral("Flat rent"), rentTwiceInBodyOnceInTitle, true, true}},
        {"the joined title adds 6 on top of its terms",
         QStringLiteral("flat rent"),
         {QStringLiteral("Flat rent"), QStringLiteral("The rent. More rent."), day(1)},
         Hit{QStringLiteral("Flat rent"), termWeight(1, true) + rentTwiceInBodyOnceInTitle + 6.0, true, true}},
        {"one term once in the body only adds 1 and is weak",
         QStringLiteral("dentist"),
         {QStringLiteral("Health"), QStringLiteral("Call the dentist"), day(1)},
         Hit{QStringLiteral("Health"), 1.0, false, false}},
        {"two distinct terms in the body make a strong hit",
         QStringLiteral("dentist monday"),
         {QStringLiteral("Health"), QStringLiteral("Dentist on Monday"), day(1)},
         Hit{QStringLiteral("Health"), 2.0, false, true}},
        {"one term twice in the body is still weak",
         QStringLiteral("dentist dentist"),
         {QStringLiteral("Health"), QStringLiteral("dentist dentist"), day(1)},
         Hit{QStringLiteral("Health"), termWeight(2, false), false, false}},
        {"a two-letter title is named through its word only",
         QStringLiteral("go"),
         {QStringLiteral("Go"), QString(), day(1)},
         Hit{QStringLiteral("Go"), 3.0, true, true}},
        {"a one-letter title cannot be hit by its letter",
         QStringLiteral("a"),
         {QStringLiteral("A"), QStringLiteral("a a a"), day(1)},
         std::nullopt},
        {"no shared word",
         QStringLiteral("holiday plans"),
         {QStringLiteral("Flat rent"), QStringLiteral("due monthly"), day(1)},
         std::nullopt},
        {"an empty question hits nothing",
         QString(),
         {QStringLiteral("The"), QStringLiteral("the"), day(1)},
         std::nullopt},
        {"canonically equal words match",
         kSyllableGaga,
         {kJamoGaga, QString(), day(1)},
         Hit{kJamoGaga, 3.0, true, true}},
        {"a decomposed title is not the composed word",
         kComposedCafe,
         {kDecomposedCafe, QString(), day(1)},
         std::nullopt},
    };
    for (const auto &c : cases) {
        // A list of one document isolates the score from the ordering, which has its own test
        // below.
        const QList<Hit> found = MemorySearch::search(c.question, {c.document});
        if (!c.expected) {
            EXPECT_TRUE(found.isEmpty()) << c.why;
            // Skips the field checks, since first() must not be called on an empty list.
            continue;
        }
        // The fatal form of the check ends the whole test on a mismatch, which protects first() on
        // the next line.
        ASSERT_EQ(found.size(), 1) << c.why;
        const Hit &hit = found.first();
        // The hit carries the document's own spelling of the title, so the jamo title comes back
        // as jamo even though it matched composed syllables.
        EXPECT_EQ(hit.title, c.expected->title) << c.why;
        // Scores are sums of logarithms, so they are compared within a tolerance rather than bit
        // for bit.
        EXPECT_NEAR(hit.score, c.expected->score, 1e-9) << c.why;
        EXPECT_EQ(hit.named, c.expected->named) << c.why;
        EXPECT_EQ(hit.strong, c.expected->strong) << c.why;
    }
}

TEST(MemorySearchScore, RentExampleScoresToFourPlaces)
{
    const QList<Hit> found = MemorySearch::search(
        QStringLiteral("rent due"), {{QStringLiteral("Flat rent"), QStringLiteral("rent and rent"), day(1)}});
    ASSERT_EQ(found.size(), 1);
    // A literal figure guards against termWeight and the code sharing the same mistake. "rent"
    // occurs three times, once in the title, so (1.0986 + 1) * 3 = 6.2958. "due" is absent and
    // adds nothing, and no joined title bonus applies because "Flat rent" joins to "flatrent".
    EXPECT_NEAR(found.first().score, 6.2958, 0.00005);
}

// Calls the scorer directly with prepared sets, the way a caller with its own terms and keys
// would.
TEST(MemorySearchScore, ScoreTakesTheCallersTermsAndKeys)
{
    const Document document{QStringLiteral("To do list"), QStringLiteral("milk eggs"), day(1)};
    // Recall's keys hold runs of two or more words only: 'todo' names the list.
    const auto viaKeys = MemorySearch::score(document, MemorySearch::terms(u"to do"), MemorySearch::keys(u"to do"));
    // Must be fatal, because the next line dereferences the optional.
    ASSERT_TRUE(viaKeys);
    EXPECT_EQ(*viaKeys, (Hit{QStringLiteral("To do list"), 6.0, true, true}));
    // Terms handed in decomposed still meet the composed words.
    const Document jamo{QStringLiteral("Shop"), kSyllableGaga + QStringLiteral(" milk"), day(1)};
    // With no keys, the score can come only from the two terms, 1 each for one occurrence in the
    // body. That makes 2, strong because the terms are distinct, and not named.
    const auto viaJamo = MemorySearch::score(jamo, {kJamoGaga, QStringLiteral("milk")}, {});
    ASSERT_TRUE(viaJamo);
    EXPECT_EQ(*viaJamo, (Hit{QStringLiteral("Shop"), 2.0, false, true}));
    // With nothing to look for, the result is empty rather than a hit with score 0.
    EXPECT_FALSE(MemorySearch::score(document, {}, {}));
}

// Scores for "rent" are 9 for Rent, about 1.693 for Double and 1 for New, Twin and Old. New and
// Twin beat Old by date, and being equal in both score and date they keep their input order.
TEST(MemorySearchHits, BestFirstThenNewestThenInputOrder)
{
    const QList<Document> documents = {
        {QStringLiteral("Old"), QStringLiteral("rent"), day(1)},         // 1
        {QStringLiteral("Miss"), QStringLiteral("nothing here"), day(9)}, // no hit
        {QStringLiteral("New"), QStringLiteral("rent"), day(5)},         // 1, newer
        {QStringLiteral("Rent"), QString(), day(1)},                     // 3 + 6
        {QStringLiteral("Twin"), QStringLiteral("rent"), day(5)},        // 1, same date as New
        {QStringLiteral("Double"), QStringLiteral("rent rent"), day(1)}, // ln 2 + 1
    };
    const auto found = MemorySearch::hits(QStringLiteral("rent"), documents);
    QList<qsizetype> positions;
    // The position is an index into the input list, so a caller can get back to the source
    // document without searching by title. The check inside the loop ties the two together.
    for (const auto &[position, hit] : found) {
        positions.append(position);
        EXPECT_EQ(hit.title, documents.at(position).title);
    }
    // Index 1, the document without the word, is missing rather than last.
    EXPECT_EQ(positions, (QList<qsizetype>{3, 5, 2, 4, 0}));
    // search must give the same order as hits, only without the positions.
    EXPECT_EQ(titlesOf(MemorySearch::search(QStringLiteral("rent"), documents)),
              (QStringList{QStringLiteral("Rent"), QStringLiteral("Double"), QStringLiteral("New"),
                           QStringLiteral("Twin"), QStringLiteral("Old")}));
}

// Result order follows the hits, not the notes. Of five hits, "Gone" has no note and the second
// "A" is already used, which leaves three.
TEST(MemorySearchNotes, NotesForHitsUsesEachTitleOnceAndTheFirstNote)
{
    const QList<MemoryNote> notes = {note(QStringLiteral("A"), QStringLiteral("first A")),
                                     note(QStringLiteral("B")),
                                     note(QStringLiteral("A"), QStringLiteral("second A")),
                                     note(kComposedCafe)};
    const QList<Hit> hits = {{QStringLiteral("B"), 3, true, true},
                             {QStringLiteral("Gone"), 2, false, false},
                             {QStringLiteral("A"), 1, false, false},
                             {QStringLiteral("A"), 1, false, false},
                             {kDecomposedCafe, 1, false, false}};
    const QList<MemoryNote> found = MemorySearch::notesForHits(hits, notes);
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found.at(0), notes.at(1));
    // Compared as whole notes, since two share the title "A" and only the text tells them apart.
    EXPECT_EQ(found.at(1), notes.at(0));
    EXPECT_EQ(found.at(2), notes.at(3)) << "canonically equal titles name the same note";
}

// The lookup picks its match first, exact before folded and earliest within each, and only then
// checks sameName. A flagged match therefore ends the search with nothing: in the row for "Plan"
// the flagged exact note at index 1 is refused without falling back to the folded one at index 0.
TEST(MemorySearchNotes, IndexOfNotePrefersExactThenFoldedAndRefusesSameName)
{
    const struct
    {
        const char *why;
        QString title;
        QList<MemoryNote> notes;
        // An index into the row's notes, empty when no note may be offered.
        std::optional<qsizetype> expected;
    } cases[] = {
        {"folded match when no exact one",
         QStringLiteral("Shopping List"),
         {note(QStringLiteral("Other")), note(QStringLiteral("shopping list"))},
         1},
        {"exact match wins over an earlier folded one",
         QStringLiteral("Shopping List"),
         {note(QStringLiteral("shopping list")), note(QStringLiteral("Shopping List"))},
         1},
        {"the first of equal matches",
         QStringLiteral("plan"),
         {note(QStringLiteral("Plan")), note(QStringLiteral("PLAN"))},
         0},
        {"canonically equal is exact", kDecomposedCafe, {note(QStringLiteral("Caf\u00E9")), note(kComposedCafe)}, 1},
        {"a same-name note is never offered, even when another folds equal",
         QStringLiteral("Plan"),
         {note(QStringLiteral("plan")), note(QStringLiteral("Plan"), QStringLiteral("x"), 1, true)},
         std::nullopt},
        {"a folded same-name match is refused too",
         QStringLiteral("PLAN"),
         {note(QStringLiteral("plan"), QStringLiteral("x"), 1, true), note(QStringLiteral("Plan"))},
         std::nullopt},
        {"no match", QStringLiteral("Nope"), {note(QStringLiteral("Plan"))}, std::nullopt},
        {"no notes", QStringLiteral("Plan"), {}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MemorySearch::indexOfNote(c.title, c.notes), c.expected) << c.why;
}

// The focused note is moved to the front and the other notes keep their order. Only further copies
// of the focused title are removed: focusing "c" still leaves both notes titled B.
TEST(MemorySearchNotes, FocusFirstLeadsWithTheFoundNote)
{
    const QList<MemoryNote> notes = {note(QStringLiteral("A")), note(QStringLiteral("B"), QStringLiteral("b1")),
                                     note(QStringLiteral("C")), note(QStringLiteral("B"), QStringLiteral("b2"))};
    const struct
    {
        const char *why;
        std::optional<QString> focused;
        // Chooses whether the second list is passed as the place to look the title up. Without it
        // a null pointer is passed and the notes themselves are searched.
        bool lookElsewhere;
        QStringList expectedTitles;
        // The found note's own spelling, so asking for "c" returns "C". Empty when there is no
        // focus or the title is unknown, and then the list stays as it was.
        std::optional<QString> expectedTitle;
    } cases[] = {
        {"no focus", std::nullopt, false, {"A", "B", "C", "B"}, std::nullopt},
        {"unknown title", QStringLiteral("Z"), false, {"A", "B", "C", "B"}, std::nullopt},
        {"found: leads, and its other copies go", QStringLiteral("B"), false, {"B", "A", "C"}, QStringLiteral("B")},
        {"found by folding: the note's own title comes back", QStringLiteral("c"), false, {"C", "A", "B", "B"},
         QStringLiteral("C")},
        {"looked up in the other list, led even though absent here", QStringLiteral("Elsewhere"), true,
         {"Elsewhere", "A", "B", "C", "B"}, QStringLiteral("Elsewhere")},
    };
    const QList<MemoryNote> other = {note(QStringLiteral("Elsewhere"))};
    for (const auto &c : cases) {
        const auto result = MemorySearch::focusFirst(c.focused, notes, c.lookElsewhere ? &other : nullptr);
        EXPECT_EQ(show(titlesOf(result.notes)), show(c.expectedTitles)) << c.why;
        EXPECT_EQ(result.title, c.expectedTitle) << c.why;
    }
    // The note kept is the first of its title, with its own text.
    const auto result = MemorySearch::focusFirst(QStringLiteral("B"), notes);
    // The titles checked above cannot tell the two copies of B apart, so the text is checked here.
    EXPECT_EQ(result.notes.first().text, QStringLiteral("b1"));
}

// Notes for the request-order tests: dates decide the order of the rest.
QList<MemoryNote> requestNotes()
{
    // Dates run against relevance on purpose: Flat rent, the best hit for "rent due", is the
    // oldest, and Car the next oldest. A result sorted by date alone would put them last. Trips
    // and Birthdays share day 5 to exercise the tie.
    return {
        note(QStringLiteral("Groceries"), QStringLiteral("milk eggs"), 3),
        note(QStringLiteral("Flat rent"), QStringLiteral("rent due on the first"), 1),
        note(QStringLiteral("Trips"), QStringLiteral("rent a car in Rome"), 5),
        note(QStringLiteral("Car"), QStringLiteral("rent and insurance due"), 2),
        note(QStringLiteral("Birthdays"), QStringLiteral("mum in May"), 5),
        note(QStringLiteral("Health"), QStringLiteral("dentist"), 4),
    };
}

// This order drops nothing: all six notes appear in each row. For "rent due" Flat rent scores
// about 6.08, Car 2 and Trips 1, followed by the misses by date. A focused note is then pulled to
// the front, and the title "car" finds Car by folding.
TEST(MemorySearchRequest, OrderedPutsHitsFirstThenNewestAndTheFocusedNoteLeads)
{
    const struct
    {
        const char *why;
        QString question;
        std::optional<QString> focused;
        QStringList expected;
    } cases[] = {
        {"no words: newest first, equal dates in list order", QStringLiteral("..."), std::nullopt,
         {"Trips", "Birthdays", "Health", "Groceries", "Car", "Flat rent"}},
        {"no words with a focused note", QString(), QStringLiteral("car"),
         {"Car", "Trips", "Birthdays", "Health", "Groceries", "Flat rent"}},
        {"hits first, best first, then the rest newest first", QStringLiteral("rent due"), std::nullopt,
         {"Flat rent", "Car", "Trips", "Birthdays", "Health", "Groceries"}},
        {"a focused note the question misses still leads", QStringLiteral("rent due"), QStringLiteral("Health"),
         {"Health", "Flat rent", "Car", "Trips", "Birthdays", "Groceries"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(titlesOf(MemorySearch::ordered(c.question, requestNotes(), c.focused))), show(c.expected))
            << c.why;
}

// Unlike the order above, misses are left out, unless the missed note is the focused one.
TEST(MemorySearchRequest, RankedKeepsOnlyHitsNamedThenStrongThenWeak)
{
    const struct
    {
        const char *why;
        QString question;
        std::optional<QString> focused;
        QStringList expected;
        // Titles hit by name, whether or not a note is focused. Focus alone does not add a title
        // here, as the row with Groceries shows.
        QSet<QString> named;
        // Holds the note's own title, so the request "HEALTH" comes back as "Health".
        std::optional<QString> focusedTitle;
    } cases[] = {
        {"no words and no focus: nothing", QString(), std::nullopt, {}, {}, std::nullopt},
        {"no words: only the focused note", QStringLiteral("?"), QStringLiteral("HEALTH"), {"Health"}, {},
         QStringLiteral("Health")},
        // Trips scores 1 (weak); Car 2 (strong, body only); Flat rent is named.
        {"named, then strong, then weak", QStringLiteral("rent due"), std::nullopt, {"Flat rent", "Car", "Trips"},
         {QStringLiteral("Flat rent")}, std::nullopt},
        {"the focused note leads even when missed", QStringLiteral("rent due"), QStringLiteral("Groceries"),
         {"Groceries", "Flat rent", "Car", "Trips"}, {QStringLiteral("Flat rent")}, QStringLiteral("Groceries")},
        {"a focused hit moves to the front", QStringLiteral("rent due"), QStringLiteral("Trips"),
         {"Trips", "Flat rent", "Car"}, {QStringLiteral("Flat rent")}, QStringLiteral("Trips")},
    };
    for (const auto &c : cases) {
        const auto result = MemorySearch::ranked(c.question, requestNotes(), c.focused);
        EXPECT_EQ(show(titlesOf(result.notes)), show(c.expected)) << c.why;
        EXPECT_EQ(result.named, c.named) << c.why;
        EXPECT_EQ(result.focused, c.focusedTitle) << c.why;
    }
}

// The first note matches both words and scores 2, strong; the second matches only "milk" and
// scores 1, weak. Their titles are canonically equal, so both hits resolve to the first note.
TEST(MemorySearchRequest, RankedBringsANoteOnceWhenTwoSpellingsOfItsTitleHit)
{
    // Two files whose names differ only in composition: one strong hit and
    // one weak hit, both standing for the first note of that title.
    const QList<MemoryNote> notes = {note(kSyllableGaga, QStringLiteral("milk eggs")),
                                     note(kJamoGaga, QStringLiteral("milk"))};
    const QList<Hit> found = MemorySearch::search(QStringLiteral("milk eggs"), {{notes.at(0).title, notes.at(0).text, notes.at(0).modified},
                                                                                {notes.at(1).title, notes.at(1).text, notes.at(1).modified}});
    ASSERT_EQ(found.size(), 2);
    // A precondition of the test: the hits must fall into different groups, because removing
    // duplicates within each group separately would otherwise be enough to pass.
    ASSERT_NE(found.at(0).strong, found.at(1).strong);
    const auto result = MemorySearch::ranked(QStringLiteral("milk eggs"), notes, std::nullopt);
    ASSERT_EQ(result.notes.size(), 1);
    EXPECT_EQ(result.notes.first(), notes.first());
}

// Notes are taken in rank order while they fit. When a required or focused note does not fit,
// lower-priority picks give way from the end: ordinary ones first, then, for a required note, the
// focused one. With A, F and B at 4000 each, R at 12000 pushes out B (20000 left), then A (16000),
// and fits beside F.
TEST(MemorySearchPick, TakesNotesWithinBudgetAndLimitByRank)
{
    const QString r = QStringLiteral("R");
    const QString f = QStringLiteral("F");
    const struct
    {
        const char *why;
        QList<MemoryNote> ordered;
        // Titles that may evict others but are not evicted themselves. Being required is no
        // guarantee: a note larger than the whole budget is left out and costs no other note its
        // place.
        QSet<QString> required;
        bool focusF;
        // Also checks that a failed eviction changes nothing. With A at 1000 and R1 at 9000, R2 at
        // 9000 would still make 18000 after dropping A, so A stays.
        QStringList expected;
    } cases[] = {
        {"everything fits", {sized("A", 6000), sized("B", 6000), sized("C", 4000)}, {}, false, {"A", "B", "C"}},
        {"a later ordinary note never evicts, smaller ones still fit",
         {sized("A", 10000), sized("B", 7000), sized("C", 6000)}, {}, false, {"A", "C"}},
        {"a required note evicts ordinary notes from the end and goes last",
         {sized("A", 6000), sized("B", 6000), sized("R", 8000)}, {r}, false, {"A", "R"}},
        {"ordinary notes go before the focused one, wherever it stands",
         {sized("A", 4000), sized("F", 4000), sized("B", 4000), sized("R", 12000)}, {r}, true, {"F", "R"}},
        {"with no ordinary note left the focused one may go",
         {sized("F", 8000), sized("R1", 8000), sized("R2", 8000)}, {"R1", "R2"}, true, {"R1", "R2"}},
        {"only required notes left: the newcomer is dropped, the picks stay",
         {sized("A", 1000), sized("R1", 9000), sized("R2", 9000)}, {"R1", "R2"}, false, {"A", "R1"}},
        {"a focused note evicts ordinary ones", {sized("A", 5000), sized("F", 12000)}, {}, true, {"F"}},
        {"a focused note never evicts a required one", {sized("R", 9000), sized("F", 9000)}, {r}, true, {"R"}},
        {"a required note larger than the budget is never taken",
         {sized("A", 100), sized("R", 16001)}, {r}, false, {"A"}},
        {"a note exactly the budget is taken", {sized("R", 16000)}, {r}, false, {"R"}},
        {"required titles match canonically", {sized("A", 9000), sized(kComposedCafe, 9000)}, {kDecomposedCafe},
         false, {kComposedCafe}},
    };
    for (const auto &c : cases) {
        // The count limit of 16 is far above the rows' sizes, so only the budget decides here.
        const auto picked = MemorySearch::pick(c.ordered, c.required, c.focusF ? std::optional(f) : std::nullopt,
                                               16000, 16);
        EXPECT_EQ(show(titlesOf(picked)), show(c.expected)) << c.why;
        qsizetype size = 0;
        for (const MemoryNote &n : picked)
            size += n.text.size();
        // Holds for each row apart from its expected titles. The first row reaches exactly 16000
        // with text alone, so the bound is inclusive and titles are not charged.
        EXPECT_LE(size, 16000) << c.why;
    }
}

// Texts of 10 units keep the total far below the budget, so only the count limit acts.
TEST(MemorySearchPick, CountLimitMakesARequiredNoteEvictTheLastOrdinary)
{
    QList<MemoryNote> ordered;
    QStringList expected;
    for (int i = 0; i < 17; ++i) {
        ordered.append(sized(QStringLiteral("N%1").arg(i), 10));
        // The first 16 picks are N0 to N15 and N16 finds no room. R then evicts N15, the last
        // pick, which leaves N0 to N14 followed by R.
        if (i < 15)
            expected.append(QStringLiteral("N%1").arg(i));
    }
    EXPECT_EQ(MemorySearch::pick(ordered, {}, std::nullopt, 16000, 16).size(), 16);
    ordered.append(sized(QStringLiteral("R"), 10));
    expected.append(QStringLiteral("R"));
    EXPECT_EQ(show(titlesOf(MemorySearch::pick(ordered, {QStringLiteral("R")}, std::nullopt, 16000, 16))),
              show(expected));
    // A limit of zero holds even against a required note.
    EXPECT_TRUE(MemorySearch::pick(ordered, {QStringLiteral("R")}, std::nullopt, 16000, 0).isEmpty());
}

// Two conditions apply to the eligible notes: at most 64 of them, and a total text size within the
// budget. Notes that are too long, flagged sameName or holding a reserved marker are skipped
// instead of making the answer false.
TEST(MemorySearchAllFit, CountsOnlyEligibleNotes)
{
    // Makes equal-sized notes with distinct titles, so the count and the sum can be varied
    // separately.
    const auto many = [](int count, qsizetype size) {
        QList<MemoryNote> notes;
        for (int i = 0; i < count; ++i)
            notes.append(sized(QStringLiteral("N%1").arg(i), size));
        return notes;
    };
    // The marker stands in the middle of ordinary text, so a check of only the start or end would
    // miss it.
    const QString marked = QStringLiteral("before ") + MemoryMarkers::kFileCloser.toString() + QStringLiteral(" after");
    const struct
    {
        const char *why;
        QList<MemoryNote> notes;
        // Signed, so a negative budget can be passed. An empty sum of 0 fits a budget of 0 but not
        // one of -1.
        qsizetype budget;
        // The 12,000-unit row needs 12,010 units and offers 12,009, so it fails only if the large
        // note is counted. That fixes the eligibility limit as inclusive.
        bool expected;
    } cases[] = {
        {"nothing within a zero budget", {}, 0, true},
        {"nothing within a negative budget", {}, -1, false},
        {"64 notes fit", many(64, 1), 64, true},
        {"65 notes never fit", many(65, 1), 1'000'000, false},
        {"the sum must fit", many(3, 100), 299, false},
        {"a 12,001-unit note is not eligible and does not count",
         {sized("Big", 12001), sized("Small", 10)}, 10, true},
        {"a 12,000-unit note counts", {sized("Big", 12000), sized("Small", 10)}, 12009, false},
        {"a same-name note is not eligible", {note("Twin", QString(500, 'x'), 1, true), sized("Small", 10)}, 10, true},
        {"a note holding a reserved marker is not eligible", {note("Odd", marked), sized("Small", 10)}, 10, true},
        {"only ineligible notes: the budget sign decides", {sized("Big", 12001)}, 0, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MemorySearch::allFit(c.notes, c.budget), c.expected) << c.why;
}

} // namespace

}  // namespace MemorySearchTests
