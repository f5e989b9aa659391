// Settling an answer's memory however the answer ended: a complete answer's
// blocks change the notes folder and land in its record; Memory off and a
// wash keep the folder untouched; an answer that was cut off closes its plan,
// keeping as landed a write whose note already holds it.
#include "oru/Memory/Turns/MemoryApplyAnswer.h"

#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "support/EventLoopHelpers.h"
#include "tests/Memory/SettleFixture.h"

#include <QFileInfo>
#include <QPromise>

namespace MemoryApplyAnswerTests {

using namespace settlefixture;

namespace {

// Adds nothing to SettleFixture; it gives the suite its name. gtest builds a new object for each
// test, so state held in fixture members does not carry over from one test to the next.
class MemoryApplyAnswer : public SettleFixture
{
};

} // namespace

// Follows one answer with a write and a delete through its whole course: the write lands, the
// delete becomes a question, the record is saved, the claim on the answer is released and the
// suggestion is kept. A second apply must then leave notes and record alone.
TEST_F(MemoryApplyAnswer, ACompleteAnswerWritesAndAsksBeforeDeleting)
{
    put(appRoot(), QStringLiteral("Old plan"), QStringLiteral("Flight at 7"));
    const QString content = QStringLiteral("Noted.\n") + writeBlock(QStringLiteral("Trip"), QStringLiteral("Flight at 9"))
                            + deleteBlock(QStringLiteral("Old plan"));
    MemoryTurnRecord record = fresh();
    // Allows the suggestion to be kept once the writes are settled. The next test leaves this
    // unset and expects no keep.
    record.keeps = true;
    auto message = answerWith(content, record);

    OruTest::run(MemoryApply::applyAnswer(message, store, &defaults, std::nullopt));

    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Trip"))), blockText(content, 0));
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Old plan"))), QStringLiteral("Flight at 7"))
        << "a delete waits for the person";
    const MemoryTurnRecord after = recordOf(*message);
    ASSERT_TRUE(after.writes);
    // The outcomes stand in the order of the blocks in the answer, which is why the checks below
    // can go by index.
    EXPECT_EQ(actions(*after.writes), (QList<A>{A::created, A::deletePending}));
    EXPECT_EQ(after.writes->at(0).writtenHash, MemoryFiles::contentHash(blockText(content, 0)));
    EXPECT_EQ(after.writes->at(0).folder, app());
    // The question is tied to the text that was on disk when it was asked. If the note changes
    // before the person answers, its hash no longer equals this one.
    EXPECT_EQ(after.writes->at(1).confirmedHash, MemoryFiles::contentHash(QStringLiteral("Flight at 7")));
    EXPECT_EQ(after.generation, generation());
    EXPECT_FALSE(message->memoryPending()) << "nothing is left open once the writes are settled";
    EXPECT_FALSE(message->modelContext()->hasChanges()) << "the settled record was saved";
    EXPECT_FALSE(MemoryApply::InFlight::contains(message->id()));
    EXPECT_EQ(keeping->keptOnItsOwn, QList<QUuid>{message->id()}) << "the suggestion's keep follows the writes";
    EXPECT_TRUE(keeping->settlingDuringKeep);
    EXPECT_TRUE(keeping->settling.isEmpty()) << "the settling mark goes with the call that set it";

    // Settled: a second apply resumes a kept suggestion and walks nothing again.
    QFile::remove(notePath(appRoot(), QStringLiteral("Trip")));
    // The note was removed by hand first. If the second apply walked the blocks again, the file
    // would come back, so its absence shows that a record with writes is taken as settled.
    OruTest::run(MemoryApply::applyAnswer(message, store, &defaults, std::nullopt));
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Trip"))));
    EXPECT_EQ(keeping->resumed, QList<QUuid>{message->id()});
    EXPECT_EQ(recordOf(*message), after);
}

// An empty list and no value mean different things here. An empty plan says the answer was looked
// at and held no blocks; empty writes say it is settled. The answer starts as pending so that
// clearing the flag can be seen.
TEST_F(MemoryApplyAnswer, AnAnswerWithoutBlocksSettlesEmpty)
{
    auto message = answerWith(QStringLiteral("Just prose."), fresh(), MessageStatus::Done, true);

    OruTest::run(MemoryApply::applyAnswer(message, store, &defaults, std::nullopt));

    const MemoryTurnRecord after = recordOf(*message);
    EXPECT_EQ(after.plan, QList<PlannedBlock>());
    EXPECT_EQ(after.writes, QList<MemoryWrite>());
    EXPECT_FALSE(message->memoryPending());
    EXPECT_TRUE(keeping->keptOnItsOwn.isEmpty()) << "the record did not allow keeps";
}

// Two answers with the same block differ in one point: whether a plan existed when Memory went
// off. Without a plan the answer is settled for good with no writes; with one it stays pending and
// is carried out after Memory is on again.
TEST_F(MemoryApplyAnswer, MemoryOffHoldsTheBlocks)
{
    const QString content = writeBlock(QStringLiteral("Trip"), QStringLiteral("Flight at 9"));
    const QString trip = notePath(appRoot(), QStringLiteral("Trip"));
    setMemoryOn(false);

    // Never planned: settled with nothing written, for good.
    auto unplanned = answerWith(content, fresh());
    MessageMemory::holdMemoryBlocksWhileMemoryOff(*unplanned, defaults);
    OruTest::run(MemoryApply::applyAnswer(unplanned, store, &defaults, std::nullopt));
    EXPECT_EQ(recordOf(*unplanned).writes, QList<MemoryWrite>());
    EXPECT_FALSE(unplanned->memoryPending());

    // Planned before Memory went off: its blocks wait, then write once it is on.
    MemoryTurnRecord planned = fresh();
    // A plan with neither intent nor outcome: the block was planned but not yet tried.
    planned.plan = QList<PlannedBlock>{block(QStringLiteral("Trip"), PlannedBlock::Op::write, std::nullopt, std::nullopt)};
    // Taken from the block's own text in the answer, so that plan and content agree when the apply
    // resumes.
    planned.plan->first().fingerprint = MemoryFiles::contentHash(blockText(content, 0));
    auto waiting = answerWith(content, planned, MessageStatus::Done, true);
    MessageMemory::holdMemoryBlocksWhileMemoryOff(*waiting, defaults);
    OruTest::run(MemoryApply::applyAnswer(waiting, store, &defaults, std::nullopt));
    // The whole record is compared, so the waiting answer may not change in a single field while
    // Memory is off.
    EXPECT_EQ(recordOf(*waiting), planned);
    EXPECT_TRUE(waiting->memoryPending());
    EXPECT_FALSE(QFileInfo::exists(trip));

    setMemoryOn(true);
    // Has to run before the waiting answer is applied. Both answers write to Trip, so once the
    // second has landed, the missing file could no longer show that the first wrote nothing.
    OruTest::run(MemoryApply::applyAnswer(unplanned, store, &defaults, std::nullopt));
    EXPECT_FALSE(QFileInfo::exists(trip)) << "an answer settled while Memory was off is never written";
    OruTest::run(MemoryApply::applyAnswer(waiting, store, &defaults, std::nullopt));
    EXPECT_EQ(read(trip), blockText(content, 0));
    EXPECT_EQ(actions(*recordOf(*waiting).writes), QList<A>{A::created});
    EXPECT_FALSE(waiting->memoryPending());
}

// Two generations can be out of date, the one in the record and the one a sweep read when it
// began. Either being one behind the store is enough to settle the answer with empty writes and no
// note.
TEST_F(MemoryApplyAnswer, AWashSinceTheQuestionWritesNothing)
{
    struct Case
    {
        const char *name;
        std::optional<qint64> recorded; // relative to the current generation
        std::optional<qint64> sweepRead;
    };
    const Case cases[] = {
        {"the record's generation is older", -1, std::nullopt},
        {"the sweep began before a wash", std::nullopt, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a note title of its own, "the record's g" and "the sweep bega", so that a
        // file from one case cannot affect the other.
        const QString title = QString::fromLatin1(c.name).left(14);
        // Starts from a bare record, not from fresh(), so the second case carries no generation
        // and the sweep's value alone decides.
        MemoryTurnRecord record;
        if (c.recorded)
            record.generation = generation() + *c.recorded;
        auto message = answerWith(writeBlock(title, QStringLiteral("text")), record, MessageStatus::Done, true);
        std::optional<qint64> sweep;
        if (c.sweepRead)
            sweep = generation() + *c.sweepRead;

        OruTest::run(MemoryApply::applyAnswer(message, store, &defaults, sweep));

        EXPECT_EQ(recordOf(*message).writes, QList<MemoryWrite>());
        // No plan, as opposed to the empty plan of an answer without blocks: the wash is noticed
        // before the blocks are planned.
        EXPECT_FALSE(recordOf(*message).plan) << "nothing was planned";
        EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), title)));
        EXPECT_FALSE(message->memoryPending());
        EXPECT_FALSE(message->modelContext()->hasChanges());
    }
}

