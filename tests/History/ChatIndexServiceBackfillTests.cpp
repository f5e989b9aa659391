/*
 * Checks how stored chat messages become index rows and how a sync keeps the index in step with
 * the history. Conversations and messages are saved into a model container, then handed to
 * ChatIndexBackfill, either through its row builders alone or through a bind, sync or backfill on
 * a ChatIndexService. The results are read back from the index's own tables. The epoch links the
 * two sides: a backfill writes only while the service still has the epoch the caller passed. The
 * service queues some work, so tests that bind or index a settled answer call waitForIdle before
 * they look.
 */
#include "ChatIndexServiceFixture.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/History/ChatIndexBackfill.h"

namespace ChatIndexServiceBackfillTests {

using namespace ChatIndexTest;

namespace {

// Fixed base time, so that the order of messages by date depends only on the offsets the tests
// give.
const QDateTime kNoon = QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);

// Adds a conversation store to the index fixture. Each helper saves at once, so a change made
// later through a setter needs its own context().save().
class ChatIndexBackfillTest : public ChatIndexFixture
{
protected:
    void SetUp() override
    {
        // The base comes first because it sets m_path, which make() needs.
        ChatIndexFixture::SetUp();
        // With true the container's storeIdentity is InMemory; the last test passes false and a
        // path to get file stores instead.
        m_container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        ASSERT_TRUE(m_container);
    }
    void TearDown() override
    {
        // The service is destroyed before the fixture lets go of the container it may have been
        // bound to.
        ChatIndexFixture::TearDown();
        m_container.reset();
    }
    ModelContext &context() { return m_container->mainContext(); }

    std::shared_ptr<Conversation> conversation(const QString &title, QUuid id = QUuid::createUuid())
    {
        auto made = Conversation::create(title, id, [] { return kNoon; });
        context().insert(made);
        context().save();
        return made;
    }
    // Places the message `minute` minutes after kNoon: minute 3 gives addSecs(180), so 12:03 UTC.
    // A later minute therefore means a later message, which the search for an answer's question
    // depends on.
    std::shared_ptr<Message> message(const std::shared_ptr<Conversation> &in, const QString &role, const QString &content,
                                     int minute, MessageStatus status = MessageStatus::Done)
    {
        const QDateTime at = kNoon.addSecs(60 * minute);
        // The clock captures the time by value, so it stays valid even if it is called after this
        // helper returns.
        auto made = Message::create(role, content, status, [at] { return at; });
        made->setConversation(in);
        context().insert(made);
        context().save();
        return made;
    }

    std::shared_ptr<ModelContainer> m_container;
};

} // namespace

TEST_F(ChatIndexBackfillTest, OnlyFinishedTextOfOrdinaryConversationsBecomesARow)
{
    const auto chat = conversation(QStringLiteral("Tea"));
    const auto note = conversation(QStringLiteral("About a note"));
    // A memory title is enough to keep a conversation out of the index; the message in it is
    // otherwise an ordinary finished one.
    note->setMemoryTitle(QStringLiteral("Recipes"));
    const auto lens = conversation(QStringLiteral("Lens"), Conversation::lensID());
    context().save();

    const auto interpreted = message(chat, QStringLiteral("user"), QStringLiteral("spoken"), 1);
    interpreted->setInterpreted(true);
    const auto unknownStatus = message(chat, QStringLiteral("user"), QStringLiteral("from a newer build"), 2);
    // The text matches none of the statuses used in this test. The table expects a row, so an
    // unknown status counts as finished instead of hiding the message.
    unknownStatus->setStatusRaw(QStringLiteral("archived"));
    context().save();

    const struct
    {
        const char *name;
        std::shared_ptr<Message> message;
        // Whether rowOf must return a row for this message.
        bool row;
    } cases[] = {
        {"question", message(chat, QStringLiteral("user"), QStringLiteral("  green tea?  "), 3), true},
        {"answer", message(chat, QStringLiteral("assistant"), QStringLiteral("Steep it briefly."), 4), true},
        {"unknown status", unknownStatus, true},
        {"interpreted", interpreted, false},
        {"streaming", message(chat, QStringLiteral("assistant"), QStringLiteral("Ste"), 5, MessageStatus::Streaming), false},
        {"failed", message(chat, QStringLiteral("assistant"), QStringLiteral("failed"), 6, MessageStatus::Error), false},
        {"blank", message(chat, QStringLiteral("user"), QStringLiteral(" \n "), 7), false},
        {"other role", message(chat, QStringLiteral("system"), QStringLiteral("setup"), 8), false},
        {"note conversation", message(note, QStringLiteral("user"), QStringLiteral("keep this"), 9), false},
        {"lens conversation", message(lens, QStringLiteral("user"), QStringLiteral("what is this"), 10), false},
    };
    for (const auto &c : cases) {
        const auto built = ChatIndexBackfill::rowOf(*c.message);
        EXPECT_EQ(built.has_value(), c.row) << c.name;
        if (built) {
            // Each case that expects a row lives in the "Tea" conversation, so its id and title
            // can be compared directly.
            EXPECT_EQ(built->conversation, chat->id()) << c.name;
            EXPECT_EQ(built->message, c.message->id()) << c.name;
            EXPECT_EQ(built->title, QStringLiteral("Tea")) << c.name;
            EXPECT_EQ(built->date, c.message->createdAt()) << c.name;
            // Text is stored trimmed: "  green tea?  " becomes "green tea?". The blank case trims
            // to nothing and so has no row at all.
            EXPECT_EQ(built->text, c.message->content().trimmed()) << c.name;
        }
    }
}

