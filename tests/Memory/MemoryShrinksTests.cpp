// A replace that would drop lines of a note waits for the person: Keep
// records the approval and the replace lands only over the very text the
// person saw; Not now declines it for good; neither acts while other memory
// work holds the answer.
#include "oru/Memory/Turns/MemoryShrinks.h"

#include "oru/Memory/Turns/MemoryApplyAnswer.h"
#include "oru/Memory/Turns/MemoryUndo.h"

#include "support/EventLoopHelpers.h"
#include "tests/Memory/ShrinkFixture.h"

namespace MemoryShrinksTests {

using namespace shrinkfixture;
using shrinkfixture::hashOf; // not another file's helper of the same name

namespace {

class MemoryShrinks : public ShrinkFixture
{
};

PlannedBlock block(const QString &title, bool done, std::optional<MemoryWrite> result,
                   std::optional<SuggestionApproval> approval = std::nullopt)
{
    PlannedBlock planned;
    planned.title = title;
    planned.done = done;
    planned.outcome = std::move(result);
    planned.approval = std::move(approval);
    return planned;
}

const SuggestionApproval kApproval{A::replaced, QStringLiteral("before"), QStringLiteral("app")};

} // namespace

TEST(MemoryShrinkRecord, DecliningFindsTheWaitingWriteAndItsBlock)
{
    const QString precomposed = QStringLiteral("Caf\u00e9 plans");
    const QString decomposed = QStringLiteral("CAFE\u0301 PLANS");
    MemoryWrite waits = outcome(precomposed, A::shrinkPending);
    waits.beforeHash = QStringLiteral("before");
    waits.dropped = 2;
    MemoryWrite declined = waits;
    declined.action = A::shrinkDeclined;

    struct Case
    {
        const char *name;
        std::optional<QList<MemoryWrite>> writes;
        QList<PlannedBlock> plan;
        QString title;
        // Expected: none, or the writes and the plan after.
        std::optional<std::pair<std::optional<QList<MemoryWrite>>, QList<PlannedBlock>>> after;
    };
    const PlannedBlock other = block(QStringLiteral("Other"), true, outcome(QStringLiteral("Other"), A::created));
    const Case cases[] = {
        {"a waiting write and its block", QList<MemoryWrite>{outcome(QStringLiteral("Other"), A::created), waits},
         {other, block(precomposed, true, waits)}, decomposed,
         {{QList<MemoryWrite>{outcome(QStringLiteral("Other"), A::created), declined},
           {other, block(precomposed, true, declined)}}}},
        {"after Keep, before the replace landed", QList<MemoryWrite>{waits},
         {block(precomposed, false, waits, kApproval)}, precomposed,
         {{QList<MemoryWrite>{declined}, {block(precomposed, true, declined)}}}},
        {"a waiting write whose block is gone", QList<MemoryWrite>{waits}, {other}, precomposed,
         {{QList<MemoryWrite>{declined}, {other}}}},
        {"declined already", QList<MemoryWrite>{declined}, {block(precomposed, true, declined)}, precomposed,
         std::nullopt},
        {"another note waits", QList<MemoryWrite>{waits}, {block(precomposed, true, waits)}, QStringLiteral("Trip"),
         std::nullopt},
        {"no writes yet, a waiting block", std::nullopt, {block(precomposed, true, waits)}, decomposed,
         {{std::nullopt, {block(precomposed, true, declined)}}}},
        {"no writes yet, an approved block without a waiting outcome", std::nullopt,
         {block(precomposed, false, std::nullopt, kApproval)}, decomposed,
         {{std::nullopt, {block(precomposed, true, outcome(decomposed, A::shrinkDeclined))}}}},
        {"no writes yet, nothing waits", std::nullopt, {other}, precomposed, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTurnRecord record;
        record.writes = c.writes;
        record.plan = c.plan;
        const std::optional<MemoryTurnRecord> result = decliningShrink(record, c.title);
        ASSERT_EQ(result.has_value(), c.after.has_value());
        if (!result)
            continue;
        EXPECT_EQ(result->writes, c.after->first);
        EXPECT_EQ(result->plan, c.after->second);
        EXPECT_FALSE(approvedShrinkIndex(*result).has_value()) << "nothing is left approved";
    }
}

TEST(MemoryShrinkRecord, AnApprovedShrinkIsTheFirstOpenApprovedBlockStillWaiting)
{
    const MemoryWrite waitsTrip = outcome(QStringLiteral("Trip"), A::shrinkPending);
    struct Case
    {
        const char *name;
        std::optional<QList<MemoryWrite>> writes;
        QList<PlannedBlock> plan;
        std::optional<qsizetype> index;
    };
    const Case cases[] = {
        {"the approved block", QList<MemoryWrite>{waitsTrip},
         {block(QStringLiteral("Done"), true, std::nullopt), block(QStringLiteral("TRIP"), false, waitsTrip, kApproval)},
         1},
        {"still waiting for the person", QList<MemoryWrite>{waitsTrip}, {block(QStringLiteral("Trip"), true, waitsTrip)},
         std::nullopt},
        {"approved but its write was declined", QList<MemoryWrite>{outcome(QStringLiteral("Trip"), A::shrinkDeclined)},
         {block(QStringLiteral("Trip"), false, waitsTrip, kApproval)}, std::nullopt},
        {"no writes yet", std::nullopt, {block(QStringLiteral("Trip"), false, waitsTrip, kApproval)}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTurnRecord record;
        record.writes = c.writes;
        record.plan = c.plan;
        EXPECT_EQ(approvedShrinkIndex(record), c.index);
        if (c.writes) {
            EXPECT_EQ(memoryWorkPending(record), c.index.has_value()) << "an approved shrink keeps the answer pending";
        }
    }
    EXPECT_TRUE(hasShrinkPending({outcome(QStringLiteral("Caf\u00e9"), A::shrinkPending)}, QStringLiteral("CAFE\u0301")));
    EXPECT_FALSE(hasShrinkPending({outcome(QStringLiteral("Trip"), A::shrinkDeclined)}, QStringLiteral("Trip")));
}

TEST(MemoryShrinkRecord, SettlingUndoneMovesTheAnswerFlagOntoItsNoteWrites)
{
    MemoryTurnRecord record;
    record.undone = true;
    MemoryWrite ownFlag = outcome(QStringLiteral("Kept apart"), A::appended);
    ownFlag.undone = false;
    record.writes = QList<MemoryWrite>{outcome(QStringLiteral("New"), A::created), ownFlag,
                                       outcome(QStringLiteral("Gone"), A::deleted)};

    settleUndone(record);

    EXPECT_FALSE(record.undone);
    EXPECT_EQ(record.writes->at(0).undone, true) << "the answer's undo stays on the write it covered";
    EXPECT_EQ(record.writes->at(1).undone, false) << "a write's own flag wins";
    EXPECT_EQ(record.writes->at(2).undone, std::nullopt) << "a delete is no note write";
}

TEST_F(MemoryShrinks, KeepRecordsTheApprovalAndTheReplaceLands)
{
    const QString title = QStringLiteral("Trip");
    const QString content = answerText(title, kNew);
    // An answer whose writes were gathered already, and one whose walk was
    // cut short before they were (Keep then runs the answer's whole apply).
    for (const bool settled : {true, false}) {
        SCOPED_TRACE(settled ? "writes settled" : "writes not settled yet");
        put(appRoot(), title, kOld);
        MemoryTurnRecord start = waitingRecord(title, kOld, content);
        if (!settled)
            start.writes = std::nullopt;
        auto message = stored(start, content);
        ASSERT_EQ(message->memoryPending(), !settled);

        EXPECT_TRUE(OruTest::run(MessageMemory::keepShrink(message, title.toLower(), store, &defaults)));

        EXPECT_EQ(noteText(title), kNew);
        const MemoryTurnRecord record = recordOf(*message);
        ASSERT_TRUE(record.writes && record.writes->size() == 1);
        EXPECT_EQ(record.writes->first().action, A::replaced);
        EXPECT_EQ(record.writes->first().beforeHash, hashOf(kOld));
        EXPECT_FALSE(record.writes->first().undone.value_or(record.undone));
        EXPECT_TRUE(record.plan->first().done);
        EXPECT_EQ(record.plan->first().approval, (SuggestionApproval{A::replaced, hashOf(kOld), app()}));
        EXPECT_FALSE(message->memoryPending());
        EXPECT_FALSE(message->modelContext()->hasChanges()) << "the landed write was saved";
        EXPECT_FALSE(MemoryApply::InFlight::contains(message->id()));
        EXPECT_EQ(MemoryTurn::registryEntry(message->id()).value(memoryTitleKey(title)), kOld)
            << "the replaced text is held for the undo";
        EXPECT_FALSE(OruTest::run(MessageMemory::keepShrink(message, title, store, &defaults)))
            << "nothing waits any more";
    }
}

TEST_F(MemoryShrinks, KeepAndNotNowChangeNothingWhenTheyCannotAct)
{
    enum class Setup { memoryOff, applyRuns, actionRuns, otherTitle, declinedAlready };
    struct Case
    {
        const char *name;
        Setup setup;
        bool keep; // Keep, or Not now
    };
    const Case cases[] = {
        {"Keep with Memory off", Setup::memoryOff, true},
        {"Keep while the answer's memory is applied", Setup::applyRuns, true},
        {"Keep while a card action runs", Setup::actionRuns, true},
        {"Not now while the answer's memory is applied", Setup::applyRuns, false},
        {"Keep of a note that does not wait", Setup::otherTitle, true},
        {"Not now of a note that does not wait", Setup::otherTitle, false},
        {"Keep after Not now", Setup::declinedAlready, true},
    };
    const QString title = QStringLiteral("Trip");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(appRoot(), title, kOld);
        const QString content = answerText(title, kNew);
        MemoryTurnRecord start = waitingRecord(title, kOld, content);
        if (c.setup == Setup::declinedAlready)
            start = *decliningShrink(start, title);
        auto message = stored(start, content);
        memoryOn(c.setup != Setup::memoryOff);
        if (c.setup == Setup::applyRuns) {
            ASSERT_TRUE(MemoryApply::InFlight::claim(message->id(), MemoryApply::InFlight::Holder::apply));
        }
        if (c.setup == Setup::actionRuns) {
            ASSERT_TRUE(MemoryApply::InFlight::claim(message->id(), MemoryApply::InFlight::Holder::action));
        }
        const QString asked = c.setup == Setup::otherTitle ? QStringLiteral("Groceries") : title;

        const bool acted = c.keep ? OruTest::run(MessageMemory::keepShrink(message, asked, store, &defaults))
                                  : MessageMemory::declineShrink(*message, asked, store);

        EXPECT_FALSE(acted);
        EXPECT_EQ(recordOf(*message), start);
        EXPECT_EQ(noteText(title), kOld);
        MemoryApply::InFlight::release(store, message->id());
    }
    memoryOn(true);
}

TEST_F(MemoryShrinks, KeepWaitsOutAnApplyInFlight)
{
    const QString title = QStringLiteral("Trip");
    put(appRoot(), title, kOld);
    const QString content = answerText(title, kNew);
    auto message = stored(waitingRecord(title, kOld, content), content);
    ASSERT_TRUE(MemoryApply::InFlight::claim(message->id(), MemoryApply::InFlight::Holder::apply));
    EXPECT_FALSE(OruTest::run(MessageMemory::keepShrink(message, title, store, &defaults)));

    MemoryApply::InFlight::release(store, message->id());
    EXPECT_TRUE(OruTest::run(MessageMemory::keepShrink(message, title, store, &defaults)));
    EXPECT_EQ(noteText(title), kNew);
}

TEST_F(MemoryShrinks, NotNowLeavesTheNoteAndDeclinesForGood)
{
    const QString title = QStringLiteral("Trip");
    put(appRoot(), title, kOld);
    const QString content = answerText(title, kNew);
    for (const bool afterKeep : {false, true}) {
        SCOPED_TRACE(afterKeep ? "after Keep, before the replace landed" : "while it waits");
        auto message = stored(afterKeep ? approvedRecord(title, kOld, content)
                                        : waitingRecord(title, kOld, content),
                              content);
        EXPECT_EQ(message->memoryPending(), afterKeep);

        EXPECT_TRUE(MessageMemory::declineShrink(*message, title, store));

        const MemoryTurnRecord record = recordOf(*message);
        EXPECT_EQ(record.writes->first().action, A::shrinkDeclined);
        EXPECT_EQ(record.writes->first().beforeHash, hashOf(kOld)) << "the declined write keeps its details";
        EXPECT_EQ(record.plan->first().outcome, record.writes->first());
        EXPECT_TRUE(record.plan->first().done);
        EXPECT_FALSE(record.plan->first().approval.has_value());
        EXPECT_FALSE(message->memoryPending());
        EXPECT_FALSE(message->modelContext()->hasChanges());
        EXPECT_FALSE(MemoryApply::InFlight::contains(message->id()));
        EXPECT_FALSE(MessageMemory::declineShrink(*message, title, store)) << "a second Not now changes nothing";

        OruTest::run(MessageMemory::finishApprovedShrink(message, store, &defaults));
        EXPECT_EQ(noteText(title), kOld);
        EXPECT_EQ(recordOf(*message), record);
    }
}

TEST_F(MemoryShrinks, AnApprovalThatNoLongerMatchesTheNoteEndsStale)
{
    const QString title = QStringLiteral("Trip");
    const QString edited = QStringLiteral("Flights: Monday\nHotel: Savoy\n");
    put(appRoot(), title, kOld);
    const QString content = answerText(title, kNew);
    auto message = stored(approvedRecord(title, kOld, content), content);
    put(appRoot(), title, edited); // the person edited the note after Keep

    OruTest::run(MessageMemory::finishApprovedShrink(message, store, &defaults));

    EXPECT_EQ(noteText(title), edited);
    const MemoryTurnRecord record = recordOf(*message);
    EXPECT_EQ(record.writes->first().action, A::stale);
    EXPECT_EQ(record.plan->first().outcome->action, A::stale);
    EXPECT_TRUE(record.plan->first().done);
    EXPECT_FALSE(message->memoryPending());
}

TEST_F(MemoryShrinks, AnApprovedRunThatCannotWriteEndsTheBlock)
{
    struct Case
    {
        const char *name;
        bool wash;
        bool dropBlock;
        A ended;
    };
    const Case cases[] = {
        {"the notes were washed after Keep", true, false, A::washed},
        {"the answer lost the block", false, true, A::failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString title = QStringLiteral("Trip");
        put(appRoot(), title, kOld);
        const QString content = answerText(title, kNew);
        auto message = stored(approvedRecord(title, kOld, content), content);
        if (c.wash)
            store->raiseWashGeneration();
        if (c.dropBlock)
            message->setContent(QStringLiteral("Here you go."));

        OruTest::run(MessageMemory::finishApprovedShrink(message, store, &defaults));

        EXPECT_EQ(noteText(title), kOld);
        const MemoryTurnRecord record = recordOf(*message);
        EXPECT_EQ(record.writes->first(), outcome(title, c.ended));
        EXPECT_EQ(record.plan->first().outcome, outcome(title, c.ended));
        EXPECT_TRUE(record.plan->first().done);
        EXPECT_FALSE(message->memoryPending());
        EXPECT_FALSE(MemoryApply::InFlight::contains(message->id()));
    }
}

TEST_F(MemoryShrinks, AnApprovedShrinkWaitsWhileMemoryIsOffAndLandsOnceItIsOn)
{
    const QString title = QStringLiteral("Trip");
    put(appRoot(), title, kOld);
    const QString content = answerText(title, kNew);
    auto message = stored(waitingRecord(title, kOld, content), content);
    holdRecovery();

    // Keep records the approval at once; the run then waits for the recovery.
    auto kept = OruTest::start(MessageMemory::keepShrink(message, title, store, &defaults));
    const MemoryTurnRecord approved = recordOf(*message);
    EXPECT_EQ(approved.plan->first().approval, (SuggestionApproval{A::replaced, hashOf(kOld), app()}));
    EXPECT_FALSE(approved.plan->first().done);
    EXPECT_EQ(approved.writes->first().action, A::shrinkPending);
    EXPECT_TRUE(message->memoryPending());

    memoryOn(false); // switched off while the run waits
    releaseRecovery();
    ASSERT_TRUE(OruTest::spinUntil([&] { return kept->done; }));
    EXPECT_EQ(kept->value, true);
    OruTest::run(MessageMemory::finishApprovedShrink(message, store, &defaults));
    EXPECT_EQ(noteText(title), kOld);
    EXPECT_EQ(recordOf(*message).writes, approved.writes);
    EXPECT_EQ(approvedShrinkIndex(recordOf(*message)), 0);
    EXPECT_TRUE(message->memoryPending());

    memoryOn(true);
    OruTest::run(MessageMemory::finishApprovedShrink(message, store, &defaults));
    EXPECT_EQ(noteText(title), kNew);
    EXPECT_EQ(recordOf(*message).writes->first().action, A::replaced);
    EXPECT_FALSE(message->memoryPending());
}

TEST_F(MemoryShrinks, AReplaceLandingAfterTheAnswerWasUndoneIsNotUndone)
{
    const QString title = QStringLiteral("Trip");
    put(appRoot(), title, kOld);
    const QString content = answerText(title, kNew);
    MemoryTurnRecord start = approvedRecord(title, kOld, content);
    start.writes->prepend(outcome(QStringLiteral("Earlier"), A::created));
    start.plan->prepend(block(QStringLiteral("Earlier"), true, outcome(QStringLiteral("Earlier"), A::created)));
    start.undone = true;
    // The answer text holds both blocks, in plan order.
    const QString both = answerText(QStringLiteral("Earlier"), QStringLiteral("first")) + content;
    (*start.plan)[0].fingerprint = hashOf(QStringLiteral("first"));
    auto message = stored(start, both);

    OruTest::run(MessageMemory::finishApprovedShrink(message, store, &defaults));

    EXPECT_EQ(noteText(title), kNew);
    const MemoryTurnRecord record = recordOf(*message);
    EXPECT_FALSE(record.undone);
    EXPECT_EQ(record.writes->at(0).undone, true);
    EXPECT_EQ(record.writes->at(1).action, A::replaced);
    EXPECT_FALSE(record.writes->at(1).undone.value_or(record.undone)) << "the new replace can still be undone";
}

TEST_F(MemoryShrinks, AnAnswerThatWouldDropLinesWaitsThenKeepLandsItAndUndoPutsItBack)
{
    const QString title = QStringLiteral("Trip");
    put(appRoot(), title, kOld);
    const QString content = answerText(title, kNew);
    MemoryTurnRecord start;
    start.rode = {RodeNote{title, hashOf(kOld)}};
    start.rodeFolder = app();
    start.asksBeforeDropping = true;
    start.generation = generation();
    auto message = stored(start, content);

    OruTest::run(MemoryApply::applyAnswer(message, store, &defaults, std::nullopt));

    EXPECT_EQ(noteText(title), kOld) << "the note waits for the person";
    const MemoryTurnRecord waiting = recordOf(*message);
    ASSERT_TRUE(waiting.writes && waiting.writes->size() == 1);
    EXPECT_EQ(waiting.writes->first().action, A::shrinkPending);
    EXPECT_EQ(waiting.writes->first().dropped, 2) << "Monday's flight and the passport line";
    EXPECT_EQ(waiting.writes->first().beforeHash, hashOf(kOld));
    EXPECT_TRUE(waiting.plan->first().done) << "a waiting block is closed until Keep reopens it";
    EXPECT_FALSE(message->memoryPending());

    EXPECT_TRUE(OruTest::run(MessageMemory::keepShrink(message, title, store, &defaults)));
    EXPECT_EQ(noteText(title), kNew);
    EXPECT_EQ(recordOf(*message).writes->first().action, A::replaced);

    EXPECT_TRUE(OruTest::run(MemoryApply::undoAnswerWrites(message, store)));
    EXPECT_EQ(noteText(title), kOld);
    EXPECT_EQ(recordOf(*message).writes->first().undone, true);
}

}  // namespace MemoryShrinksTests
