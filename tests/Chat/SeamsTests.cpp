// The chat's view of its neighbours: composer drafts, the recall check
// against the chat index, the carried memory of a resent question, the memory
// record's JSON, and what each neighbour does while nothing is installed
// behind it.
#include "oru/Chat/ChatErrandRoute.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatVoice.h"
#include "oru/Chat/ComposerDrafts.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"

#include "tests/Client/ClientFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace SeamsTests {

namespace {

// ComposerDrafts matches its entries on the conversation id in capitals and without braces.
// QUuid::toString gives lower case by default, so a key built without both steps would not be
// found.
QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// ---------------------------------------------------------------- composer drafts

class ComposerDraftsTest : public ::testing::Test
{
protected:
    void set(const DefaultsDictionary &drafts) { defaults.set(QLatin1String(ComposerDrafts::kDefaultsKey), drafts); }
    QStringList keys() const
    {
        const auto drafts = defaults.dictionaryValue(QLatin1String(ComposerDrafts::kDefaultsKey));
        return drafts ? drafts->keys() : QStringList{QStringLiteral("<none>")};
    }

    MemoryUserDefaults defaults;
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
};

TEST_F(ComposerDraftsTest, RetainKeepsOnlyTheDraftsOfTheGivenConversations)
{
    set({{upper(a), QStringLiteral("one")}, {upper(b), QStringLiteral("two")}, {QStringLiteral("junk"), 1}});
    // The id c has no draft, and keeping it must not create an entry. The "junk" key is no
    // conversation id at all, so it goes together with b.
    ComposerDrafts::retainConversations({a, c}, defaults);
    EXPECT_EQ(keys(), QStringList{upper(a)});
    EXPECT_EQ(defaults.dictionaryValue(QLatin1String(ComposerDrafts::kDefaultsKey))->value(upper(a)).toString(),
              QStringLiteral("one"));

    ComposerDrafts::retainConversations({}, defaults);
    EXPECT_TRUE(keys().isEmpty());
}

TEST_F(ComposerDraftsTest, DropRemovesOnlyTheGivenConversations)
{
    set({{upper(a), QStringLiteral("one")}, {upper(b), QStringLiteral("two")}});
    // The signal count tells whether the defaults were written, which the unchanged content alone
    // could not show.
    QSignalSpy changed(&defaults, &UserDefaults::changed);

    // Neither an empty set nor an id without a draft may cause a write, so the count stays at 0.
    ComposerDrafts::dropConversations({}, defaults);
    ComposerDrafts::dropConversations({c}, defaults);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(keys().size(), 2);

    // One known and one unknown id in the same call: b goes, c is passed over, and the defaults
    // change once.
    ComposerDrafts::dropConversations({b, c}, defaults);
    EXPECT_EQ(keys(), QStringList{upper(a)});
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ComposerDraftsTest, AnUnreadableStoreIsLeftAlone)
{
    // A string sits where the dictionary belongs. Both calls must return without replacing it,
    // even the retain with an empty set, which would empty a readable store.
    defaults.set(QLatin1String(ComposerDrafts::kDefaultsKey), QStringLiteral("not a dictionary"));
    ComposerDrafts::retainConversations({}, defaults);
    ComposerDrafts::dropConversations({a}, defaults);
    EXPECT_EQ(defaults.stringValue(QLatin1String(ComposerDrafts::kDefaultsKey)), QStringLiteral("not a dictionary"));
}

// ---------------------------------------------------------------- recall against the index

namespace {
// Replaces just the epoch, so a case can choose the number that the plan's own epoch is compared
// with.
class EpochIndex : public ChatIndex
{
public:
    explicit EpochIndex(qint64 epoch) : m_epoch(epoch) {}
    qint64 recallEpoch() const override { return m_epoch; }

private:
    qint64 m_epoch;
};
} // namespace

TEST(RecallPlanTest, RecallRidesOnlyWhileTheIndexEpochIsUnchanged)
{
    MemoryPayload payload;
    payload.writable = true;
    payload.recall = QList<RecallItem>{{QStringLiteral("Trip"), QStringLiteral("2026-12-01"), QStringLiteral("We packed")}};
    payload.recurring = true;
    // Recall and recurring fall away together while writable stays true. The comparison therefore
    // fails if the payload is dropped whole or if recurring is left behind.
    MemoryPayload withoutRecall = payload;
    withoutRecall.recall.reset();
    withoutRecall.recurring.reset();

    struct Case
    {
        const char *name;
        std::optional<qint64> planEpoch;
        qint64 indexEpoch;
        std::optional<MemoryPayload> expected;
    };
    // The last case sets a missing plan epoch against index epoch 0, so a missing epoch must not
    // be read as 0 and taken for a match.
    const Case cases[] = {
        {"same epoch keeps the recall", 7, 7, payload},
        {"the index moved on", 7, 8, withoutRecall},
        {"no epoch in the plan", std::nullopt, 0, withoutRecall},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTurn::Plan plan;
        plan.payload = payload;
        plan.recallEpoch = c.planEpoch;
        EXPECT_EQ(RecallPlan::confirmedAgainstIndex(plan, EpochIndex(c.indexEpoch)), c.expected);
    }
    // The empty plan gives no payload at all, which differs from a payload whose recall fields
    // were reset.
    EXPECT_EQ(RecallPlan::confirmedAgainstIndex(MemoryTurn::Plan::empty(), EpochIndex(0)), std::nullopt);
}

// ---------------------------------------------------------------- carried memory

TEST(CarriedMemoryTest, WithoutTheMemoryTurnsNothingIsCarried)
{
    auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true);
    ModelContext &context = opened.container->mainContext();
    auto earlier = Message::create(QStringLiteral("user"), QStringLiteral("q"), MessageStatus::Done);
    MemoryTurnRecord record;
    // The earlier message records a note that rode with it, so there is something that could be
    // carried and the empty result below is not due to a lack of data.
    record.rode = {RodeNote{QStringLiteral("Diet"), QString(64, u'a')}};
    earlier->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    context.insert(earlier);
    context.save();