TEST_F(ChatIndexBackfillTest, AnAnswerIndexesItsQuestionFirst)
{
    const auto chat = conversation(QStringLiteral("Tea"));
    // An older candidate, so that taking the first user message instead of the nearest one would
    // fail.
    const auto earlier = message(chat, QStringLiteral("user"), QStringLiteral("black tea?"), 1);
    const auto byTurn = message(chat, QStringLiteral("user"), QStringLiteral("white tea?"), 2);
    byTurn->setClientTurnId(QStringLiteral("turn-1"));
    const auto latest = message(chat, QStringLiteral("user"), QStringLiteral("oolong?"), 3);
    const auto answer = message(chat, QStringLiteral("assistant"), QStringLiteral("Yes."), 4);
    context().save();

    // The user messages stand at minutes 1, 2 and 3 and the answer at 4, so the nearest earlier
    // one, "oolong?", is chosen.
    EXPECT_EQ(ChatIndexBackfill::questionOf(*answer), latest) << "by date without a turn id";
    answer->setClientTurnId(QStringLiteral("turn-1"));
    context().save();
    // A shared turn id wins over the date: the message at minute 2 is chosen although minute 3 is
    // nearer.
    EXPECT_EQ(ChatIndexBackfill::questionOf(*answer), byTurn);
    const QList<Row> rows = ChatIndexBackfill::rowsOfFinishedAnswer(*answer);
    // Must be fatal, as the next lines index into the list.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).message, byTurn->id());
    EXPECT_EQ(rows.at(1).message, answer->id());
    Q_UNUSED(earlier);
}

TEST_F(ChatIndexBackfillTest, BindingFillsTheIndexAndLaterRunsDropVanishedMessages)
{
    const auto chat = conversation(QStringLiteral("Tea"));
    const auto question = message(chat, QStringLiteral("user"), QStringLiteral("green tea?"), 1);
    const auto answer = message(chat, QStringLiteral("assistant"), QStringLiteral("Steep it briefly."), 2);
    // Still streaming, so it is left out of `expected` and must not reach the index.
    message(chat, QStringLiteral("assistant"), QStringLiteral("half"), 3, MessageStatus::Streaming);

    ChatIndexService &index = make();
    ChatIndexBackfill::bind(index, m_container);
    // bind returns before the first sync has finished; until then the index counts as awaiting its
    // bind.
    EXPECT_TRUE(index.fullState().awaitingBind);
    index.waitForIdle();

    const ChatIndexService::State bound = index.fullState();
    EXPECT_FALSE(bound.awaitingBind);
    EXPECT_TRUE(index.isReadable(bound));
    QList<QUuid> expected{question->id(), answer->id()};
    // messages() is ordered by the id's text in SQL, and QUuid's own ordering may differ, so the
    // expected ids are sorted by the same text.
    std::sort(expected.begin(), expected.end(), [](const QUuid &a, const QUuid &b) {
        return ChatIndexDatabase::idText(a) < ChatIndexDatabase::idText(b);
    });
    EXPECT_EQ(messages(), expected);
    EXPECT_EQ(meta("backfilled"), QStringLiteral("1"));

    // The answer goes from the store without the index hearing of it; the
    // next run removes its row and does not backfill again.
    context().remove(answer);
    context().save();
    ChatIndexBackfill::syncWithHistory(*m_container, index);
    EXPECT_EQ(messages(), QList<QUuid>{question->id()});
}

