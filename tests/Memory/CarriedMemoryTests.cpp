// What a re-sent question carries of its earlier attempt: taken from the
// earlier message, it narrows the new plan's offers and completes the new
// answer's record.
#include "oru/Memory/Turns/MemoryTurnPlanner.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Memory/Store/MemoryFileWrites.h"

#include <gtest/gtest.h>

namespace CarriedMemoryTests {

namespace {

using MemoryTurnPlanner::attach;
using MemoryTurnPlanner::completeRecord;
using MemoryTurnPlanner::fromPreviousAnswer;

// Equal texts give equal hashes, so the tests can state "unchanged" or "edited" simply by choosing
// the text.
QString hashOf(const char *text)
{
    return MemoryFiles::contentHash(QString::fromUtf8(text));
}

// A note that rode is known by title and content hash, so the same title with other text is a
// different entry.
RodeNote rode(const char *title, const char *text)
{
    return {QString::fromUtf8(title), hashOf(text)};
}

// A planned record as the planner makes it, in folder "app".
MemoryTurnRecord planned()
{
    // The numbers differ from those the tests give the earlier record, so a merged result shows
    // which side each value came from. Fields not set here, such as read, selected, recurring and
    // excerpts, keep their defaults.
    MemoryTurnRecord r;
    r.rode = {rode("Trip", "boots"), rode("Diet", "no nuts")};
    r.titles = QStringList{QStringLiteral("Trip"), QStringLiteral("Diet")};
    r.total = 3;
    r.stored = QStringLiteral("app");
    r.generation = 4;
    r.rodeFolder = QStringLiteral("app");
    r.titlesFolder = QStringLiteral("app");
    r.asksBeforeDropping = true;
    r.suggest = true;
    r.suggestGeneration = 2;
    r.keeps = true;
    return r;
}

class CarriedMemoryTest : public ::testing::Test
{
protected:
    std::shared_ptr<Message> stored(bool neverSent, const std::optional<MemoryTurnRecord> &record)
    {
        auto m = Message::create(QStringLiteral("user"), QStringLiteral("q"), MessageStatus::Done);
        m->setConversation(conversation);
        m->setNeverSent(neverSent);
        m->setMemoryTurnRecord(record);
        // Inserting and saving puts the message in the store, which is what sets it apart from the
        // detached message in the test below.
        context.insert(m);
        context.save();
        return m;
    }

    // The order of these three members matters: context refers into the container that opened
    // holds, and the conversation's initializer already inserts into context.
    StoreContainer::OpenedStore opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true);
    ModelContext &context = opened.container->mainContext();
    std::shared_ptr<Conversation> conversation = [this] {
        auto c = Conversation::create(QStringLiteral("c"), QUuid::createUuid());
        context.insert(c);
        return c;
    }();
};

TEST_F(CarriedMemoryTest, TheEarlierMessageDecidesWhatIsCarried)
{
    MemoryTurnRecord earlier = planned();
    earlier.selected = true;
    earlier.read = QStringList{QStringLiteral("Trip")};
    earlier.recalled = QList<RecalledConversation>{{QStringLiteral("c1"), QStringLiteral("Earlier"), QStringLiteral("2026-12-01")}};
    const auto withRecord = stored(false, earlier);
    const auto withoutRecord = stored(false, std::nullopt);
    const auto neverSent = stored(true, earlier);
    const auto deleted = stored(false, earlier);
    // The message is saved first and removed afterwards, so the shared pointer still holds an
    // object whose stored counterpart is gone.
    context.remove(deleted);
    context.save();
    const auto detached = Message::create(QStringLiteral("user"), QStringLiteral("q"), MessageStatus::Done);
    // Never inserted into a context, though it has the same record as the stored message.
    detached->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(earlier));
    const std::optional<QString> turn = QStringLiteral("turn-1");

    // What a record yields in every case that reads one: folder, selection, read titles and
    // recalled conversations. The variants below differ only in rode and line.
    CarriedMemory fromRecord;
    fromRecord.folder = QStringLiteral("app");
    fromRecord.selected = true;
    fromRecord.read = earlier.read;
    fromRecord.recalled = earlier.recalled;

