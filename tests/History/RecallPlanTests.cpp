// Recall: cleaning, excerpts, titles, the candidates the index gives and the
// pick in recall order.
#include "oru/History/RecallPlan.h"
#include "oru/History/ChatIndexDatabase.h"
#include "oru/Platform/TextSearch.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace RecallPlanTests {

namespace {

using namespace RecallPlan;

// Exercises recall from raw text to final picks. Tables pin cleaning, display titles, excerpts,
// title matching and rendered size; then an in-memory reader stands in for the index, so that
// candidate gathering can be checked by what it asked as well as by what it returned. Picking is
// fed hand-made rows, and a last test runs making and picking together through the index
// interface. Ids and rows come from small numbers, so an expected list such as 11, 21, 33, 51 can
// be read back to its conversations.
QUuid uuid(int n)
{
    // The number is padded to twelve decimal digits, which keeps the text a well-formed id: 11
    // ends in 000000000011. Equal numbers give equal ids, and the tests compare ids on that basis.
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// The default time is 2023-11-14 22:13:20 UTC. Rows that keep it tie on age, so tests about
// recency or dates pass their own seconds.
ChatIndexRow row(int conversation, int message, const QString &text, const QString &title = QStringLiteral("Chat"),
                 qint64 seconds = 1'700'000'000)
{
    return ChatIndexRow{uuid(conversation), uuid(message), QStringLiteral("user"), title,
                        QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC), text};
}

// Fixed answers, recording what recall asked.
class FakeReads : public ChatIndexReads
{
public:
    QList<ChatIndexRow> matches;
    QList<ChatIndexTitle> titleList;
    QList<ChatIndexRow> recent;
    // The recording fields are mutable because the interface's read methods are const. Each call
    // overwrites the last record, so a test sees only the latest question asked.
    mutable QSet<QString> searchedWords;
    mutable std::optional<QUuid> searchedExclude;
    mutable QSet<QUuid> recentAsked;

    QList<ChatIndexRow> search(const QSet<QString> &words, const std::optional<QUuid> &exclude) const override
    {
        searchedWords = words;
        searchedExclude = exclude;
        // An empty word set yields no rows even when matches is filled. This lets a test tell a
        // row found by its text from one found by its title.
        return words.isEmpty() ? QList<ChatIndexRow>() : matches;
    }
    // The exclusion is ignored here and in search, where it is only recorded. A test that wants a
    // conversation left out of the titles must not list it.
    QList<ChatIndexTitle> titles(const std::optional<QUuid> &) const override { return titleList; }
    QList<ChatIndexRow> recentRows(const QSet<QUuid> &conversations) const override
    {
        recentAsked = conversations;
        QList<ChatIndexRow> out;
        for (const ChatIndexRow &r : recent) {
            // Rows keep the order of the recent list; nothing is sorted by time. Tests must
            // therefore list a conversation's newest row first.
            if (conversations.contains(r.conversation))
                out.append(r);
        }
        return out;
    }
};

// The order of cleaning shows in the results. Controls go before the marker is looked for, so a
// marker broken by U+0001 still cuts the text, and trimming comes after the cut, so "keep this "
// loses the space that stood before the marker.
TEST(RecallPlanClean, Table)
{
    const struct
    {
        const char *name;
        QString in;
        // A null QString compares equal to an empty one, so these cases check that nothing is
        // left, not which kind of empty string comes back.
        QString out;
    } cases[] = {
        {"newline forms", QStringLiteral("a\r\nb\rc\u0085d\u2028e\u2029f"), QStringLiteral("a\nb\nc\nd\ne\nf")},
        {"controls and format dropped, tab kept", QStringLiteral("a\u0007b\u200Bc\u2066d\te\uFEFF"),
         QStringLiteral("abc" "d\te")},
        {"joiners kept (emoji sequence)", QStringLiteral("\U0001F469\u200D\U0001F4BB"),
         QStringLiteral("\U0001F469\u200D\U0001F4BB")},
        {"zero-width non-joiner kept (Persian)", QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"),
         QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645")},
        {"marker cut", QStringLiteral("keep this <<<ORUMEMORY Note>>>\nbody"), QStringLiteral("keep this")},
        {"marker with variation selectors", QStringLiteral("text <<\uFE0F<OR\uFE0EU rest"), QStringLiteral("text")},
        {"marker made whole by a dropped control", QStringLiteral("x <<<\u0001ORU"), QStringLiteral("x")},
        {"starts with marker", QStringLiteral("<<<ORUSUGGEST T>>>"), QString()},
        {"not a marker", QStringLiteral("a <<<OR b"), QStringLiteral("a <<<OR b")},
        {"trim spaces tabs and line feeds only", QStringLiteral(" \t\n\u00A0x\u00A0\n "), QStringLiteral("\u00A0x\u00A0")},
        {"only white space", QStringLiteral(" \r\n\t "), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cleanText(c.in), c.out) << c.name;
}

TEST(RecallPlanClean, TextsWithNothingToDropCleanAsTheScalarWalkDoes)
{
    // A control at either end is dropped and sends the text through the walk
    // a scalar at a time; without it most of these take the quicker path.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain words"),
        QStringLiteral("  padded \t\n"),
        QStringLiteral("\n\nlines\nand\ttabs\n"),
        QStringLiteral("café, Zürich, naïve"),
        QStringLiteral("\u00A0no-break spaces stay\u00A0"),
        QStringLiteral("keep <<<ORUMEMORY Note>>> body"),
        QStringLiteral("<<<ORU at the start"),
        QStringLiteral("a <<<OR b < c <<"),
        QStringLiteral("text <<\uFE0F<OR\uFE0EU rest"),
        QStringLiteral("joiners \u200D and \u200C stay"),
        QStringLiteral("soft\u00ADhyphen and \u200Bzero width"),
        QStringLiteral("line\u2028separator and\r\nreturns"),
        QStringLiteral("emoji \U0001F469\u200D\U0001F4BB and tag \U000E0001"),
        QStringLiteral("lone \xD800 surrogate"),
        QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"),
        QStringLiteral("unassigned \u0378 and private \uE000"),
    };
    for (const QString &text : texts) {
        // The expected value comes from cleanText itself, so this proves only that both paths
        // agree; the table above pins the actual results. The added controls also hide the text's
        // own outer spaces from the raw ends, so "  padded" matches only if trimming follows the
        // dropping.
        const QString walked = cleanText(QStringLiteral("\u0007") + text + QStringLiteral("\u0001"));
        EXPECT_EQ(cleanText(text), walked) << text.toStdString();
    }
}

// Controls and format characters are treated differently: U+0007 between "to" and "Rome" must
// leave a space, or the words would run together, while U+200B disappears without one. A title
// with nothing visible left becomes "Untitled".
TEST(RecallPlanTitle, Table)
{
    const struct
    {
        const char *name;
        QString in;
        QString out;
    } cases[] = {
        {"plain", QStringLiteral("Trip to Rome"), QStringLiteral("Trip to Rome")},
        {"controls become spaces, spaces collapse", QStringLiteral("  Trip\tto\u0007Rome \n"), QStringLiteral("Trip to Rome")},
        {"angle brackets and format dropped", QStringLiteral("<b>Bold\u200B</b>"), QStringLiteral("bBold/b")},
        {"joiner kept", QStringLiteral("\U0001F469\u200D\U0001F4BB notes"), QStringLiteral("\U0001F469\u200D\U0001F4BB notes")},
        {"only white space and controls", QStringLiteral(" \u0001\t\n "), QStringLiteral("Untitled")},
        {"empty", QString(), QStringLiteral("Untitled")},
        {"long is cut to 120", QString(200, u'x'), QString(120, u'x')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(displayTitle(c.in), c.out) << c.name;
    // A pair straddling the cut is left out whole.
    const QString pairs = QString(119, u'a') + QStringLiteral("\U0001F600");
    // The text is 121 units long, with the emoji in units 120 and 121. A plain cut at 120 would
    // keep half of the pair, so the result stops at 119.
    EXPECT_EQ(displayTitle(pairs), QString(119, u'a'));
}

TEST(RecallPlanExcerpt, ShortTextIsWhole)
{
    // Exactly 600 units is still within the limit: no dots are added, and a term that does not
    // occur changes nothing.
    const QString text = QString(600, u'a');
    EXPECT_EQ(excerpt(text, {QStringLiteral("zzz")}, 600), text);
    EXPECT_EQ(excerpt(QStringLiteral("tea time"), {}, 600), QStringLiteral("tea time"));
}

TEST(RecallPlanExcerpt, LongTextStartsAtAWordBeforeTheMatch)
{
    // 2,000 units of five-letter words, then the match, then more words.
    QString text;
    // 400 words of five units end exactly at 2000, so the match starts at offset 2000 and a word
    // starts at every multiple of five before it.
    while (text.size() < 2000)
        text += QStringLiteral("word ");
    text += QStringLiteral("espresso ");
    while (text.size() < 5000)
        text += QStringLiteral("more ");
    const QString out = excerpt(text, {QStringLiteral("espresso")}, 600);
    ASSERT_TRUE(out.startsWith(QStringLiteral("...word ")));
    ASSERT_TRUE(out.endsWith(QStringLiteral("...")));
    EXPECT_LE(out.size(), 600);
    // The offset includes the three leading dots. Going back 150 units from 2000 gives 1850,
    // itself a word start; the lower bound allows a start moved up to four units forward, less
    // than one word with its space.
    const qsizetype at = out.indexOf(QStringLiteral("espresso"));
    // About 150 units of context in front, moved to a word start.
    EXPECT_GE(at, 3 + 146);
    EXPECT_LE(at, 3 + 150);
    // Taking three units off each end removes both sets of dots, so the check is that the cut text
    // itself has no space next to them.
    EXPECT_FALSE(out.mid(3, out.size() - 6).startsWith(u' '));
    EXPECT_FALSE(out.mid(3, out.size() - 6).endsWith(u' '));
}

// The text is 1006 units long and the match begins at 1000, so little can follow it. An excerpt
// that reaches the end of the text carries no closing dots, which is why it must end in the match
// itself.
TEST(RecallPlanExcerpt, EndKeepsTheTailWhenTheMatchIsNearTheEnd)
{
    QString text;
    while (text.size() < 1000)
        text += QStringLiteral("abc ");
    text += QStringLiteral("target");
    const QString out = excerpt(text, {QStringLiteral("target")}, 600);
    EXPECT_TRUE(out.startsWith(QStringLiteral("...")));
    EXPECT_TRUE(out.endsWith(QStringLiteral("target")));
    EXPECT_LE(out.size(), 600);
}

TEST(RecallPlanExcerpt, NoSeparatorsCutsWithoutSplittingPairs)
{
    // 400 emoji make 800 units without a single space, so there is no word boundary to cut at.
    // With three units kept for the dots, 597 remain; that is odd, and a plain cut there would
    // split a pair.
    QString text;
    for (int n = 0; n < 400; ++n)
        text += QStringLiteral("\U0001F600");
    const QString out = excerpt(text, {}, 600);
    ASSERT_TRUE(out.endsWith(QStringLiteral("...")));
    const QString body = out.chopped(3);
    EXPECT_FALSE(body.isEmpty());
    EXPECT_TRUE(body.back().isLowSurrogate());
    EXPECT_LE(out.size(), 600);
}

// A title matches in one of two ways: one of its words is a term of the question, or a run of its
// neighbouring words, joined without spaces, equals a run from the question. "Ice Cream Ideas"
// holds the run "icecream", which the question has as a single word.
TEST(RecallPlanTitleMatch, Table)
{
    const struct
    {
        const char *name;
        QString question;
        QString title;
        bool matched;
    } cases[] = {
        {"a title word is a term", QStringLiteral("plans for rome"), QStringLiteral("Rome trip"), true},
        {"joined title run equals a query word", QStringLiteral("icecream"), QStringLiteral("Ice Cream Ideas"), true},
        {"whole title joined", QStringLiteral("tell me about newyork"), QStringLiteral("New York"), true},
        {"stop-word question still matches joined runs", QStringLiteral("what is it"), QStringLiteral("What Is"), true},
        {"run shorter than 3 never matches", QStringLiteral("ab"), QStringLiteral("a b"), false},
        {"one-letter words alone never match", QStringLiteral("a b"), QStringLiteral("a"), false},
        {"unrelated", QStringLiteral("coffee"), QStringLiteral("Tea notes"), false},
    };
    for (const auto &c : cases) {
        // The runs are built from all the words, not from the terms. "what is it" has no useful
        // terms, yet its words still give "whatis", which equals the joined title "What Is".
        const QStringList words = TextSearch::words(c.question);
        EXPECT_EQ(titleMatches(c.title, TextSearch::terms(c.question), queryRuns(words)), c.matched) << c.name;
    }
}

// Rows found by their text come first, then one row for each title-matched conversation that has
// none yet. Conversation 2 matches both ways and is asked about, but it already has row 21, so row
// 29 is left out although it is the newest of all.
TEST(RecallPlanCandidates, MatchesThenOneNewestRowPerTitleMatchedConversation)
{
    FakeReads reads;
    reads.matches = {row(1, 11, QStringLiteral("rome hotel")), row(2, 21, QStringLiteral("rome food"))};
    reads.titleList = {{uuid(2), QStringLiteral("Rome")}, {uuid(3), QStringLiteral("Rome again")},
                       {uuid(4), QStringLiteral("Paris")}, {uuid(5), QStringLiteral("Trip to Rome")}};
    // Conversation 3 has two rows, the newer first, and only 33 may be taken. The ids are asked
    // for as a set, so the order of the result follows the rows returned.
    reads.recent = {row(3, 33, QStringLiteral("newest of 3"), {}, 30), row(3, 32, QStringLiteral("older"), {}, 20),
                    row(5, 51, QStringLiteral("newest of 5"), {}, 25), row(2, 29, QStringLiteral("two"), {}, 99)};
    const QList<ChatIndexRow> rows = candidates(QStringLiteral("Rome in a day"), uuid(9), reads);

    // "in" and "a" are dropped as stop words before the search, leaving two words in lower case.
    EXPECT_EQ(reads.searchedWords, (QSet<QString>{QStringLiteral("rome"), QStringLiteral("day")}));
    EXPECT_EQ(reads.searchedExclude, uuid(9));
    EXPECT_EQ(reads.recentAsked, (QSet<QUuid>{uuid(2), uuid(3), uuid(5)}));
    QList<QUuid> messages;
    for (const ChatIndexRow &r : rows)
        messages.append(r.message);
    EXPECT_EQ(messages, (QList<QUuid>{uuid(11), uuid(21), uuid(33), uuid(51)}));
}

TEST(RecallPlanCandidates, StopWordQuestionSearchesNothingButMatchesTitles)
{
    FakeReads reads;
    // This row would come back if any word were searched for, so its absence from the result shows
    // that the search had nothing to look for.
    reads.matches = {row(1, 11, QStringLiteral("anything"))};
    reads.titleList = {{uuid(2), QStringLiteral("What Is")}};
    reads.recent = {row(2, 21, QStringLiteral("x"))};
    const QList<ChatIndexRow> rows = candidates(QStringLiteral("what is a"), std::nullopt, reads);
    EXPECT_TRUE(reads.searchedWords.isEmpty());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().message, uuid(21));
}

// Each conversation tests one rule. 9 has every term but is the excluded one; 1 offers two rows,
// and the one with three terms beats the one with two; 2 has a single term and is too weak; 3
// begins with a marker and cleans to nothing; 4 has two terms and comes second.
TEST(RecallPlanPick, OneStrongPickPerConversationBestFirstNeverTheCurrent)
{
    const QString question = QStringLiteral("espresso grinder settings");
    const QList<ChatIndexRow> rows = {
        row(9, 91, QStringLiteral("espresso grinder settings, all three"), QStringLiteral("Current")),
        row(1, 11, QStringLiteral("espresso grinder"), QStringLiteral("Coffee")),
        row(1, 12, QStringLiteral("espresso grinder settings again"), QStringLiteral("Coffee")),
        row(2, 21, QStringLiteral("espresso only"), QStringLiteral("Misc")), // one term: weak
        row(3, 31, QStringLiteral("<<<ORUMEMORY espresso grinder>>>"), QStringLiteral("Marker")), // cleaned empty
        row(4, 41, QStringLiteral("grinder settings"), QStringLiteral("Gear"), 1'600'000'000),
    };
    const QList<Picked> picks = pickRows(question, rows, uuid(9), QTimeZone::utc());
    QList<QString> conversations;
    for (const Picked &p : picks)
        conversations.append(p.conversation.conversation);
    // Picks carry the conversation id as text, so the expected ids go through the same conversion.
    EXPECT_EQ(conversations, (QList<QString>{ChatIndexDatabase::idText(uuid(1)), ChatIndexDatabase::idText(uuid(4))}));
    ASSERT_EQ(picks.size(), 2);
    EXPECT_EQ(picks.at(0).item.excerpt, QStringLiteral("espresso grinder settings again"));
    EXPECT_EQ(picks.at(0).item.title, QStringLiteral("Coffee"));
    EXPECT_EQ(picks.at(0).conversation.title, QStringLiteral("Coffee"));
    // 1'600'000'000 seconds falls on 2020-09-13 in UTC. The item and the conversation must show
    // the same day.
    EXPECT_EQ(picks.at(1).item.date, QStringLiteral("2020-09-13"));
    EXPECT_EQ(picks.at(1).conversation.date, picks.at(1).item.date);
}

TEST(RecallPlanPick, DayIsTakenInTheGivenZone)
{
    // 2023-11-14 22:13:20 UTC is already the 15th in Tokyo.
    const QList<ChatIndexRow> rows = {row(1, 11, QStringLiteral("alpha beta"))};
    EXPECT_EQ(pickRows(QStringLiteral("alpha beta"), rows, std::nullopt, QTimeZone::utc()).first().item.date,
              QStringLiteral("2023-11-14"));
    EXPECT_EQ(pickRows(QStringLiteral("alpha beta"), rows, std::nullopt, QTimeZone("Asia/Tokyo")).first().item.date,
              QStringLiteral("2023-11-15"));
}

TEST(RecallPlanPick, AtMostSixConversations)
{
    QList<ChatIndexRow> rows;
    // Each row is one second newer than the one before and the texts are the same, so only age can
    // order them: conversation 8 leads, and two of the eight are left out by the limit.
    for (int n = 1; n <= 8; ++n)
        rows.append(row(n, 10 * n, QStringLiteral("alpha beta"), QStringLiteral("T"), 1'700'000'000 + n));
    const QList<Picked> picks = pickRows(QStringLiteral("alpha beta"), rows, std::nullopt, QTimeZone::utc());
    ASSERT_EQ(picks.size(), 6);
    // Equal scores: newest first.
    EXPECT_EQ(picks.first().conversation.conversation, ChatIndexDatabase::idText(uuid(8)));
}

TEST(RecallPlanPick, StopsAtTheFirstPickThatDoesNotFit)
{
    // Excerpts are at most 600 units, so build sizes through many short lines:
    // each line of one letter renders as "> x" plus a line feed.
    const auto text = [](int lines, const QString &word) {
        QStringList out;
        out.append(QStringLiteral("alpha beta ") + word);
        for (int n = 0; n < lines; ++n)
            out.append(QStringLiteral("x"));
        return out.join(u'\n');
    };
    // Three picks whose excerpts are whole (under 600 units) render at
    // about twice their length; fill the budget with the first two.
    QList<ChatIndexRow> rows;
    // Seconds are subtracted here, so with equal scores conversation 1 is tried first and 8 last
    // of the long ones.
    for (int n = 1; n <= 8; ++n)
        rows.append(row(n, 10 * n, text(280, QString::number(n)), QStringLiteral("T"), 1'700'000'000 - n));
    // The oldest row, so it is tried after the long ones. It renders to only 31 units, which makes
    // it the pick that would show up if the loop skipped a long pick and went on.
    rows.append(row(20, 200, QStringLiteral("alpha beta"), QStringLiteral("T"), 1'600'000'000));
    const QList<Picked> picks = pickRows(QStringLiteral("alpha beta"), rows, std::nullopt, QTimeZone::utc());
    qsizetype total = 0;
    for (const Picked &p : picks)
        total += renderedSize(p.item);
    // Neighbouring picks cost two more units between them, so three long picks take 3 times 1153
    // plus 4, or 3463.
    total += 2 * (picks.size() - 1);
    EXPECT_LE(total, kTotalSize);
    // Each long pick renders above 1,100 units: three fit, the fourth does
    // not, and the small pick after it is never tried.
    EXPECT_GT(renderedSize(picks.first().item), 1100);
    EXPECT_EQ(picks.size(), 3);
    for (const Picked &p : picks)
        EXPECT_NE(p.conversation.conversation, ChatIndexDatabase::idText(uuid(20)));
}

// An empty line is quoted as a bare ">" with no space after it, and a carriage return with its
// line feed counts as one break. The size must equal the length of the written-out text: 18 for
// the heading, then a line feed and "> one", gives 24.
TEST(RecallPlanRender, SizeCountsHeaderQuotedLinesAndEmptyLines)
{
    const struct
    {
        RecallItem item;
        QString rendered;
    } cases[] = {
        {{QStringLiteral("T"), QStringLiteral("2024-01-02"), QStringLiteral("one")}, QStringLiteral("### T (2024-01-02)\n> one")},
        {{QStringLiteral("T"), QStringLiteral("2024-01-02"), QStringLiteral("a\n\nb")},
         QStringLiteral("### T (2024-01-02)\n> a\n>\n> b")},
        {{QStringLiteral("T"), QStringLiteral("2024-01-02"), QStringLiteral("a\r\nb")},
         QStringLiteral("### T (2024-01-02)\n> a\n> b")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(renderedSize(c.item), c.rendered.size()) << c.rendered.toStdString();
}

TEST(RecallPlanMade, MakeAndPickGoThroughTheIndexSeam)
{
    class Index : public ChatIndex
    {
    public:
        FakeReads reads;
        std::shared_ptr<const Made> makeRecall(const QString &question, const std::optional<QUuid> &exclude) const override
        {
            // The index only supplies its reads; the gathering itself is done by makeFrom. A const
            // method can call them because the fake records into mutable fields.
            return makeFrom(question, exclude, reads);
        }
    } index;
    // The fake returns both rows whatever is excluded, so conversation 2 has to be removed by
    // recall itself for a single pick to remain.
    index.reads.matches = {row(1, 11, QStringLiteral("alpha beta")), row(2, 21, QStringLiteral("alpha beta"))};
    const auto made = RecallPlan::make(QStringLiteral("alpha beta"), uuid(2), index);
    ASSERT_TRUE(made);
    const QList<Picked> picks = RecallPlan::pick(QStringLiteral("alpha beta"), made, uuid(2), QTimeZone::utc());
    ASSERT_EQ(picks.size(), 1);
    EXPECT_EQ(picks.first().conversation.conversation, ChatIndexDatabase::idText(uuid(1)));
}

} // namespace

}  // namespace RecallPlanTests
