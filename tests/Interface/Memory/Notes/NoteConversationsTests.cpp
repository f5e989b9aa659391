// A note's own conversation: found by the note's title in any spelling a
// person cannot tell apart, made on the first question, moved with a new
// title, and its latest question and answer picked for the thread.
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Memory/Notes/NoteConversations.h"
#include "oru/Platform/ModelStore.h"

#include <gtest/gtest.h>

namespace NoteConversationsTests {

namespace {

class NoteConversationsTest : public ::testing::Test
{
protected:
    // Puts a conversation straight into the store without going through NoteConversations, so a
    // test can set up states such as two conversations for one note or one already expired.
    std::shared_ptr<Conversation> conversation(const QString &memoryTitle, int lastActivityDaysAgo = 0,
                                               bool expired = false, bool saved = false)
    {
        auto made = Conversation::create(memoryTitle, QUuid::createUuid());
        made->setMemoryTitle(memoryTitle);
        made->setLastActivity(QDateTime::currentDateTimeUtc().addDays(-lastActivityDaysAgo));
        // One minute in the past, so the conversation has already expired when a test looks for
        // it. Otherwise this helper sets no expiry.
        if (expired)
            made->setExpiresAt(QDateTime::currentDateTimeUtc().addSecs(-60));
        made->setSaved(saved);
        context().insert(made);
        context().save();
        return made;
    }
    // The message is not inserted into the context: latestExchange works on the list it is handed.
    // The clock passed in returns a fixed time, so two messages with the same offset have exactly
    // the same date.
    std::shared_ptr<Message> message(const QString &role, const QString &content, int secondsAfter)
    {
        const QDateTime at = base.addSecs(secondsAfter);
        auto made = Message::create(role, content, MessageStatus::Done, [at] { return at; });
        return made;
    }
    // A reference into the container, valid as long as the fixture holds the opened store.
    ModelContext &context() { return opened.container->mainContext(); }

    StoreContainer::OpenedStore opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true);
    QDateTime base = QDateTime(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
};

} // namespace

TEST_F(NoteConversationsTest, TitlesThatDifferOnlyInCaseOrCompositionNameOneNote)
{
    const QString decomposed = QStringLiteral("Cafe\u0301 plans");
    auto made = conversation(decomposed);
    ASSERT_NE(NoteConversations::find(QStringLiteral("CAF\u00C9 PLANS"), context()), nullptr);
    EXPECT_EQ(NoteConversations::find(QStringLiteral("caf\u00e9 plans"), context())->id(), made->id());
    EXPECT_EQ(NoteConversations::find(QStringLiteral("Other"), context()), nullptr);
}

TEST_F(NoteConversationsTest, TheLiveConversationWithTheLatestActivityIsTheNotes)
{
    // Three candidates: active three days ago, one day ago, and today but expired. The last has
    // the latest activity yet is passed over, so the one from yesterday wins.
    conversation(QStringLiteral("Trip"), 3);
    auto newer = conversation(QStringLiteral("Trip"), 1);
    conversation(QStringLiteral("Trip"), 0, /*expired*/ true);
    EXPECT_EQ(NoteConversations::find(QStringLiteral("Trip"), context())->id(), newer->id());

    auto keptForever = conversation(QStringLiteral("Bank"), 9, /*expired*/ true, /*saved*/ true);
    EXPECT_EQ(NoteConversations::find(QStringLiteral("Bank"), context())->id(), keptForever->id())
        << "a saved conversation is live though it has expired";
}

TEST_F(NoteConversationsTest, AnExpiredConversationIsNotFoundSoANewOneIsMadeButBothAreRetitled)
{
    auto expired = conversation(QStringLiteral("Garden"), 0, true);
    // 7 characters and 70 more make 77, which is past the 60 kept for a conversation's title.
    const QString longTitle = QStringLiteral("Garden ") + QString(70, QLatin1Char('x'));
    // The expired conversation bears the same title and is still in the store, so getting another
    // id shows that it was passed over and not revived.
    auto made = NoteConversations::findOrCreate(QStringLiteral("Garden"), context());
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->id(), expired->id());
    EXPECT_EQ(made->memoryTitle(), QStringLiteral("Garden"));
    EXPECT_EQ(NoteConversations::findOrCreate(QStringLiteral("garden"), context())->id(), made->id())
        << "found again, not made twice";

    // The old title is given in another case and still matches. Unlike find, retitle reaches the
    // expired conversation as well, so it does not keep a title its note no longer has.
    NoteConversations::retitle(QStringLiteral("GARDEN"), longTitle, context());
    EXPECT_EQ(expired->memoryTitle(), longTitle);
    EXPECT_EQ(made->memoryTitle(), longTitle);
    // The first 60 characters are "Garden " and 53 of the 70 letters. The memory title keeps all
    // 77, as it is what ties the conversation to its note.
    EXPECT_EQ(made->title(), longTitle.left(60));
}

TEST_F(NoteConversationsTest, ALongTitleIsCutForTheConversationButKeptWholeAsItsNote)
{
    // 75 letters, so the cut at 60 applies on creation as it does on retitling.
    const QString longTitle(75, QLatin1Char('n'));
    auto made = NoteConversations::findOrCreate(longTitle, context());
    EXPECT_EQ(made->title(), longTitle.left(60));
    EXPECT_EQ(made->memoryTitle(), longTitle);
}

TEST_F(NoteConversationsTest, TheLatestExchangeIsTheNewestAnswerAndTheQuestionAtOrBeforeIt)
{
    const auto q1 = message(QStringLiteral("user"), QStringLiteral("first"), 0);
    const auto a1 = message(QStringLiteral("assistant"), QStringLiteral("answer one"), 5);
    const auto q2 = message(QStringLiteral("user"), QStringLiteral("same moment"), 5);
    const auto q3 = message(QStringLiteral("user"), QStringLiteral("later question"), 9);

    // The only answer is at second 5. The questions are at 0, 5 and 9: the one at 9 is too late,
    // and of the other two the one at 5 is the later.
    auto exchange = NoteConversations::latestExchange({q1, a1, q2, q3});
    EXPECT_EQ(exchange.answer, a1);
    EXPECT_EQ(exchange.question, q2) << "a question made at the same moment counts; a later one does not";

    // Without an answer there is no upper limit in time, so the newest question is taken: second 9
    // over second 0.
    exchange = NoteConversations::latestExchange({q1, q3});
    EXPECT_EQ(exchange.answer, nullptr);
    EXPECT_EQ(exchange.question, q3);

    exchange = NoteConversations::latestExchange({});
    EXPECT_EQ(exchange.answer, nullptr);
    EXPECT_EQ(exchange.question, nullptr);

    // The list holds only the answer itself, which is not a user message, so there is no question
    // to return. Here that is an empty optional, while latestExchange reports it as a null
    // pointer.
    EXPECT_EQ(NoteConversations::latestUserMessageBefore({a1}, a1), std::nullopt);
}

} // namespace NoteConversationsTests