    const CarriedMemory carried = CarriedMemory::fromPreviousAnswer(QStringLiteral("turn-1"), earlier);
    EXPECT_EQ(carried, CarriedMemory{});
    // The titles are absent, not an empty list; callers have to tell the two apart.
    EXPECT_EQ(carried.rodeTitles(), std::nullopt);
}

// ---------------------------------------------------------------- nothing installed

TEST(NothingInstalledTest, NeighboursAnswerWithTheirEmptyBehaviour)
{
    // Memory never rides.
    const auto plan = ClientTest::run(MemoryTurn::plan(QStringLiteral("q"), QUuid::createUuid(), std::nullopt, false,
                                                       ChatIndex::shared(), ChatMemoryStore::shared(), true));
    EXPECT_EQ(plan, MemoryTurn::Plan::empty());
    // Attaching empty carried memory must give back an equal plan.
    EXPECT_EQ(MemoryTurn::Plan::attach(plan, CarriedMemory{}), plan);
    EXPECT_EQ(CarriedMemory::init(std::nullopt, 3, CarriedMemory{}), std::nullopt);
    // Even text that holds the block's opening marker comes back unchanged.
    EXPECT_EQ(MemoryBlock::strippingBlocks(QStringLiteral("<<<ORUMEMORY x")), QStringLiteral("<<<ORUMEMORY x"));
    // The text comes back as a single prose piece that covers its three characters.
    EXPECT_EQ(MemoryBlock::scanPieces(QStringLiteral("abc")),
              (QList<MemoryBlock::Piece>{{MemoryBlock::Piece::Kind::prose, 0, 3}}));

    // The chat index does nothing yet lets the launch clean-up run.
    EXPECT_FALSE(ChatIndex::shared()->isInert());
    // Nor does it recall anything: it is never trusted and makes no pick.
    const std::shared_ptr<ChatIndex> index = ChatIndex::shared();
    EXPECT_FALSE(ChatIndex::isTrusted(index->state(), *index));
    // The plan is a null pointer here, and the next check passes a null plan on to pick, which
    // must accept it and answer with an empty list.
    EXPECT_EQ(RecallPlan::make(QStringLiteral("q"), std::nullopt, *index), nullptr);
    EXPECT_TRUE(RecallPlan::pick(QStringLiteral("q"), nullptr, std::nullopt, QTimeZone::utc()).isEmpty());

    // No errand route: every question stays a chat turn.
    EXPECT_FALSE(ErrandRoute::shared()->isPresent());

    // The voice is off.
    SpokenProgress progress;
    // The buffer holds two finished sentences and a line end, so an empty answer cannot come from
    // waiting for the rest of a sentence.
    progress.buffer = QStringLiteral("A whole sentence. And another one.\n");
    EXPECT_EQ(SpokenProgress::takeReady(progress), std::nullopt);
    EXPECT_EQ(SpokenProgress::flushRemainder(progress), std::nullopt);
    EXPECT_TRUE(SpokenConfirm::blockLines(std::nullopt).isEmpty());
    // A plain "yes" gets no interpretation, so no reply can count as consent while the voice is
    // off.
    EXPECT_EQ(SpokenConfirm::interpretReply(QStringLiteral("yes"), {}), std::nullopt);
}

}  // namespace SeamsTests