    struct Case
    {
        const char *name;
        std::optional<QString> turn;
        std::shared_ptr<Message> message;
        CarriedMemory expected;
    };
    // Only a re-sent turn whose message is still stored carries both the notes that rode and the
    // earlier record itself as line.
    CarriedMemory live = fromRecord;
    live.rode = earlier.rode;
    live.line = earlier;
    // Without a turn id both rode and line stay unset.
    CarriedMemory noTurn = fromRecord;
    CarriedMemory gone = fromRecord;
    // An empty list is not the same as unset. Empty says that nothing rode earlier, so
    // completeRecord keeps no rode notes; unset puts no limit on them.
    gone.rode = QList<RodeNote>();
    // Outside a store the notes that rode are still carried, but not the line.
    CarriedMemory outside = fromRecord;
    outside.rode = earlier.rode;
    CarriedMemory noRecord;
    // A sent message without a record counts as an attempt without memory: nothing rode, and the
    // line is the no-memory record.
    noRecord.rode = QList<RodeNote>();
    noRecord.line = MemoryTurnPlanner::noMemoryRecord();
    // With a turn id but no message, nothing is known to have ridden and there is no line to
    // merge.
    CarriedMemory noMessage;
    noMessage.rode = QList<RodeNote>();

    const Case cases[] = {
        {"a re-sent turn", turn, withRecord, live},
        {"no turn id", std::nullopt, withRecord, noTurn},
        {"a turn id without a message", turn, nullptr, noMessage},
        {"never sent", turn, neverSent, CarriedMemory{}},
        {"deleted meanwhile", turn, deleted, gone},
        {"not in a store", turn, detached, outside},
        {"an earlier answer without a record", turn, withoutRecord, noRecord},
    };
    // The never-sent row expects an empty CarriedMemory although its message has a full record, so
    // that turn is treated like a first question.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fromPreviousAnswer(c.turn, c.message), c.expected);
    }
    EXPECT_EQ(MemoryTurnPlanner::noMemoryRecord().noMemory, true);
    EXPECT_EQ(MemoryTurnPlanner::noMemoryRecord().writes, QList<MemoryWrite>());
    EXPECT_TRUE(MemoryTurnPlanner::noMemoryRecord().rode.isEmpty());
}

TEST(CarriedOffersTest, AReSentTurnIsNeverOfferedMoreThanBefore)
{
    // The payload and the record both state the offers, so narrowing has to change the two
    // together.
    MemoryTurn::Plan plan;
    plan.payload = MemoryPayload{};
    plan.payload->suggest = true;
    plan.payload->recurring = true;
    plan.payload->keeps = true;
    plan.record = planned();
    plan.record->recurring = true;

    // The earlier line holds nothing but the two offers; nullopt stands for an offer that was not
    // made.
    const auto earlier = [](std::optional<bool> suggest, std::optional<bool> keeps) {
        CarriedMemory carried;
        carried.line = MemoryTurnRecord{};
        carried.line->suggest = suggest;
        carried.line->keeps = keeps;
        return carried;
    };
    MemoryTurn::Plan noKeeps = plan;
    noKeeps.payload->keeps.reset();
    noKeeps.record->keeps.reset();
    // The expected plan comes from the production helper, so the checks after it pin what the
    // helper does: suggest and recurring are cleared, but the suggestion generation 2 stays.
    const MemoryTurn::Plan noOffers = MemoryTurnPlanner::withoutSuggestions(plan);
    EXPECT_EQ(noOffers.payload->suggest, std::nullopt);
    EXPECT_EQ(noOffers.record->recurring, std::nullopt);
    EXPECT_EQ(noOffers.record->suggestGeneration, 2);

    struct Case
    {
        const char *name;
        CarriedMemory carried;
        MemoryTurn::Plan expected;
    };
    // An earlier turn that could not suggest loses every offer even if its record says keeps,
    // because suggest decides first. Without a line, as for a first question, the plan passes
    // unchanged.
    const Case cases[] = {
        {"a first question", CarriedMemory{}, plan},
        {"earlier could suggest and keep", earlier(true, true), plan},
        {"earlier could suggest only", earlier(true, std::nullopt), noKeeps},
        {"earlier could not suggest", earlier(std::nullopt, true), noOffers},
        {"earlier used no memory", [] {
             CarriedMemory c;
             c.line = MemoryTurnPlanner::noMemoryRecord();
             return c;
         }(), noOffers},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attach(plan, c.carried), c.expected);
    }
    // An empty plan has nothing to narrow and must come back equal, not filled in.
    EXPECT_EQ(attach(MemoryTurn::Plan::empty(), earlier(std::nullopt, std::nullopt)), MemoryTurn::Plan::empty());
}