TEST_F(ChatIndexBackfillTest, BackfillWritesEveryBatchOnlyUnderItsOwnEpoch)
{
    // More than two batches, saved at once so the store's order differs from
    // creation order.
    const auto chat = Conversation::create(QStringLiteral("Long"), QUuid::createUuid(), [] { return kNoon; });
    context().insert(chat);
    QSet<QUuid> expected;
    for (int i = 0; i < 2 * ChatIndexBackfill::kBatchSize + 50; ++i) {
        // Dates run backwards: i = 0 is 12:00:00, i = 1 is 11:59:59, so the messages are inserted
        // newest first.
        const QDateTime at = kNoon.addSecs(-i);
        auto made = Message::create(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                    QStringLiteral("line %1").arg(i), MessageStatus::Done, [at] { return at; });
        made->setConversation(chat);
        context().insert(made);
        expected.insert(made->id());
    }
    context().save();

    ChatIndexService &index = make();
    // A generation that already moved writes nothing and marks nothing.
    ChatIndexBackfill::backfill(*m_container, index, index.fullState().epoch + 1);
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_FALSE(index.readBackfilledFlag().first);

    ChatIndexBackfill::backfill(*m_container, index, index.fullState().epoch);
    const QList<QUuid> indexed = messages();
    // Compared as sets, since messages() sorts by id and `expected` has no order.
    EXPECT_EQ(QSet<QUuid>(indexed.begin(), indexed.end()), expected);
    EXPECT_EQ(meta("backfilled"), QStringLiteral("1"));
}

TEST_F(ChatIndexBackfillTest, AnEmptyIndexWithTheFlagSetIsFilledAgain)
{
    const auto chat = conversation(QStringLiteral("Tea"));
    const auto question = message(chat, QStringLiteral("user"), QStringLiteral("green tea?"), 1);
    ChatIndexService &index = make();
    // A new service starts at epoch 0, so the flag is accepted although no row was written.
    ASSERT_TRUE(index.markBackfilled(0));
    ChatIndexBackfill::syncWithHistory(*m_container, index);
    EXPECT_EQ(messages(), QList<QUuid>{question->id()});

    // A history with nothing indexable leaves an empty, flagged index alone.
    context().remove(question);
    context().save();
    ChatIndexBackfill::syncWithHistory(*m_container, index);
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(meta("backfilled"), QStringLiteral("1"));
}

TEST_F(ChatIndexBackfillTest, ASettledAnswerIsIndexedThroughTheQueue)
{
    const auto chat = conversation(QStringLiteral("Tea"));
    const auto question = message(chat, QStringLiteral("user"), QStringLiteral("green tea?"), 1);
    const auto answer = message(chat, QStringLiteral("assistant"), QStringLiteral("Steep it briefly."), 2);
    ChatIndexService &index = make();
    // The service gets its rows from this builder, which is why one answer below leads to two
    // rows.
    index.setRowBuilder(&ChatIndexBackfill::rowsOfFinishedAnswer);
    // Renamed after the messages were saved: the index must hold the title as it is when the rows
    // are built.
    chat->setTitle(QStringLiteral("Brewing"));
    context().save();
    index.indexFinishedMessage(*answer);
    index.waitForIdle();
    EXPECT_EQ(messages().size(), 2);
    EXPECT_EQ(title(chat->id()), QStringLiteral("Brewing"));
    Q_UNUSED(question);
}

TEST_F(ChatIndexBackfillTest, AReplacedConversationStoreEmptiesTheIndexOnce)
{
    EXPECT_TRUE(std::holds_alternative<ChatIndexBackfill::InMemory>(ChatIndexBackfill::storeIdentity(*m_container)));

    // Opens a store file in the temporary folder. The container can come back null, so callers
    // assert on it.
    const auto openFileStore = [&](const QString &name) {
        StoreContainer::OpenOptions options;
        options.storePath = m_folder.filePath(name);
        return StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, options).container;
    };
    const auto first = openFileStore(QStringLiteral("first.store"));
    ASSERT_TRUE(first);
    const auto identity = ChatIndexBackfill::storeIdentity(*first);
    ASSERT_TRUE(std::holds_alternative<QString>(identity));
    EXPECT_EQ(std::get<QString>(identity), ChatIndexDatabase::idText(first->storeIdentity()));

    ChatIndexService &index = make();
    ChatIndexBackfill::syncWithHistory(*first, index);
    EXPECT_EQ(meta("store"), std::get<QString>(identity));
    // The first store seen is only recorded; no earlier identity differs from it, so nothing is
    // emptied and the epoch stays.
    EXPECT_EQ(index.fullState().epoch, 0);

    insert({row(QUuid::createUuid(), QStringLiteral("from the first store"))});
    const auto second = openFileStore(QStringLiteral("second.store"));
    ASSERT_TRUE(second);
    ChatIndexBackfill::syncWithHistory(*second, index);
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(meta("store"), ChatIndexDatabase::idText(second->storeIdentity()));
    // Both counters go from 0 to 1: the replacement is counted once, not once per step of the
    // sync.
    EXPECT_EQ(index.fullState().epoch, 1);
    EXPECT_EQ(index.fullState().recallEpoch, 1);
}

}  // namespace ChatIndexServiceBackfillTests