// With a plan, the status decides. Errored, streaming and queued answers are closed, since nothing
// will carry them on; a finished answer keeps its open plan for applyAnswer, and an unknown status
// is left alone. Without a plan, finished and errored answers alike settle with empty writes.
TEST_F(MemoryApplyAnswer, AnUnfinishedPlanClosesByStatus)
{
    const MemoryWrite waitingOutcome{QStringLiteral("Started"), A::waiting};
    const MemoryWrite created{QStringLiteral("Done"), A::created};
    MemoryTurnRecord planned = fresh();
    // One block for each way a plan can be left open, and one that is done. Of the five, two reach
    // the writes: Started, whose waiting outcome turns into failed, and Done, which keeps its
    // outcome. The untried block, the one without a title and the unfinished delete leave no
    // entry.
    planned.plan = QList<PlannedBlock>{
        block(QStringLiteral("Started"), PlannedBlock::Op::write, std::nullopt, waitingOutcome),
        block(QStringLiteral("Untried"), PlannedBlock::Op::write, std::nullopt, std::nullopt),
        block(std::nullopt, PlannedBlock::Op::write, std::nullopt, MemoryWrite{QString(), A::waiting}),
        block(QStringLiteral("Gone"), PlannedBlock::Op::remove, std::nullopt, MemoryWrite{QStringLiteral("Gone"), A::transient}),
        block(QStringLiteral("Done"), PlannedBlock::Op::write, std::nullopt, created, true),
    };
    const QList<MemoryWrite> closed = {MemoryWrite{QStringLiteral("Started"), A::failed}, created};
    MemoryTurnRecord unplanned = fresh();

    struct Case
    {
        const char *name;
        QString status;
        // Points at a record shared by several cases. Each case passes a copy to its answer, so
        // closing one plan does not alter the record the next case starts from.
        const MemoryTurnRecord *record;
        bool held;
        std::optional<QList<MemoryWrite>> writes; // nothing: the record stays as it was
    };
    const Case cases[] = {
        {"an errored answer", QStringLiteral("error"), &planned, false, closed},
        {"a stopped stream", QStringLiteral("streaming"), &planned, false, closed},
        {"a queued question", QStringLiteral("queued"), &planned, false, closed},
        {"a finished answer", QStringLiteral("done"), &planned, false, std::nullopt},
        {"a status no one knows", QStringLiteral("paused"), &planned, false, std::nullopt},
        {"work running on it", QStringLiteral("error"), &planned, true, std::nullopt},
        {"never planned, finished", QStringLiteral("done"), &unplanned, false, QList<MemoryWrite>()},
        {"never planned, errored", QStringLiteral("error"), &unplanned, false, QList<MemoryWrite>()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto message = answerWith(QString(), *c.record, MessageStatus::Done, true);
        // Set as raw text because the cases include a status the program does not know.
        message->setStatusRaw(c.status);
        // Plays an apply that is still running. While another holder has the claim, the plan
        // belongs to that work and must not be closed from outside.
        if (c.held) {
            ASSERT_TRUE(MemoryApply::InFlight::claim(message->id(), MemoryApply::InFlight::Holder::apply));
        }

        // The record is checked right after this call, without spinning the event loop. None of
        // the open blocks has an intent, so there is no written text to look for in a note.
        MessageMemory::settleUnfinishedMemoryPlan(*message, store);

        // Claims are kept by message id outside the fixture, so the case has to give back the one
        // it took.
        if (c.held)
            MemoryApply::InFlight::release(store, message->id());
        const MemoryTurnRecord after = recordOf(*message);
        if (!c.writes) {
            EXPECT_EQ(after, *c.record);
            continue;
        }
        EXPECT_EQ(after.writes, c.writes);
        // The two cases without a plan settle their writes alone, so there may be no blocks to
        // look at.
        if (after.plan) {
            for (const PlannedBlock &closedBlock : *after.plan)
                EXPECT_TRUE(closedBlock.done);
        }
        EXPECT_FALSE(message->memoryPending());
    }
}

// An answer can be cut off after the note was written but before the outcome was recorded. The
// intent's hash settles it: if the note's text has that hash, the write landed and stays created;
// a missing note or other text means failed.
TEST_F(MemoryApplyAnswer, AWriteThatLandedBeforeTheAnswerWasCutOffStaysLanded)
{
    const QString text = QStringLiteral("Flight at 9");
    struct Case
    {
        const char *name;
        // Nothing here means that no note exists.
        std::optional<QString> onDisk;
        A outcome;
    };
    const Case cases[] = {
        {"the note holds the written text", text, A::created},
        {"the write never reached the note", std::nullopt, A::failed},
        {"the note holds something else", QStringLiteral("Flight at 10"), A::failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sixteen units is the shortest cut that tells "the note holds t" from "the note holds s";
        // one less and the first and third case would share a note.
        const QString title = QString::fromLatin1(c.name).left(16);
        if (c.onDisk)
            put(appRoot(), title, *c.onDisk);
        // What the write set out to do, with the hash of "Flight at 9". The third case has "Flight
        // at 10" on disk, so the hashes differ and the write counts as failed.
        MemoryWrite intent{title, A::created, MemoryFiles::contentHash(text)};
        MemoryTurnRecord record = fresh();
        // The intent is there but the outcome is still transient: the block was started and its
        // end was never recorded.
        PlannedBlock started = block(title, PlannedBlock::Op::write, intent, MemoryWrite{title, A::transient});
        started.folder = app();
        started.intentFolder = app();
        record.plan = QList<PlannedBlock>{started};
        auto message = answerWith(QString(), record, MessageStatus::Error, true);

        // The chat's call returns at once; the record settles once the note was read.
        MessageMemory::settleUnfinishedMemoryPlan(*message, store);
        // The note is read away from this call, so the event loop has to run until the writes
        // appear. The ASSERT also guards the dereference of writes below.
        ASSERT_TRUE(OruTest::spinUntil([&] { return recordOf(*message).writes.has_value(); }));

        const MemoryTurnRecord after = recordOf(*message);
        ASSERT_EQ(after.writes->size(), 1);
        EXPECT_EQ(after.writes->first().action, c.outcome);
        EXPECT_EQ(after.writes->first().title, title);
        if (c.outcome == A::created) {
            // A landed write takes hash and folder from the intent, so its entry is as complete as
            // one recorded at the time.
            EXPECT_EQ(after.writes->first().writtenHash, intent.writtenHash);
            EXPECT_EQ(after.writes->first().folder, app());
        }
        // Comparing the optionals covers the missing note too: it must still be missing
        // afterwards.
        EXPECT_EQ(read(notePath(appRoot(), title)), c.onDisk) << "the check never writes";
        EXPECT_FALSE(message->memoryPending());
        EXPECT_FALSE(message->modelContext()->hasChanges());
        EXPECT_FALSE(MemoryApply::InFlight::contains(message->id()));
    }
}

TEST_F(MemoryApplyAnswer, APersistFailurePutsTheEarlierRecordBack)
{
    auto message = answerWith(QString(), fresh(), MessageStatus::Done, true);
    const MemoryTurnRecord earlier = recordOf(*message);
    MemoryTurnRecord settled = earlier;
    settled.writes = QList<MemoryWrite>();
    // Throws just before the commit, when the new record is already set on the message but not yet
    // stored.
    message->modelContext()->setBeforeCommitHook([] { throw std::runtime_error("disk full"); });

    // The error has to reach the caller as well; putting the record back must not hide that
    // nothing was saved.
    EXPECT_THROW(MemoryApply::persistRecord(*message, settled), std::exception);

    // Removed at once, or a later save in this context would throw too.
    message->modelContext()->setBeforeCommitHook({});
    EXPECT_EQ(recordOf(*message), earlier);
    // The flag returns together with the record. Were it cleared, the answer would look settled
    // although its writes were never stored.
    EXPECT_TRUE(message->memoryPending());
}

TEST_F(MemoryApplyAnswer, AStalePendingFlagWithoutARecordClears)
{
    // Built by hand, without a record, since answerWith always takes one. With the flag set and
    // nothing to settle, the answer would otherwise stay pending for good.
    auto message = Message::create(QStringLiteral("assistant"), QStringLiteral("text"), MessageStatus::Done);
    message->setId(QUuid::createUuid());
    message->setMemoryPending(true);
    opened.container->mainContext().insert(message);
    opened.container->mainContext().save();

    OruTest::run(MemoryApply::applyAnswer(message, store, &defaults, std::nullopt));

    EXPECT_FALSE(message->memoryPending());
    EXPECT_FALSE(message->modelContext()->hasChanges());
}

TEST_F(MemoryApplyAnswer, AReplacedNoteKeepsItsEarlierTextForTheUndo)
{
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("Flight at 7"));
    const QString content = writeBlock(QStringLiteral("Trip"), QStringLiteral("Flight at 9"));
    MemoryTurnRecord record = fresh();
    // Lists Trip with the hash of the text that is on disk now, so this covers a note that has not
    // changed since that hash was taken.
    record.rode = {RodeNote{QStringLiteral("Trip"), MemoryFiles::contentHash(QStringLiteral("Flight at 7"))}};
    auto message = answerWith(content, record);

    OruTest::run(MemoryApply::applyAnswer(message, store, &defaults, std::nullopt));

    EXPECT_EQ(actions(*recordOf(*message).writes), QList<A>{A::replaced});
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Trip"))), blockText(content, 0));
    // The earlier text is kept whole, under the answer's id and then the title's key. A hash alone
    // could not bring the note back.
    EXPECT_EQ(MemoryTurn::registryEntry(message->id()).value(memoryTitleKey(QStringLiteral("Trip"))),
              QStringLiteral("Flight at 7"));
}

// Holds an apply at its first wait to see what may happen in between. The claim keeps a second
// apply out, and the apply has to look again after the wait, because the answer may have been
// deleted by then.
TEST_F(MemoryApplyAnswer, WhileOneApplyWaitsNothingElseTouchesTheAnswer)
{
    struct Case
    {
        const char *name;
        bool deleteMeanwhile;
    };
    const Case cases[] = {
        {"a second apply returns at once", false},
        {"an answer deleted meanwhile stores no plan", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString title = QString::fromLatin1(c.name).left(12);
        // A started promise that is not finished keeps launch recovery open, and applyAnswer waits
        // for it. Each case needs a new one, as a finished promise cannot hold anything back.
        auto recovery = std::make_shared<QPromise<void>>();
        recovery->start();
        store->setLaunchRecovery(recovery->future());
        auto message = answerWith(writeBlock(title, QStringLiteral("text")), fresh());

        // Started, not run to its end: run would not return while recovery is open. The claim and
        // the pending flag are set before the first wait, so both can be checked straight away.
        auto first = OruTest::start(MemoryApply::applyAnswer(message, store, &defaults, std::nullopt));
        EXPECT_TRUE(MemoryApply::InFlight::contains(message->id()));
        EXPECT_TRUE(message->memoryPending()) << "marked pending before the first wait";
        if (c.deleteMeanwhile) {
            // The message leaves the store, but the shared pointer keeps the object alive, so its
            // record can still be read below.
            opened.container->mainContext().remove(message);
            opened.container->mainContext().save();
        } else {
            // Returns although recovery is still open, which shows that the second call stops at
            // the claim and does not wait in line.
            OruTest::run(MemoryApply::applyAnswer(message, store, &defaults, std::nullopt));
            EXPECT_FALSE(recordOf(*message).plan) << "the second call changed nothing";
        }
        // Lets the first apply go on. It writes the note if the answer is still there and writes
        // nothing if it was deleted.
        recovery->finish();
        ASSERT_TRUE(OruTest::spinUntil([&] { return first->done; }));

        EXPECT_EQ(QFileInfo::exists(notePath(appRoot(), title)), !c.deleteMeanwhile);
        if (c.deleteMeanwhile) {
            EXPECT_FALSE(recordOf(*message).plan);
        }
        // The claim is released on both ways out, also when the apply gives up on a deleted
        // answer.
        EXPECT_FALSE(MemoryApply::InFlight::contains(message->id()));
    }
}

}  // namespace MemoryApplyAnswerTests