TEST(CarriedRecordTest, AFirstQuestionOnlyGetsItsExcerptCount)
{
    // Only a count above zero is written. Both 0 and nullopt leave excerpts unset, and without a
    // planned record even a count of 3 creates none.
    MemoryTurnRecord two = planned();
    two.excerpts = 2;
    EXPECT_EQ(completeRecord(planned(), 2, CarriedMemory{}), two);
    EXPECT_EQ(completeRecord(planned(), 0, CarriedMemory{}), planned());
    EXPECT_EQ(completeRecord(planned(), std::nullopt, CarriedMemory{}), planned());
    EXPECT_EQ(completeRecord(std::nullopt, 3, CarriedMemory{}), std::nullopt);
}

TEST(CarriedRecordTest, OnlyNotesThatRodeUnchangedInTheSameFolderAreCarried)
{
    MemoryTurnRecord now = planned();
    // Against the carried list below, "trip" differs only in case, "Diet" has new text and "Gear"
    // is new, so each note tests one reason to stay or leave.
    now.rode = {rode("trip", "boots"), rode("Diet", "no nuts, no milk"), rode("Gear", "tent")};
    now.selected = true;
    now.writes = QList<MemoryWrite>();

    CarriedMemory carried;
    carried.rode = QList<RodeNote>{rode("Trip", "boots"), rode("Diet", "no nuts"), rode("Old", "gone")};
    carried.folder = QStringLiteral("app");
    carried.recalled = QList<RecalledConversation>{{QStringLiteral("c1"), QStringLiteral("E"), QStringLiteral("2026-12-01")}};

    // Titles, total, stored and the excerpt count of 5 are missing from the result, because rode
    // is carried here without a line to supply the shown lists.
    MemoryTurnRecord expected;
    // "Diet" was edited between the attempts: it leaves although its title rode twice.
    expected.rode = {rode("Trip", "boots")};
    // Without an earlier read list, the read titles are those that rode both times, whatever their
    // text: Trip and Diet qualify, Gear and Old each rode only once. The earlier spelling "Trip"
    // replaces "trip".
    expected.read = QStringList{QStringLiteral("Trip"), QStringLiteral("Diet")};
    expected.selected = true;
    expected.writes = QList<MemoryWrite>();
    expected.generation = 4;
    expected.rodeFolder = QStringLiteral("app");
    expected.suggest = true;
    expected.suggestGeneration = 2;
    expected.keeps = true;
    expected.asksBeforeDropping = true;
    expected.recalled = carried.recalled;
    EXPECT_EQ(completeRecord(now, 5, carried), expected);

    // The earlier read list, when kept, decides the read titles.
    carried.read = QStringList{QStringLiteral("GEAR"), QStringLiteral("Old")};
    // "GEAR" matches the new "Gear" regardless of case and keeps the earlier spelling. "Old" did
    // not ride now and drops out, as do Trip and Diet, which the earlier list does not name.
    expected.read = QStringList{QStringLiteral("GEAR")};
    EXPECT_EQ(completeRecord(now, 5, carried), expected);

    // Another folder since: nothing carried over.
    carried.folder = QStringLiteral("F-1");
    // The carried folder "F-1" no longer equals the record's rodeFolder "app", so even matching
    // titles do not count. The recalled conversations do not depend on the folder and stay in the
    // expected record.
    expected.rode.clear();
    expected.read = QStringList();
    EXPECT_EQ(completeRecord(now, 5, carried), expected);

    // The earlier selection marks the record as selected.
    now.selected.reset();
    carried.selected = true;
    EXPECT_EQ(completeRecord(now, 0, carried)->selected, true);
    // An earlier false adds nothing: selected stays unset rather than becoming false.
    carried.selected = false;
    EXPECT_EQ(completeRecord(now, 0, carried)->selected, std::nullopt);
}

