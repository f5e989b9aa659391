// Reading a comparison card out of an answer, the plain text of its captions,
// the memo that keeps the decisions, and the program's two line splitters.
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/ChatWindow/Pictures/ComparisonCard.h"
#include "oru/Platform/LineSplitting.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ComparisonCardTests {

namespace {

// Checks when an answer's text counts as a comparison card and what is read out of it. The text
// below is the good answer that most tests start from: numbered lines, a blank line, then prose.
// The parser tests hand text straight to the parser, while the memo tests wrap it in keys and
// count how often a decision is made afresh. Another test goes through a whole message, where
// status counts as well as text. The last two tests pin the line splitters, which cut at different
// characters.
const QString kFruit = QStringLiteral("1. Apple\n2. Pear\n3. Plum\n\nThe pear is ripest.");

TEST(ComparisonCardParse, NumberedLinesBecomeCaptionsAndProseMayFollow)
{
    const auto card = ComparisonCard::parse(kFruit, 3);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->captions, (QStringList{QStringLiteral("Apple"), QStringLiteral("Pear"), QStringLiteral("Plum")}));
}

TEST(ComparisonCardParse, TextsThatAreNoCard)
{
    struct Case
    {
        const char *why;
        QString text;
        int pictures;
    };
    // The first row shows that the picture count is part of the rule: the same text that gives a
    // card for three pictures is refused for two, since its line "3. Plum" would have no picture.
    // A caption must also survive cleaning, so a line holding a bare link or nothing but emphasis
    // marks refuses the whole card rather than leaving one caption blank.
    const Case cases[] = {
        {"a further numbered line than pictures", kFruit, 2},
        {"a blank line between captions", QStringLiteral("1. Apple\n\n2. Pear\n3. Plum"), 3},
        {"fewer lines than pictures", QStringLiteral("1. Apple\n2. Pear"), 3},
        {"not starting at one", QStringLiteral("2. Apple\n3. Pear"), 2},
        {"leading zero", QStringLiteral("01. Apple\n2. Pear"), 2},
        {"no space after the full stop", QStringLiteral("1.Apple\n2. Pear"), 2},
        {"caption empty once cleaned", QStringLiteral("1. https://example.com/apple\n2. Pear"), 2},
        {"caption only emphasis", QStringLiteral("1. **\n2. Pear"), 2},
        {"prose before the captions", QStringLiteral("Here:\n1. Apple\n2. Pear"), 2},
        {"no pictures", QStringLiteral("1. Apple"), 0},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(ComparisonCard::parse(c.text, c.pictures)) << c.why;
}

TEST(ComparisonCardParse, SurroundingBlankLinesAndCarriageReturnsAreFine)
{
    // Blank lines before the first caption, an indent, a tab after the number and a carriage
    // return at the line's end are all tolerated. The "3." inside the closing prose does not count
    // as a third caption, because it does not begin its line; if it did, two pictures would no
    // longer match.
    const auto card = ComparisonCard::parse(QStringLiteral("\n\n  1.  Apple \r\n2.\tPear\r\n\r\nPlain prose 3. here"), 2);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->captions, (QStringList{QStringLiteral("Apple"), QStringLiteral("Pear")}));
}

TEST(ComparisonCardParse, LinkAndCodeMarksLeaveTheirText)
{
    const auto card = ComparisonCard::parse(
        QStringLiteral("1. **[Apple](https://example.com/a)** `fresh`\n2. Pear"), 2);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->captions.at(0), QStringLiteral("Apple fresh"));
}

TEST(PlainTextForComparison, CleansEachKindOfMark)
{
    // A marker that was never closed takes the rest of the text with it, so the half-written one
    // leaves just "Apple". A low line stays where it joins two letters or digits, as in a_1, and
    // goes at a word's edge, as in _lead. Blanks, the no-break space included, shrink to one,
    // which also closes the hole a removed link leaves: "see or now".
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("Apple <<<ORUMEMORY Fruit>>> ripe"), QStringLiteral("Apple ripe")},
        {QStringLiteral("Apple <<<ORUSUGGEST half written"), QStringLiteral("Apple")},
        {QStringLiteral("[Pear](x) and [Plum]()"), QStringLiteral("Pear and Plum")},
        {QStringLiteral("see HTTPS://Example.com/x or www.fruit.org now"), QStringLiteral("see or now")},
        {QStringLiteral("snake_case a_1 _lead trail_ __both__"), QStringLiteral("snake_case a_1 lead trail both")},
        {QStringLiteral("été_été"), QStringLiteral("été_été")},
        {QStringLiteral("  many \t  spaces\u00a0here  "), QStringLiteral("many spaces here")},
        {QStringLiteral("`code` *em*"), QStringLiteral("code em")},
        // Characters, not code units: a low line carrying a mark is kept, and
        // a mark on a number still lets a low line join it.
        {QStringLiteral("x _\u0301 y 2\u20e3_3"), QStringLiteral("x _\u0301 y 2\u20e3_3")},
        {QStringLiteral("Ⅻ_b ½_c"), QStringLiteral("Ⅻ_b ½_c")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plainTextForComparison(c.in), c.out) << c.in.toStdString();
}

