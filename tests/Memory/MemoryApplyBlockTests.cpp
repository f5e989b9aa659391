// Carrying an answer's memory blocks to their end against a real notes
// folder: planning, the block still matching the answer, the intent on
// record before the note is touched, revised intents, the wash guard,
// transient pacing and the landed check, deletes, and the retry clock with
// the in-flight claims and busy cards that coordinate the work.
#include "oru/Memory/Turns/MemoryApplyBlock.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Memory/Turns/MemoryWriter.h"
#include "oru/Platform/ContinuousClock.h"
#include "support/EventLoopHelpers.h"
#include "tests/Memory/ConfirmFixture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace MemoryApplyBlockTests {

using namespace std::chrono_literals;

namespace {

using A = MemoryWrite::Action;
using MemoryMarkers::MemoryBlock;

// Goes through the store's own hash function, so the hashes expected below can be compared
// directly with the fingerprints, intents and outcomes the applied code records.
QString hashOf(const QString &text)
{
    return MemoryFiles::contentHash(text);
}

// An empty `title` stands for an untitled write, whose title is settled either while planning or,
// failing that, when the block is applied.
MemoryBlock writeOf(std::optional<QString> title, QString text)
{
    MemoryBlock block;
    block.title = std::move(title);
    block.text = std::move(text);
    block.complete = true;
    block.op = MemoryBlock::Op::write;
    return block;
}

// The text is left unset, so a delete's fingerprint is the hash of an empty text, and it takes a
// difference of op to tell it from a write that holds no text.
MemoryBlock deleteOf(std::optional<QString> title)
{
    MemoryBlock block;
    block.title = std::move(title);
    block.complete = true;
    block.op = MemoryBlock::Op::remove;
    return block;
}

// Runs single blocks against a real store while recording what the code under test hands out:
// copies of the record at every persist, and the old text of notes it overwrote. The `onPersist`
// hook runs inside the persist step, so a test can edit the note, raise the wash generation or
// throw at the exact moment between the stored intent and the write.
class MemoryApplyBlockTest : public confirmfixture::ConfirmFixture
{
protected:
    // The clock and the pending retry are reached through static calls and so are shared by the
    // tests of a process. The manual clock goes in after the base fixture is up, and a retry left
    // from earlier is dropped so that `nextRetry()` starts out empty.
    void SetUp() override
    {
        ConfirmFixture::SetUp();
        ContinuousClock::install(&clock);
        MemoryApply::dropPendingRetry();
    }
    // The retry is dropped while the manual clock is still installed. Only then is the clock taken
    // out, since `clock` is a member and dies with the fixture.
    void TearDown() override
    {
        MemoryApply::dropPendingRetry();
        ContinuousClock::install(nullptr);
    }

    QString note(const QString &title) const { return notePath(appRoot(), title); }
    void putNote(const QString &title, const QString &text) { put(appRoot(), title, text); }
    std::optional<QString> noteText(const QString &title) const { return read(note(title)); }

    // A record planned from `blocks` with the taken titles already known.
    MemoryTurnRecord planned(const QList<MemoryBlock> &blocks, QList<RodeNote> rode = {})
    {
        MemoryTurnRecord record;
        record.rode = std::move(rode);
        // The empty set means "known, and no title is taken", unlike `std::nullopt`, which means
        // the titles could not be read. Nothing is looked up in the folder here.
        record.plan = MemoryApply::planBlocks(blocks, QSet<QString>());
        return record;
    }

    // Applies block `index`; the error it ended with (none when it returned).
    std::exception_ptr apply(MemoryTurnRecord &record, qsizetype index, const QList<MemoryBlock> &blocks,
                             MemoryApply::Guards guards = {})
    {
        // `record` is changed in place, so tests look at it after the call. `blocks` is what the
        // answer parses to now and may differ on purpose from the blocks the plan was made from.
        return OruTest::failureOf(MemoryApply::applyBlock(record, index, blocks, store, std::move(guards),
                                                          noteWritten(), persistRoutine()));
    }
    static bool deferred(const std::exception_ptr &error)
    {
        // False for any other kind of error, so a test expecting a deferral fails if the block
        // ended with something else.
        return OruTest::errorAs<MemoryApply::Deferred>(error).has_value();
    }

    MemoryApply::PersistRecord persistRoutine()
    {
        // The copy is appended before the hook runs. Inside `onPersist` the current record is
        // therefore already counted, with `persisted.size() == 1` during the first persist, and it
        // stays in the list even if the hook throws.
        return [this](const MemoryTurnRecord &record) {
            persisted.append(record);
            if (onPersist)
                onPersist(record);
        };
    }
    MemoryApply::NoteWritten noteWritten()
    {
        // Collects the title and the text the note had before the write. A created note is
        // expected to add nothing here, as it has no earlier text.
        return [this](const QString &title, const QString &previous) { written.append({title, previous}); };
    }
    // Tests compare two readings rather than absolute values: a difference of one means the store
    // was woken once in between.
    qint64 revision() { return MemoryTest::settledRevision(*store); }