TEST(CarriedRecordTest, TheEarlierRecordDecidesWhatTheNewOneShows)
{
    // Each field changed here differs from the plan, so the merge has to show a choice: total 9
    // against 3, suggestion generation 1 against 2, and keeps missing against true.
    MemoryTurnRecord earlier = planned();
    earlier.titles = QStringList{QStringLiteral("Trip")};
    earlier.total = 9;
    earlier.stored = QStringLiteral("folder");
    earlier.folderName = QStringLiteral("Notes");
    earlier.titlesFolder = QStringLiteral("F-1");
    earlier.excerpts = 1;
    earlier.recurring = true;
    earlier.keeps.reset();
    earlier.suggestGeneration = 1;
    earlier.recalled = QList<RecalledConversation>{{QStringLiteral("c1"), QStringLiteral("E"), QStringLiteral("2026-12-01")}};

    CarriedMemory carried;
    carried.line = earlier;
    const auto merged = completeRecord(planned(), 3, carried);
    ASSERT_TRUE(merged);
    // The earlier record supplies the shown lists and the offers, including the absence of keeps.
    // Its excerpt count 1 also wins over the 3 passed in. The rode notes, generation and folder
    // remain the plan's.
    MemoryTurnRecord expected = planned();
    expected.titles = earlier.titles;
    expected.total = 9;
    expected.stored = QStringLiteral("folder");
    expected.folderName = QStringLiteral("Notes");
    expected.titlesFolder = QStringLiteral("F-1");
    expected.excerpts = 1;
    expected.recalled = earlier.recalled;
    expected.recurring = true;
    expected.keeps.reset();
    expected.suggestGeneration = 1;
    EXPECT_EQ(merged, expected);

    // Without a plan record the earlier one gives the shown lists.
    MemoryTurnRecord bare;
    // The rode notes and the offers are left out here, although the earlier record has both.
    // Writes is set to an empty list, and generation 4 and folder "app" come from the earlier
    // record.
    bare.writes = QList<MemoryWrite>();
    bare.generation = 4;
    bare.rodeFolder = QStringLiteral("app");
    bare.titles = earlier.titles;
    bare.total = 9;
    bare.stored = QStringLiteral("folder");
    bare.folderName = QStringLiteral("Notes");
    bare.titlesFolder = QStringLiteral("F-1");
    bare.excerpts = 1;
    bare.recalled = earlier.recalled;
    bare.suggestGeneration = 1;
    EXPECT_EQ(completeRecord(std::nullopt, 0, carried), bare);
}

TEST(CarriedRecordTest, AnEarlierAttemptWithoutMemoryMarksTheNewOneSo)
{
    CarriedMemory carried;
    carried.rode = QList<RodeNote>();
    carried.line = MemoryTurnPlanner::noMemoryRecord();
    // The plan offers suggestions and keeps, and recalled is added, so that the merge has
    // something to take away.
    MemoryTurnRecord now = planned();
    now.recalled = QList<RecalledConversation>{{QStringLiteral("c1"), QStringLiteral("E"), QStringLiteral("2026-12-01")}};

    const auto merged = completeRecord(now, 2, carried);
    ASSERT_TRUE(merged);
    // Rode notes, titles, offers, recalled conversations and the excerpt count 2 are all dropped.
    // What remains from the plan is bookkeeping: generation, folder, suggestion generation and
    // asksBeforeDropping.
    MemoryTurnRecord expected;
    expected.noMemory = true;
    expected.read = QStringList();
    expected.writes = QList<MemoryWrite>();
    expected.generation = 4;
    expected.rodeFolder = QStringLiteral("app");
    expected.suggestGeneration = 2;
    expected.asksBeforeDropping = true;
    EXPECT_EQ(merged, expected);
    // With no planned record there is nothing to mark, so no record is made.
    EXPECT_EQ(completeRecord(std::nullopt, 2, carried), std::nullopt);
}

TEST(CarriedRecordTest, AnOlderEarlierRecordKeepsOnlyItsOffers)
{
    // This record has no titles, total or stored value, so it cannot supply the shown lists as the
    // earlier record in the previous merge test does.
    MemoryTurnRecord older;
    older.rode = {rode("Trip", "boots")};
    older.generation = 1;
    older.rodeFolder = QStringLiteral("app");
    older.recalled = QList<RecalledConversation>{{QStringLiteral("c1"), QStringLiteral("E"), QStringLiteral("2026-12-01")}};
    older.suggest = true;
    older.suggestGeneration = 8;
    CarriedMemory carried;
    carried.line = older;

    // The planned lists therefore stay, and the older recalled conversations are not taken over.
    // Only the offers follow the older record: keeps goes because it was unset there, and the
    // suggestion generation becomes 8.
    MemoryTurnRecord expected = planned();
    expected.keeps.reset();
    expected.suggestGeneration = 8;
    EXPECT_EQ(completeRecord(planned(), 0, carried), expected);

    // Without a plan the older record supplies its rode notes, generation, folder and recalled
    // conversations. Its suggest flag and suggestion generation 8 are left out, unlike the
    // generation 1 that survives in the bare record above.
    MemoryTurnRecord fromOlder;
    fromOlder.rode = older.rode;
    fromOlder.generation = 1;
    fromOlder.rodeFolder = QStringLiteral("app");
    fromOlder.recalled = older.recalled;
    fromOlder.writes = QList<MemoryWrite>();
    EXPECT_EQ(completeRecord(std::nullopt, 0, carried), fromOlder);
}

} // namespace

}  // namespace CarriedMemoryTests