TEST(ComparisonCardTexts, SummaryBandAndPanelLabel)
{
    const ComparisonCard card{{QStringLiteral("Apple"), QStringLiteral("Pear")}};
    EXPECT_EQ(card.summary(), QStringLiteral("Comparison of 2 pictures"));
    // Indexes count from zero and the shown numbers from one, so index 0 reads "1" and index 1
    // reads "Panel 2 of 2". An index on either side of the list gives no text.
    EXPECT_EQ(card.bandText(0), QStringLiteral("1  Apple"));
    EXPECT_EQ(card.panelLabel(1), QStringLiteral("Panel 2 of 2: Pear"));
    EXPECT_FALSE(card.bandText(2));
    EXPECT_FALSE(card.panelLabel(2));
    EXPECT_FALSE(card.bandText(-1));
    EXPECT_FALSE(card.panelLabel(-1));
}

// ---------------------------------------------------------------- memo

ComparisonCardMemo::Key fruitKey(const QUuid &id = QUuid::createUuid())
{
    // The default id is made anew at each call, so two plain calls give keys of two different
    // messages. A test that wants the same entry again has to keep the key it got.
    return ComparisonCardMemo::Key{id, QStringLiteral("assistant"), true, 3, kFruit};
}

TEST(ComparisonCardMemo, OnlyFinishedAnswersWithSeveralPicturesHaveCards)
{
    ComparisonCardMemo memo;
    EXPECT_TRUE(memo.card(fruitKey()));
    auto user = fruitKey();
    user.role = QStringLiteral("user");
    EXPECT_FALSE(memo.card(user));
    auto unfinished = fruitKey();
    unfinished.finished = false;
    EXPECT_FALSE(memo.card(unfinished));
    auto single = fruitKey();
    single.pictureCount = 1;
    // The text is cut down to one caption to match the one picture, so the refusal cannot come
    // from a mismatch between lines and pictures.
    single.content = QStringLiteral("1. Apple");
    EXPECT_FALSE(memo.card(single));
}

TEST(ComparisonCardMemo, EqualKeysComputeOnceAndAChangeReplacesTheEntry)
{
    ComparisonCardMemo memo;
    const auto key = fruitKey();
    ASSERT_TRUE(memo.card(key));
    ASSERT_TRUE(memo.card(key));
    EXPECT_EQ(memo.parses(), 1);

    // The id stays and the content changes, as when a message is edited. The count of decisions
    // goes from 1 to 2 while the entries stay at 1: the old card is replaced, not kept beside the
    // new one.
    auto edited = key;
    edited.content = QStringLiteral("1. Fig\n2. Kiwi\n3. Lime");
    const auto card = memo.card(edited);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->captions.at(0), QStringLiteral("Fig"));
    EXPECT_EQ(memo.parses(), 2);
    EXPECT_EQ(memo.entryCount(), 1);
    memo.card(edited);
    EXPECT_EQ(memo.parses(), 2);
}

TEST(ComparisonCardMemo, IsEmptiedWhenFull)
{
    ComparisonCardMemo memo;
    const auto first = fruitKey();
    memo.card(first);
    // Starts at 1 because the first key already takes a place; the memo ends exactly full, with
    // one decision for each entry.
    for (int i = 1; i < ComparisonCardMemo::kCapacity; ++i)
        memo.card(fruitKey());
    EXPECT_EQ(memo.entryCount(), ComparisonCardMemo::kCapacity);
    memo.card(first); // still held: a lookup, no new decision
    EXPECT_EQ(memo.parses(), ComparisonCardMemo::kCapacity);

    // One key more than fits empties the whole memo before the new entry goes in, leaving 1. The
    // first key is therefore gone too, and asking for it again is the second decision past the
    // capacity.
    memo.card(fruitKey());
    EXPECT_EQ(memo.entryCount(), 1);
    memo.card(first);
    EXPECT_EQ(memo.parses(), ComparisonCardMemo::kCapacity + 2);
}

TEST(ComparisonCardMemo, ThreadsSeeOneDecisionPerKey)
{
    ComparisonCardMemo memo;
    const auto key = fruitKey();
    std::atomic<int> cards = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The threads only count, and the expectations run after the joins. Eight threads asking
        // 200 times must get 1600 cards from a single decision, even when several ask before the
        // first one is stored.
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (memo.card(key))
                    ++cards;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(cards.load(), 8 * 200);
    EXPECT_EQ(memo.parses(), 1);
}