    // Drives timers only. Dates such as `lastTransient` come from the system's wall clock, so
    // advancing this clock does not age them and tests that need an old failure set the date back
    // by hand.
    ManualClock clock;
    QList<MemoryTurnRecord> persisted;
    // Called for the settled record as well as for an intent, so hooks that should act on intents
    // alone have to check `intent` or `done` themselves.
    std::function<void(const MemoryTurnRecord &)> onPersist;
    QList<std::pair<QString, QString>> written;
};

// ---------------------------------------------------------------- planning

TEST_F(MemoryApplyBlockTest, PlanningSettlesRepeatedTitlesAndNumbersUntitledWrites)
{
    // Taken titles are given in lower case while generated ones read "Note 2", so the match has to
    // ignore case. The first untitled write skips 1 and gets 2; the second skips 1, the 2 just
    // handed out, and 3, and gets 4.
    const QSet<QString> taken{QStringLiteral("note 1"), QStringLiteral("note 3")};
    // Repeats are counted per operation and without regard to case: "TRIP" repeats the write of
    // "Trip", and the second delete of "old" repeats the first. The write of "old" after those
    // deletes is no repeat and stays open.
    const QList<MemoryBlock> blocks{
        writeOf(QStringLiteral("Trip"), QStringLiteral("Rome in May")),
        writeOf(QStringLiteral("TRIP"), QStringLiteral("Rome in June")),
        deleteOf(QStringLiteral("Old")),
        deleteOf(QStringLiteral("old")),
        writeOf(QStringLiteral("old"), QStringLiteral("a write after a delete of the same note")),
        writeOf(std::nullopt, QStringLiteral("first untitled")),
        deleteOf(std::nullopt),
        writeOf(std::nullopt, QStringLiteral("second untitled")),
    };
    const QList<PlannedBlock> plan = MemoryApply::planBlocks(blocks, taken);
    ASSERT_EQ(plan.size(), blocks.size());

    struct Expected
    {
        std::optional<QString> title;
        PlannedBlock::Op op;
        std::optional<A> outcome;
        bool done;
    };
    // A repeated write closes with a `duplicate` outcome, whereas a repeated delete closes with no
    // outcome at all. The delete without a title stays open at this stage and is closed when it is
    // applied.
    const QList<Expected> expected{
        {QStringLiteral("Trip"), PlannedBlock::Op::write, std::nullopt, false},
        {QStringLiteral("TRIP"), PlannedBlock::Op::write, A::duplicate, true},
        {QStringLiteral("Old"), PlannedBlock::Op::remove, std::nullopt, false},
        {QStringLiteral("old"), PlannedBlock::Op::remove, std::nullopt, true},
        {QStringLiteral("old"), PlannedBlock::Op::write, std::nullopt, false},
        {QStringLiteral("Note 2"), PlannedBlock::Op::write, std::nullopt, false},
        {std::nullopt, PlannedBlock::Op::remove, std::nullopt, false},
        {QStringLiteral("Note 4"), PlannedBlock::Op::write, std::nullopt, false},
    };
    for (qsizetype i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(i);
        const PlannedBlock &block = plan.at(i);
        EXPECT_EQ(block.title, expected.at(i).title);
        EXPECT_EQ(block.op, expected.at(i).op);
        EXPECT_EQ(block.done, expected.at(i).done);
        // The fingerprint is taken from the block's text even for repeats and deletes; applying
        // later uses it to see whether the answer still holds the same block.
        EXPECT_EQ(block.fingerprint, hashOf(blocks.at(i).text));
        ASSERT_EQ(block.outcome.has_value(), expected.at(i).outcome.has_value());
        if (block.outcome) {
            EXPECT_EQ(block.outcome->action, *expected.at(i).outcome);
            // A fixed title is enough because just one row expects an outcome, and it carries the
            // repeat's own spelling rather than the first block's.
            EXPECT_EQ(block.outcome->title, QStringLiteral("TRIP"));
            EXPECT_EQ(block.outcome->writtenHash, std::nullopt) << "a planned duplicate names its title only";
        }
        // A fresh plan must carry no trace of an attempt. A stray intent or failure count would
        // make the first run look like a rerun.
        EXPECT_FALSE(block.intent || block.folder || block.intentFolder || block.transientFailures ||
                     block.lastTransient || block.approval);
    }

    const QList<PlannedBlock> unread = MemoryApply::planBlocks(blocks, std::nullopt);
    EXPECT_EQ(unread.at(5).title, std::nullopt) << "without the taken titles an untitled write stays untitled";
    // Left open so that applying the block can pick a title once the folder can be listed again.
    EXPECT_FALSE(unread.at(5).done);
}

TEST_F(MemoryApplyBlockTest, PlanningReadsTheFolderOnlyForUntitledWrites)
{
    putNote(QStringLiteral("Note 1"), QStringLiteral("one"));
    // The lower-case file name checks that titles read from the folder are compared without case:
    // 1 and 3 are in use, so the two writes get 2 and 4.
    putNote(QStringLiteral("note 3"), QStringLiteral("three"));
    const QList<MemoryBlock> blocks{writeOf(std::nullopt, QStringLiteral("a")), writeOf(std::nullopt, QStringLiteral("b"))};
    const QList<PlannedBlock> plan = OruTest::run(MemoryApply::planBlocks(blocks, store));
    ASSERT_EQ(plan.size(), 2);
    EXPECT_EQ(plan.at(0).title, QStringLiteral("Note 2"));
    EXPECT_EQ(plan.at(1).title, QStringLiteral("Note 4"));

    // A folder that cannot be listed leaves the title open instead of guessing.
    const QString identity = linkedTo(folder());
    ASSERT_FALSE(identity.isEmpty());
    // The link stays in place while its folder disappears, which makes the listing fail instead of
    // returning an empty list. An empty list would have produced "Note 1".
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    const QList<PlannedBlock> away = OruTest::run(MemoryApply::planBlocks(blocks, store));
    EXPECT_EQ(away.at(0).title, std::nullopt);
    // A titled write needs no listing, so its plan is complete even with the folder away.
    const QList<MemoryBlock> titled{writeOf(QStringLiteral("Trip"), QStringLiteral("x"))};
    EXPECT_EQ(OruTest::run(MemoryApply::planBlocks(titled, store)).at(0).title, QStringLiteral("Trip"));
}

// ---------------------------------------------------------------- one block

TEST_F(MemoryApplyBlockTest, ABlockTheAnswerNoLongerHoldsClosesWithoutTouchingTheNote)
{
    putNote(QStringLiteral("Trip"), QStringLiteral("Rome"));
    const QList<MemoryBlock> blocks{writeOf(QStringLiteral("Trip"), QStringLiteral("Paris"))};
    struct Case
    {
        const char *name;
        QList<MemoryBlock> parsed;
    };
    // Each row breaks one part of the match between plan and answer: the text's fingerprint, the
    // operation, or the presence of a block at that index.
    const QList<Case> cases{
        {"other text", {writeOf(QStringLiteral("Trip"), QStringLiteral("Paris!"))}},
        {"other op", {deleteOf(QStringLiteral("Trip"))}},
        {"no block at that place", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        persisted.clear();
        MemoryTurnRecord record = planned(blocks);
        // The plan was made from `blocks`, but the answer is said to parse to `c.parsed`, as if it
        // had been edited after planning.
        EXPECT_EQ(apply(record, 0, c.parsed), nullptr);
        const PlannedBlock &block = record.plan->at(0);
        EXPECT_TRUE(block.done);
        // Closed without an outcome, so there is no result to report for a block the answer
        // dropped. The missing intent shows that it was stopped before a write was decided.
        EXPECT_EQ(block.outcome, std::nullopt);
        EXPECT_EQ(block.intent, std::nullopt);
        ASSERT_EQ(persisted.size(), 1);
        // One persist is enough here: with no write to announce, just the closed block is stored,
        // and it equals the record the caller holds.
        EXPECT_EQ(persisted.first(), record);
        EXPECT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Rome"));
    }
}

TEST_F(MemoryApplyBlockTest, TheIntentIsOnRecordBeforeTheNoteIsTouched)
{
    struct Case
    {
        const char *name;
        std::optional<QString> before; // the note's text; none: no note
        bool rode;
        A action;
        QString after;
    };
    // The action follows from what the model was shown. No note gives `created`. A note whose
    // current hash is among the ridden notes gives `replaced`. A note that did not ride along is
    // extended after a blank line, so "Rome" becomes "Rome\n\nParis".
    const QList<Case> cases{
        {"created", std::nullopt, false, A::created, QStringLiteral("Paris")},
        {"replaced", QStringLiteral("Rome"), true, A::replaced, QStringLiteral("Paris")},
        {"appended", QStringLiteral("Rome"), false, A::appended, QStringLiteral("Rome\n\nParis")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one folder, so the note from the row before has to go or "created" would
        // find an existing text.
        QFile::remove(note(QStringLiteral("Trip")));
        if (c.before)
            putNote(QStringLiteral("Trip"), *c.before);
        persisted.clear();
        written.clear();
        QList<std::optional<QString>> seenOnDisk;
        // Reads the note from disk during each persist. The first entry is the state while the
        // intent is stored, the second the state once the write is done.
        onPersist = [&](const MemoryTurnRecord &) { seenOnDisk.append(noteText(QStringLiteral("Trip"))); };

        const QList<MemoryBlock> blocks{writeOf(QStringLiteral("Trip"), QStringLiteral("Paris"))};
        QList<RodeNote> rode;
        // The ridden title is in lower case on purpose, so the lookup of "Trip" has to ignore
        // case. The hash of the old text proves that the model saw the text it now replaces.
        if (c.rode)
            rode.append({QStringLiteral("trip"), hashOf(*c.before)});
        MemoryTurnRecord record = planned(blocks, rode);
        EXPECT_EQ(apply(record, 0, blocks), nullptr);

        ASSERT_EQ(persisted.size(), 2) << "the intent, then the settled block";
        const PlannedBlock &atIntent = persisted.first().plan->at(0);
        ASSERT_TRUE(atIntent.intent);
        EXPECT_EQ(atIntent.intent->action, c.action);
        // The intent already carries the hash of the whole resulting note, not of the block's
        // text. That lets a later run recognise a write that landed before its outcome was stored.
        EXPECT_EQ(atIntent.intent->writtenHash, hashOf(c.after));
        EXPECT_EQ(atIntent.folder, QStringLiteral("app"));
        EXPECT_EQ(atIntent.intentFolder, QStringLiteral("app"));
        EXPECT_EQ(atIntent.outcome, std::nullopt);
        EXPECT_FALSE(atIntent.done);
        EXPECT_EQ(seenOnDisk.first(), c.before) << "the note was untouched while the intent was stored";

        const PlannedBlock &block = record.plan->at(0);
        EXPECT_TRUE(block.done);
        ASSERT_TRUE(block.outcome);
        EXPECT_EQ(block.outcome->action, c.action);
        EXPECT_EQ(block.outcome->folder, QStringLiteral("app"));
        EXPECT_EQ(block.outcome->writtenHash, hashOf(c.after));
        EXPECT_EQ(noteText(QStringLiteral("Trip")), c.after);
        if (c.before) {
            ASSERT_EQ(written.size(), 1);
            // The callback gets the text as it was before the write, which is gone from the note
            // itself by then.
            EXPECT_EQ(written.first(), std::make_pair(QStringLiteral("Trip"), *c.before));
        } else {
            EXPECT_TRUE(written.isEmpty()) << "a created note had no text before";
        }
    }
}

TEST_F(MemoryApplyBlockTest, ARerunAfterTheWriteLandedRecordsTheIntentWithoutWritingAgain)
{
    putNote(QStringLiteral("Trip"), QStringLiteral("Rome"));
    const QList<MemoryBlock> blocks{writeOf(QStringLiteral("Trip"), QStringLiteral("Paris"))};
    // No ridden notes, so the write is an append. That is the case where a careless rerun does
    // visible harm, since a repeated replace would leave the same text.
    MemoryTurnRecord record = planned(blocks);
    // The run that crashed after writing: its intent was stored, then the note written.
    MemoryTurnRecord crashed = record;
    onPersist = [&](const MemoryTurnRecord &stored) {
        // Keeps the first stored record that has an intent and ignores later ones. Without this
        // check the second persist would overwrite it with the settled record and there would be
        // nothing left to rerun.
        if (!crashed.plan->at(0).intent)
            crashed = stored;
    };
    ASSERT_EQ(apply(record, 0, blocks), nullptr);
    ASSERT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Rome\n\nParis"));

    onPersist = nullptr;
    written.clear();
    // The note on disk already hashes to the intent's `writtenHash`, so the run settles the block
    // from the intent. Deciding afresh would append again and give "Rome\n\nParis\n\nParis".
    EXPECT_EQ(apply(crashed, 0, blocks), nullptr);
    EXPECT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Rome\n\nParis")) << "appended once";
    ASSERT_TRUE(crashed.plan->at(0).outcome);
    EXPECT_EQ(crashed.plan->at(0).outcome->action, A::appended);
    EXPECT_TRUE(crashed.plan->at(0).done);
    // No write took place in this run, so no earlier text is reported a second time.
    EXPECT_TRUE(written.isEmpty());
}

TEST_F(MemoryApplyBlockTest, AWashBetweenIntentAndWriteEndsTheBlockWashed)
{
    struct Case
    {
        const char *name;
        bool callerKnowsGeneration;
    };
    // With no generation from the caller, the block must still notice a wash that happens after
    // its intent was stored, so both rows have to end the same way.
    for (const Case c : {Case{"generation given", true}, Case{"no generation given", false}}) {
        SCOPED_TRACE(c.name);
        putNote(QStringLiteral("Trip"), QStringLiteral("Rome"));
        const QList<MemoryBlock> blocks{writeOf(QStringLiteral("Trip"), QStringLiteral("Paris"))};
        MemoryTurnRecord record = planned(blocks, {{QStringLiteral("Trip"), hashOf(QStringLiteral("Rome"))}});
        MemoryApply::Guards guards;
        if (c.callerKnowsGeneration)
            guards.generation = generation();
        persisted.clear();
        onPersist = [&](const MemoryTurnRecord &stored) {
            // Raised once, during the first persist. The intent is then on record but the note is
            // not yet written, which is the gap the wash guard has to cover.
            if (persisted.size() == 1 && stored.plan->at(0).intent)
                store->raiseWashGeneration();
        };
        EXPECT_EQ(apply(record, 0, blocks, guards), nullptr);
        const PlannedBlock &block = record.plan->at(0);
        ASSERT_TRUE(block.outcome);
        EXPECT_EQ(block.outcome->action, A::washed);
        EXPECT_TRUE(block.done);
        // The write is given up for good: the block is done, and the note keeps the text it had.
        EXPECT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Rome"));
    }
}

TEST_F(MemoryApplyBlockTest, ANoteChangingUnderTheWriteRevisesTheIntentAndGivesUpAtTheThirdChange)
{
    struct Case
    {
        const char *name;
        int edits; // the person edits the note at this many of the stored intents
        A action;
        qsizetype persists;
    };
    // Counts of persists: one edit gives intent, revised intent, outcome, so 3. With an edit after
    // every intent there are three intents and then the outcome, so 4; the limit of 100 is never
    // reached.
    const QList<Case> cases{
        {"edited once", 1, A::appended, 3},
        {"edited every time", 100, A::keptChanging, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putNote(QStringLiteral("Trip"), QStringLiteral("Rome"));
        const QList<MemoryBlock> blocks{writeOf(QStringLiteral("Trip"), QStringLiteral("Paris"))};
        MemoryTurnRecord record = planned(blocks, {{QStringLiteral("Trip"), hashOf(QStringLiteral("Rome"))}});
        persisted.clear();
        int edits = 0;
        QString lastEdit;
        onPersist = [&](const MemoryTurnRecord &stored) {
            // The persist of the outcome must not trigger another edit, or the note would change
            // after the block was settled and the comparison with `lastEdit` would fail.
            if (stored.plan->at(0).done || edits >= c.edits)
                return;
            lastEdit = QStringLiteral("Rome, edited %1").arg(++edits);
            // The edit changes the note's hash, so it no longer matches the ridden one. The
            // replace that was planned would lose the person's text, which is why the next intent
            // is an append.
            putNote(QStringLiteral("Trip"), lastEdit);
        };
        EXPECT_EQ(apply(record, 0, blocks), nullptr);
        const PlannedBlock &block = record.plan->at(0);
        ASSERT_TRUE(block.outcome);
        EXPECT_EQ(block.outcome->action, c.action);
        EXPECT_TRUE(block.done);
        EXPECT_EQ(persisted.size(), c.persists) << "each intent on record before its attempt, then the outcome";
        EXPECT_EQ(persisted.at(0).plan->at(0).intent->action, A::replaced);
        EXPECT_EQ(persisted.at(1).plan->at(0).intent->action, A::appended) << "the revised intent";
        if (c.action == A::keptChanging) {
            EXPECT_EQ(block.outcome->title, QStringLiteral("Trip"));
            EXPECT_EQ(noteText(QStringLiteral("Trip")), lastEdit) << "the person's text, untouched by the answer";
        } else {
            EXPECT_EQ(noteText(QStringLiteral("Trip")), lastEdit + QStringLiteral("\n\nParis"));
        }
    }
}

TEST_F(MemoryApplyBlockTest, TheDecisionsRefusalsLeaveTheNoteUntouched)
{
    // Three lines against an answer of just "Rome": a replace would keep the first line and drop
    // the other two, which is where the expected count of 2 comes from.
    const QString before = QStringLiteral("Rome\nFlorence\nVenice");
    struct Case
    {
        const char *name;
        std::function<void(MemoryTurnRecord &)> shape;
        A action;
    };
    // The base record would be a plain replace, as the note rode along with its current hash. Each
    // `shape` changes just what is needed to reach one refusal.
    const QList<Case> cases{
        {"an append to a note the model was not shown",
         [](MemoryTurnRecord &record) {
             record.rode.clear();
             record.selected = true;
             record.read = QStringList{QStringLiteral("Other")};
         },
         A::unread},
        {"a replace that drops lines asks first",
         [](MemoryTurnRecord &record) { record.asksBeforeDropping = true; }, A::shrinkPending},
        {"an approval given over another text",
         [](MemoryTurnRecord &record) {
             (*record.plan)[0].approval = SuggestionApproval{A::replaced, hashOf(QStringLiteral("older")), QStringLiteral("app")};
         },
         A::stale},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putNote(QStringLiteral("Trip"), before);
        const QList<MemoryBlock> blocks{writeOf(QStringLiteral("Trip"), QStringLiteral("Rome"))};
        MemoryTurnRecord record = planned(blocks, {{QStringLiteral("Trip"), hashOf(before)}});
        c.shape(record);
        EXPECT_EQ(apply(record, 0, blocks), nullptr);
        const PlannedBlock &block = record.plan->at(0);
        ASSERT_TRUE(block.outcome);
        EXPECT_EQ(block.outcome->action, c.action);
        EXPECT_TRUE(block.done);
        EXPECT_EQ(noteText(QStringLiteral("Trip")), before);
        if (c.action == A::shrinkPending) {
            // The outcome keeps the number of dropped lines and the hash of the text they were
            // counted against, so the question put to the person stays tied to that version of the
            // note.
            EXPECT_EQ(block.outcome->dropped, 2);
            EXPECT_EQ(block.outcome->beforeHash, hashOf(before));
        }
    }
}

TEST_F(MemoryApplyBlockTest, AnAnswerGoneWhenItsIntentIsStoredLeavesTheNoteAlone)
{
    putNote(QStringLiteral("Trip"), QStringLiteral("Rome"));
    const QList<MemoryBlock> blocks{writeOf(QStringLiteral("Trip"), QStringLiteral("Paris"))};
    MemoryTurnRecord record = planned(blocks);
    // Storing the intent fails, so the write that depends on it must not start. The error goes
    // through to the caller unchanged instead of becoming an outcome.
    onPersist = [](const MemoryTurnRecord &) { throw Cancelled(); };
    const std::exception_ptr error = apply(record, 0, blocks);
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(error).has_value()) << OruTest::whatOf(error);
    EXPECT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Rome"));
    // The block stays open, because nothing was decided about it.
    EXPECT_FALSE(record.plan->at(0).done);
}

TEST_F(MemoryApplyBlockTest, TextsTheNotesCannotHoldEndWithoutReadingTheNote)
{
    struct Case
    {
        const char *name;
        QString text;
        A action;
    };
    // The limit is inclusive: 12000 characters are written and 12001 are refused. The reserved
    // marker is refused in the middle of a text too, not just at its start.
    const QList<Case> cases{
        {"at the limit", QString(12000, u'a'), A::created},
        {"one over", QString(12001, u'a'), A::tooLong},
        {"reserved marker", QStringLiteral("see <<<ORUMEMORY here"), A::reserved},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(note(QStringLiteral("Long")));
        const QList<MemoryBlock> blocks{writeOf(QStringLiteral("Long"), c.text)};
        MemoryTurnRecord record = planned(blocks);
        EXPECT_EQ(apply(record, 0, blocks), nullptr);
        ASSERT_TRUE(record.plan->at(0).outcome);
        EXPECT_EQ(record.plan->at(0).outcome->action, c.action);
        EXPECT_TRUE(record.plan->at(0).done);
        // Doubles as the check that refused texts create no note, since the note was removed at
        // the start of the row.
        EXPECT_EQ(noteText(QStringLiteral("Long")).has_value(), c.action == A::created);
    }
}

TEST_F(MemoryApplyBlockTest, AnUntitledWriteWaitsWhileTheFolderCannotBeListed)
{
    // The link has to be made while the folder exists; removing the folder afterwards leaves the
    // notes linked to a place that cannot be listed.
    linkedTo(folder());
    const QList<MemoryBlock> blocks{writeOf(std::nullopt, QStringLiteral("remember this"))};
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    MemoryTurnRecord record;
    record.plan = OruTest::run(MemoryApply::planBlocks(blocks, store));

    EXPECT_TRUE(deferred(apply(record, 0, blocks)));
    const PlannedBlock &waiting = record.plan->at(0);
    EXPECT_EQ(waiting.title, std::nullopt);
    ASSERT_TRUE(waiting.outcome);
    EXPECT_EQ(waiting.outcome->action, A::waiting);
    // The waiting outcome has an empty title because none has been picked yet, while the block's
    // own `title` stays unset.
    EXPECT_EQ(waiting.outcome->title, QString());
    EXPECT_FALSE(waiting.done);
    EXPECT_FALSE(persisted.isEmpty());

    ASSERT_TRUE(QDir().mkpath(folder()));
    // The same record is applied again and gets its title now. The recreated folder is empty, so
    // numbering starts at "Note 1", and the note lands in the linked folder.
    EXPECT_EQ(apply(record, 0, blocks), nullptr);
    EXPECT_EQ(record.plan->at(0).title, QStringLiteral("Note 1"));
    EXPECT_EQ(record.plan->at(0).outcome->action, A::created);
    EXPECT_EQ(read(notePath(folder(), QStringLiteral("Note 1"))), QStringLiteral("remember this"));
}

// ---------------------------------------------------------------- transient failures

TEST_F(MemoryApplyBlockTest, TransientFailuresArePacedAndOnlyTheFirstSchedulesARetry)
{
    putNote(QStringLiteral("Trip"), QStringLiteral("Rome"));
    const QList<MemoryBlock> blocks{writeOf(QStringLiteral("Trip"), QStringLiteral("Paris"))};
    MemoryTurnRecord record = planned(blocks);
    MemoryApply::Guards gone;
    // An answer that is no longer alive makes every write attempt fail in a way that counts as
    // transient, without any trouble on disk.
    gone.alive = [] { return false; }; // the write is refused as the answer went away

    EXPECT_TRUE(deferred(apply(record, 0, blocks, gone)));
    // A copy, not a reference: it is compared with the record after the next call to show that an
    // early run changes nothing.
    PlannedBlock block = record.plan->at(0);
    ASSERT_TRUE(block.outcome && block.lastTransient);
    EXPECT_EQ(block.outcome->action, A::transient);
    EXPECT_EQ(block.transientFailures, 1);
    EXPECT_FALSE(block.done);
    // The retry is due five seconds after the failure's own date, so the pacing check and the
    // timer work from the same mark.
    EXPECT_EQ(MemoryApply::nextRetry(), block.lastTransient->addSecs(5));
    EXPECT_EQ(clock.pendingSleepers(), 1);
    EXPECT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Rome"));

    // Sooner than five seconds later the store is not touched at all.
    const qsizetype stored = persisted.size();
    EXPECT_TRUE(deferred(apply(record, 0, blocks, gone)));
    // An early run is turned away before anything is stored, so neither the failure count nor its
    // date moves.
    EXPECT_EQ(persisted.size(), stored);
    EXPECT_EQ(record.plan->at(0), block);
    EXPECT_EQ(clock.pendingSleepers(), 1) << "the same mark needs no second timer";

    const qint64 before = revision();
    // Fires the timer only. The wall-clock date in `lastTransient` is still recent, which is why
    // the loop below has to age it.
    clock.advance(5s);
    OruTest::drainEvents();
    EXPECT_EQ(revision(), before + 1) << "the retry wakes the store";
    EXPECT_EQ(MemoryApply::nextRetry(), std::nullopt);

    // Stops at four, because the fifth failure no longer just waits but is settled by the landed
    // check.
    for (qint64 failures = 2; failures <= 4; ++failures) {
        SCOPED_TRACE(failures);
        (*record.plan)[0].lastTransient = QDateTime::currentDateTimeUtc().addSecs(-6);
        // The failure is dated six seconds back, past the five-second pacing, so this run really
        // attempts the write and adds one to the count.
        EXPECT_TRUE(deferred(apply(record, 0, blocks, gone)));
        EXPECT_EQ(record.plan->at(0).transientFailures, failures);
        EXPECT_EQ(record.plan->at(0).outcome->action, A::transient);
        EXPECT_EQ(MemoryApply::nextRetry(), std::nullopt) << "later failures wait for the next change";
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }

    // A run that comes early after a later failure schedules its own wake-up.
    EXPECT_TRUE(deferred(apply(record, 0, blocks, gone)));
    // The fourth failure has just been stamped, so this run falls inside its five seconds. Without
    // a timer of its own it would be turned away with nothing pending to bring it back.
    EXPECT_EQ(MemoryApply::nextRetry(), record.plan->at(0).lastTransient->addSecs(5));
}

// Works in a linked folder, whose identity differs from the "app" folder used above, so that an
// intent made for one folder can be checked while the store uses the other.
class MemoryIntentLandedTest : public MemoryApplyBlockTest
{
protected:
    void SetUp() override
    {
        MemoryApplyBlockTest::SetUp();
        linked = linkedTo(folder());
        intent.title = QStringLiteral("Trip");
        intent.action = A::created;
        // The intent claims that the note holds exactly "Paris"; whether it landed is judged by
        // comparing this hash with the note on disk.
        intent.writtenHash = hashOf(paris);
    }

    // A block that failed transiently four times after recording `intent`.
    MemoryTurnRecord failing(bool withIntent, const QString &blockFolder)
    {
        // Each record starts one failure short of the limit, with the last failure a minute old.
        // The next run is therefore past the pacing and its failure is the fifth.
        MemoryTurnRecord record = planned(blocks);
        PlannedBlock &block = (*record.plan)[0];
        if (withIntent)
            block.intent = intent;
        block.folder = blockFolder;
        // The folder of the block and that of its intent are set alike. Passing "app" while the
        // store is linked gives an intent made for a folder that is no longer in use.
        block.intentFolder = blockFolder;
        block.outcome = MemoryWrite{QStringLiteral("Trip"), A::transient};
        block.transientFailures = 4;
        block.lastTransient = QDateTime::currentDateTimeUtc().addSecs(-60);
        return record;
    }
    void onDisk(const std::optional<QString> &text)
    {
        // Removed first, so an empty `text` really leaves no note behind from the row before.
        QFile::remove(notePath(folder(), QStringLiteral("Trip")));
        if (text)
            put(folder(), QStringLiteral("Trip"), *text);
    }

    QString linked;
    // Has to stay declared above `blocks`, whose initialiser reads it; members are initialised in
    // order of declaration.
    const QString paris = QStringLiteral("Paris");
    const QList<MemoryBlock> blocks{writeOf(QStringLiteral("Trip"), paris)};
    MemoryWrite intent;
};

TEST_F(MemoryIntentLandedTest, TheNoteTellsWhetherTheIntentLandedUnlessTheFolderCannotSay)
{
    using L = MemoryApply::Landing;
    struct Case
    {
        const char *name;
        std::optional<QString> text; // the note on disk; none: no note
        bool withIntent;
        bool otherFolder;
        bool unfinishedJournal;
        L expected;
    };
    // Two of the undecided rows have the intended text on disk, so a matching text alone is not
    // enough: without an intent, or with one for another folder, it proves nothing.
    const QList<Case> cases{
        {"the note holds the intent", paris, true, false, false, L::landed},
        {"the note holds something else", QStringLiteral("Rome"), true, false, false, L::notLanded},
        {"no note where the intent wrote", std::nullopt, true, false, false, L::notLanded},
        {"no intent on record", paris, false, false, false, L::undecided},
        {"the intent was for another folder", paris, true, true, false, L::undecided},
        {"unfinished file work in the folder", paris, true, false, true, L::undecided},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last row removes the folder, and the journal is emptied per row, so that every row
        // starts from the same state whatever their order.
        ASSERT_TRUE(QDir().mkpath(folder()));
        onDisk(c.text);
        ASSERT_TRUE(MemoryJournal::save({}, &defaults));
        if (c.unfinishedJournal) {
            // The folder is away, so the replay cannot settle the entry.
            const MemoryJournal journal(&defaults, linked);
            ASSERT_TRUE(journal.append(journal.makeEntry(MemoryJournal::Entry::Kind::Staging,
                                                         QStringLiteral(".oru-write-x"), QStringLiteral("Trip.md"))));
            // The note goes with the folder, yet the answer must be `undecided` and not
            // `notLanded`: while file work is unfinished, a missing note does not show that the
            // write failed.
            ASSERT_TRUE(QDir(folder()).removeRecursively());
        }
        const MemoryTurnRecord record = failing(c.withIntent, c.otherFolder ? QStringLiteral("app") : linked);
        EXPECT_EQ(MemoryApply::intentLanded(record.plan->at(0), *store), c.expected);
    }
    // Clears the staging entry of the last row, which could not be settled with its folder gone.
    ASSERT_TRUE(MemoryJournal::save({}, &defaults));
}

TEST_F(MemoryIntentLandedTest, TheFifthTransientFailureSettlesByTheLandedCheck)
{
    struct Case
    {
        const char *name;
        std::optional<QString> text;
        bool otherFolder;
        std::optional<A> settled; // none: stays open
    };
    // At the fifth failure the block ends by what the disk shows: the intent becomes the outcome
    // if the note holds it, and `failed` is recorded if it does not. Where the folder cannot tell,
    // the block stays open rather than risk a false result.
    const QList<Case> cases{
        {"landed", paris, false, A::created},
        {"not landed", QStringLiteral("Rome"), false, A::failed},
        {"the folder changed since the intent", paris, true, std::nullopt},
    };
    MemoryApply::Guards gone;
    gone.alive = [] { return false; }; // every attempt fails transiently
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        onDisk(c.text);
        MemoryTurnRecord record = failing(true, c.otherFolder ? QStringLiteral("app") : linked);
        const std::exception_ptr error = apply(record, 0, blocks, gone);
        const PlannedBlock &after = record.plan->at(0);
        EXPECT_EQ(after.transientFailures, 5);
        // `noteText` reads the app's folder and the next check the linked one, so together they
        // rule out a write to either place.
        EXPECT_EQ(noteText(QStringLiteral("Trip")), std::nullopt) << "nothing went to the app's folder";
        EXPECT_EQ(read(notePath(folder(), QStringLiteral("Trip"))), c.text) << "the note was not touched";
        if (c.settled) {
            EXPECT_EQ(error, nullptr) << OruTest::whatOf(error);
            EXPECT_TRUE(after.done);
            ASSERT_TRUE(after.outcome);
            EXPECT_EQ(after.outcome->action, *c.settled);
            EXPECT_EQ(after.outcome->title, QStringLiteral("Trip"));
            if (*c.settled == A::created) {
                // Hash and folder are those of the recorded intent; the run itself wrote nothing,
                // its attempt having been refused.
                EXPECT_EQ(after.outcome->writtenHash, hashOf(paris));
                EXPECT_EQ(after.outcome->folder, linked);
            }
        } else {
            EXPECT_TRUE(deferred(error)) << OruTest::whatOf(error);
            EXPECT_FALSE(after.done);
            EXPECT_EQ(after.outcome->action, A::transient);
            EXPECT_EQ(persisted.last(), record) << "the undecided block is stored as it stands";
        }
    }
}

// ---------------------------------------------------------------- deletes

TEST_F(MemoryApplyBlockTest, DeletesArePreparedAndLeaveTheNoteForThePerson)
{
    putNote(QStringLiteral("Old"), QStringLiteral("keep me?"));
    // Three kinds of delete: one that finds its note under another spelling, one with no such
    // note, and one without a title.
    const QList<MemoryBlock> blocks{deleteOf(QStringLiteral("old")), deleteOf(QStringLiteral("Missing")),
                                    deleteOf(std::nullopt)};
    MemoryTurnRecord record = planned(blocks);
    for (qsizetype i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(apply(record, i, blocks), nullptr) << i;

    const PlannedBlock &pending = record.plan->at(0);
    ASSERT_TRUE(pending.outcome);
    EXPECT_EQ(pending.outcome->action, A::deletePending);
    // The outcome takes the note's own spelling, "Old", not the "old" of the answer.
    EXPECT_EQ(pending.outcome->title, QStringLiteral("Old"));
    // Ties the pending delete to the text the person is asked about, so a later edit of the note
    // can be told apart.
    EXPECT_EQ(pending.outcome->confirmedHash, hashOf(QStringLiteral("keep me?")));
    EXPECT_TRUE(pending.done) << "the person answers on the card; the block itself is settled";
    EXPECT_EQ(noteText(QStringLiteral("Old")), QStringLiteral("keep me?"));
    // With no note to remove there is nothing to ask, so these blocks close without an outcome,
    // and just the first counts in `currentWrites()`.
    for (qsizetype i : {1, 2}) {
        EXPECT_TRUE(record.plan->at(i).done) << i;
        EXPECT_EQ(record.plan->at(i).outcome, std::nullopt) << i;
    }
    EXPECT_EQ(record.currentWrites().size(), 1);
}

// ---------------------------------------------------------------- coordination

TEST_F(MemoryApplyBlockTest, TheRetryClockKeepsOneWakeUpAtTheEarliestDate)
{
    struct Case
    {
        const char *name;
        QList<int> schedules; // seconds from now, in order
        int pending;          // the wake-up kept, seconds from now
        int sleepers;
        QList<std::pair<std::chrono::seconds, qint64>> advances; // advance, total wakes after it
    };
    // In the first row the timer for 10 is not cancelled when 5 takes over, hence two sleepers. At
    // 5 the store wakes once; at 10 the old timer runs out without a second wake, so the total
    // stays 1. In the second row 7 is not kept, and one timer covers both.
    const QList<Case> cases{
        {"earlier replaces later", {10, 5}, 5, 2, {{5s, 1}, {5s, 1}}},
        {"a later date waits behind the pending one", {5, 7}, 5, 1, {{7s, 1}}},
        {"a date already past wakes at once", {-1}, -1, 0, {}},
        {"after a wake-up a new date starts a new timer", {5}, 5, 1, {{5s, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryApply::dropPendingRetry();
        // The dates are real time while the sleeping is done on the manual clock, so the rows need
        // no actual waiting.
        const QDateTime base = QDateTime::currentDateTimeUtc();
        const qint64 before = revision();
        for (int seconds : c.schedules)
            MemoryApply::scheduleRetry(base.addSecs(seconds), store);
        EXPECT_EQ(clock.pendingSleepers(), c.sleepers);
        if (c.pending >= 0) {
            EXPECT_EQ(MemoryApply::nextRetry(), base.addSecs(c.pending));
        } else {
            // A past date starts no timer, but its wake-up still needs the event loop to run
            // before it shows in the revision.
            OruTest::drainEvents();
            EXPECT_EQ(MemoryApply::nextRetry(), std::nullopt);
            EXPECT_EQ(revision(), before + 1);
        }
        for (const auto &[span, wakes] : c.advances) {
            clock.advance(span);
            OruTest::drainEvents();
            // `wakes` is the total since the row began, not the gain of this step, so a stale
            // timer that woke the store again would show up here.
            EXPECT_EQ(revision(), before + wakes);
        }
        // No timer may be left over, or it would be counted among the sleepers of the next row.
        EXPECT_EQ(clock.pendingSleepers(), 0);
        EXPECT_EQ(MemoryApply::nextRetry(), std::nullopt);
    }
}

TEST_F(MemoryApplyBlockTest, ClaimsFollowTheTableAndAnApplyRefusedByAnActionComesBack)
{
    using Holder = MemoryApply::InFlight::Holder;
    struct Case
    {
        const char *name;
        Holder held;
        Holder asked;
        bool wakesOnRelease;
    };
    // A claim is exclusive whoever holds it, so all four pairs are refused. They differ in what is
    // remembered: just an apply turned away by an action is owed a new run, and the release pays
    // it by waking the store.
    const QList<Case> cases{
        {"apply over apply", Holder::apply, Holder::apply, false},
        {"action over apply", Holder::apply, Holder::action, false},
        {"action over action", Holder::action, Holder::action, false},
        {"apply over action", Holder::action, Holder::apply, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id per row, because the claims are shared state and a refusal remembered for one
        // id must not reach the next.
        const QUuid id = QUuid::createUuid();
        EXPECT_TRUE(MemoryApply::InFlight::claim(id, c.held));
        EXPECT_FALSE(MemoryApply::InFlight::claim(id, c.asked));
        EXPECT_TRUE(MemoryApply::InFlight::contains(id));
        const qint64 before = revision();
        MemoryApply::InFlight::release(store, id);
        OruTest::drainEvents();
        EXPECT_FALSE(MemoryApply::InFlight::contains(id));
        EXPECT_EQ(revision(), before + (c.wakesOnRelease ? 1 : 0));
        EXPECT_TRUE(MemoryApply::InFlight::claim(id, c.asked)) << "free again after the release";
        MemoryApply::InFlight::release(store, id);
        OruTest::drainEvents();
        // The first release uses up the remembered refusal. If it lingered, each later release of
        // the same id would wake the store again.
        EXPECT_EQ(revision(), before + (c.wakesOnRelease ? 1 : 0)) << "the refused apply comes back once";
    }
}

TEST_F(MemoryApplyBlockTest, OneCardActionPerAnswerAtATime)
{
    const QUuid answer = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    EXPECT_FALSE(MemoryApply::isCardBusy(answer));
    EXPECT_TRUE(MemoryApply::joinBusyCards(answer));
    EXPECT_TRUE(MemoryApply::isCardBusy(answer));
    EXPECT_FALSE(MemoryApply::joinBusyCards(answer)) << "a second action on the same answer is refused";
    // Being busy is tracked per answer, so an action on one answer does not hold up another.
    EXPECT_TRUE(MemoryApply::joinBusyCards(other));
    MemoryApply::leaveBusyCards(answer);
    EXPECT_FALSE(MemoryApply::isCardBusy(answer));
    EXPECT_TRUE(MemoryApply::joinBusyCards(answer));
    // Every successful join needs its leave. The busy set is reached through static calls, and an
    // id left in it would keep refusing actions on that answer.
    MemoryApply::leaveBusyCards(answer);
    MemoryApply::leaveBusyCards(other);
    EXPECT_FALSE(MemoryApply::isCardBusy(other));
}

} // namespace

}  // namespace MemoryApplyBlockTests