// Memory blocks are removed by the notes store's parser before the captions are read.
class StrippingStore : public ChatMemoryStore
{
public:
    QString strippingBlocks(const QString &text) const override
    {
        QString out = text;
        // The lazy match ends at the first closing mark, so prose between two blocks would
        // survive. The class [\s\S] is needed because a plain dot stops at line breaks, and a
        // block spans several lines.
        out.remove(QRegularExpression(QStringLiteral(R"(<<<ORUMEMORY[\s\S]*?<<<RUDUZEREDIZO>>>)")));
        return out.trimmed();
    }
};

TEST(ComparisonCardMemo, ReadsTheProseOfAnAnswerWithMemoryBlocks)
{
    ChatMemoryStore::install(std::make_shared<StrippingStore>());
    ComparisonCardMemo memo;
    auto key = fruitKey();
    key.content = QStringLiteral("<<<ORUMEMORY Fruit>>>\nlikes pears\n<<<RUDUZEREDIZO>>>\n") + kFruit;
    const auto card = memo.card(key);
    // Taken out before the first ASSERT, since a failing ASSERT leaves the test at once and the
    // store would stay installed for the tests that follow.
    ChatMemoryStore::install(nullptr);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->captions.at(2), QStringLiteral("Plum"));
}

TEST(ComparisonCardFor, AsksOnlyForFinishedMessages)
{
    auto message = Message::create(QStringLiteral("assistant"), kFruit, MessageStatus::Done);
    // The bytes are no real pictures; for the decision it is enough that there are three of them,
    // one for each caption.
    message->setImages({QByteArray("a"), QByteArray("b"), QByteArray("c")});
    EXPECT_TRUE(comparisonCardFor(*message));
    message->setStatusRaw(QStringLiteral("no-such-status")); // read as finished
    EXPECT_TRUE(comparisonCardFor(*message));
    for (MessageStatus status : {MessageStatus::Streaming, MessageStatus::Error, MessageStatus::Queued}) {
        message->setStatus(status);
        EXPECT_FALSE(comparisonCardFor(*message)) << toRaw(status).toStdString();
    }
}

// ---------------------------------------------------------------- line splitting

TEST(SplitOnNewlines, BreaksOmittingAndLimits)
{
    // A carriage return with its line feed is one break, but the reverse order is two, with an
    // empty line between. Omitted empty lines do not use up the limit: with one split allowed, the
    // text with two leading breaks still yields "a", and what follows that cut is handed back
    // untouched, its own breaks included. A limit of 0 returns the text whole.
    const struct
    {
        QString text;
        int maxSplits;
        bool omitEmpty;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("a\r\nb"), LineSplitting::kNoLimit, false, {QStringLiteral("a"), QStringLiteral("b")}},
        {QString(), LineSplitting::kNoLimit, true, {}},
        {QString(), LineSplitting::kNoLimit, false, {QString()}},
        {QStringLiteral("a\nb\nc"), 1, false, {QStringLiteral("a"), QStringLiteral("b\nc")}},
        {QStringLiteral("a\n\nb"), LineSplitting::kNoLimit, false, {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("\n\na\n\nb\n"), 1, true, {QStringLiteral("a"), QStringLiteral("\nb\n")}},
        {QStringLiteral("a\u000Bb\u000Cc\u0085d\u2028e\u2029f\rg"), LineSplitting::kNoLimit, false,
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e"),
          QStringLiteral("f"), QStringLiteral("g")}},
        {QStringLiteral("a\n\rb"), LineSplitting::kNoLimit, false, {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("a\n"), LineSplitting::kNoLimit, false, {QStringLiteral("a"), QString()}},
        {QStringLiteral("a\nb"), 0, false, {QStringLiteral("a\nb")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(splitOnNewlines(c.text, c.maxSplits, c.omitEmpty), c.expected) << c.text.toStdString();
}

TEST(SplitLinesDroppingCR, CutsAtLineFeedsOnlyAndDropsOneCarriageReturn)
{
    EXPECT_EQ(splitLinesDroppingCR(QString()), QStringList{QString()});
    // Only the one carriage return right before a line feed is dropped, so "b" followed by two of
    // them keeps one, and the one inside "c\rd" neither cuts nor disappears.
    EXPECT_EQ(splitLinesDroppingCR(QStringLiteral("a\r\nb\r\r\n\nc\rd")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b\r"), QString(), QStringLiteral("c\rd")}));
    EXPECT_EQ(splitLinesDroppingCR(QStringLiteral("x\u2028y\n")), (QStringList{QStringLiteral("x\u2028y"), QString()}));
}

} // namespace

}  // namespace ComparisonCardTests
