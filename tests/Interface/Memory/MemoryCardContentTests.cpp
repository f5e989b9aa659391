// What the memory card under an answer shows, decided from the record and
// the card's state: which card, its header and warnings, its rows, the
// pending card's lines and status, and the shrink row's sentence.
#include "oru/Interface/Memory/MemoryCardContent.h"

#include <gtest/gtest.h>

namespace MemoryCardContentTests {

namespace {

using Action = MemoryWrite::Action;
using MemoryCard::Content;
using MemoryCard::Row;

// Sets the title and action alone; tests that need the undone mark or a dropped count set it on
// the result.
MemoryWrite write(const QString &title, Action action)
{
    return MemoryWrite{title, action};
}

// Having a list of writes, even an empty one, is what makes a record settled. The plan stays
// unset.
MemoryTurnRecord settled(QList<MemoryWrite> writes)
{
    MemoryTurnRecord record;
    record.writes = std::move(writes);
    return record;
}

// The outcome, when given, carries the block's own title. A failure count of 0 leaves
// transientFailures untouched instead of storing a zero.
PlannedBlock block(const QString &title, bool done, std::optional<Action> outcome, qint64 failures = 0)
{
    PlannedBlock planned;
    planned.title = title;
    planned.done = done;
    if (outcome)
        planned.outcome = write(title, *outcome);
    if (failures > 0)
        planned.transientFailures = failures;
    return planned;
}

// Leaves the writes unset, so the record counts as unsettled and the card is decided from the
// plan.
MemoryTurnRecord planned(QList<PlannedBlock> plan)
{
    MemoryTurnRecord record;
    record.plan = std::move(plan);
    return record;
}

// Wraps MemoryCard::content with the usual defaults: Memory on, a fresh card state and no restore
// point. Mind the order, since content takes memoryOn before the state and this helper takes it
// after.
Content draw(const std::optional<MemoryTurnRecord> &record, const MemoryCard::CardState &state = {},
             bool memoryOn = true, const MemoryCard::RestorePoint &restorePoint = {})
{
    return MemoryCard::content(record, memoryOn, state, restorePoint);
}

TEST(MemoryCardContent, WhichCardIsShown)
{
    struct Case
    {
        const char *name;
        std::optional<MemoryTurnRecord> record;
        Content::Kind kind;
    };
    MemoryTurnRecord waiting = planned({block(QStringLiteral("Trip"), false, Action::waiting)});
    // Kept and declined writes raise no card by themselves, but one failure beside a kept note
    // does. A plan whose blocks are all done raises none either, even though its save went
    // through; the pending card needs something still open.
    const QList<Case> cases = {
        {"no record", std::nullopt, Content::Kind::none},
        {"empty writes", settled({}), Content::Kind::none},
        {"only kept and declined",
         settled({write(QStringLiteral("A"), Action::kept), write(QStringLiteral("B"), Action::shrinkDeclined)}),
         Content::Kind::none},
        {"a save", settled({write(QStringLiteral("A"), Action::created)}), Content::Kind::settled},
        {"a kept note and a failure",
         settled({write(QStringLiteral("A"), Action::kept), write(QStringLiteral("B"), Action::failed)}),
         Content::Kind::settled},
        {"unsettled, waiting", waiting, Content::Kind::pending},
        {"unsettled, nothing open", planned({block(QStringLiteral("A"), true, Action::created)}), Content::Kind::none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(draw(c.record).kind, c.kind) << c.name;
}

TEST(MemoryCardContent, APendingDeleteAloneGivesAnEmptyHeaderAndOneRow)
{
    const Content shown = draw(settled({write(QStringLiteral("Groceries"), Action::deletePending)}));
    ASSERT_EQ(shown.kind, Content::Kind::settled);
    EXPECT_FALSE(shown.undoneLine);
    EXPECT_TRUE(shown.liveSaves.isEmpty());
    EXPECT_TRUE(shown.warnings.isEmpty());
    // Asserted, not just expected, because the lines below index the first row and an empty list
    // has none.
    ASSERT_EQ(shown.rows.size(), 1);
    EXPECT_EQ(shown.rows[0].kind, Row::Kind::deletePending);
    EXPECT_EQ(shown.rows[0].text, QStringLiteral("Delete \u201CGroceries\u201D from Memory?"));
}

TEST(MemoryCardContent, RowsAreOnePerTitleKeyAndAction)
{
    // Six writes come out as four rows. Trip and TRIP share a title key and an action, so the
    // second is folded into the first, whose spelling stays. The confirmed delete of Trip has
    // another action and keeps its own row. The created note is no row at all and goes to the live
    // saves.
    const Content shown = draw(settled({
        write(QStringLiteral("Trip"), Action::deletePending),
        write(QStringLiteral("TRIP"), Action::deletePending),
        write(QStringLiteral("Trip"), Action::deleteConfirmed),
        write(QStringLiteral("Plan"), Action::shrinkPending),
        write(QStringLiteral("Old"), Action::kept),
        write(QStringLiteral("Saved"), Action::created),
    }));
    ASSERT_EQ(shown.rows.size(), 4);
    EXPECT_EQ(shown.rows[0].write.title, QStringLiteral("Trip"));
    EXPECT_EQ(shown.rows[1].kind, Row::Kind::deleteConfirmed);
    EXPECT_EQ(shown.rows[1].text, QStringLiteral("Deleting from Memory when the notes folder is available: Trip"));
    EXPECT_EQ(shown.rows[2].kind, Row::Kind::shrink);
    EXPECT_EQ(shown.rows[3].kind, Row::Kind::shrink); // a kept note's shrink row shows nothing
    ASSERT_EQ(shown.liveSaves.size(), 1);
    EXPECT_EQ(shown.liveSaves[0].title, QStringLiteral("Saved"));
}

TEST(MemoryCardContent, UndoneSavesAndTheUndoControl)
{
    MemoryWrite undone = write(QStringLiteral("A"), Action::created);
    undone.undone = true;
    const MemoryWrite live = write(QStringLiteral("B"), Action::appended);

    const Content allUndone = draw(settled({undone}));
    EXPECT_TRUE(allUndone.undoneLine);
    EXPECT_TRUE(allUndone.liveSaves.isEmpty());

    // The record's flag counts for writes without their own.
    MemoryTurnRecord recordUndone = settled({write(QStringLiteral("C"), Action::replaced)});
    // The write's own mark stays unset here, so the undone line can come from the record's flag
    // alone.
    recordUndone.undone = true;
    EXPECT_TRUE(draw(recordUndone).undoneLine);

    struct Case
    {
        const char *name;
        MemoryCard::CardState state;
        Content::UndoControl control;
    };
    // A fresh state, with undoChecked false: no control is shown until a check has said whether
    // undo is possible.
    MemoryCard::CardState unchecked;
    MemoryCard::CardState undoable;
    undoable.undoChecked = true;
    undoable.undoable = true;
    MemoryCard::CardState notHeld;
    notHeld.undoChecked = true;
    notHeld.undoBlocker = MemoryWriter::UndoBlocker::notHeld;
    MemoryCard::CardState changed;
    changed.undoChecked = true;
    changed.undoBlocker = MemoryWriter::UndoBlocker::changed;
    const QList<Case> cases = {
        {"before the first check", unchecked, Content::UndoControl::none},
        {"undoable", undoable, Content::UndoControl::undo},
        {"not held", notHeld, Content::UndoControl::notHeld},
        {"changed", changed, Content::UndoControl::changed},
    };
    for (const Case &c : cases) {
        // One save is undone and one is live, so the card shows both the undone line and the live
        // save B. A is not listed again, and the control follows the check's result in each case.
        const Content mixed = draw(settled({undone, live}), c.state);
        EXPECT_TRUE(mixed.undoneLine) << c.name;
        ASSERT_EQ(mixed.liveSaves.size(), 1) << c.name;
        EXPECT_EQ(mixed.liveSaves[0].title, QStringLiteral("B")) << c.name;
        EXPECT_EQ(mixed.undoControl, c.control) << c.name;
    }
    // The prefix ends in a space because the title is joined straight on, as in "Added to Memory:
    // Trip".
    EXPECT_EQ(MemoryCard::savedPrefix(Action::appended), QStringLiteral("Added to Memory: "));
    EXPECT_EQ(MemoryCard::savedPrefix(Action::replaced), QStringLiteral("Saved to Memory: "));
}

TEST(MemoryCardContent, ADeletedNotesControlFollowsTheRestorePointAndTheCheck)
{
    const MemoryTurnRecord record = settled({write(QStringLiteral("Trip"), Action::deleted)});
    // Two things decide the control: whether a restore point is held for the title, and whether
    // the last check listed the title as restorable.
    MemoryCard::CardState listed;
    listed.restorable = {QStringLiteral("Trip")};
    const auto held = [](const QString &title) { return title == QLatin1String("Trip"); };
    const auto none = [](const QString &) { return false; };

    // Without a restore point there is no control, even for a listed title. With one, a listed
    // title gets undo, and a title missing from the list is reported as changed since.
    EXPECT_EQ(draw(record, listed, true, none).rows[0].trailing, Row::Trailing::none);
    EXPECT_EQ(draw(record, listed, true, held).rows[0].trailing, Row::Trailing::undo);
    EXPECT_EQ(draw(record, {}, true, held).rows[0].trailing, Row::Trailing::changedSince);
    EXPECT_EQ(draw(record, listed, true, held).rows[0].text, QStringLiteral("Deleted from Memory: Trip"));
}

TEST(MemoryCardContent, WarningsComeInTheirOrderUnderTheHeader)
{
    MemoryCard::CardState state;
    state.undoFailed = true;
    state.deleteFailure = QStringLiteral("The notes folder is not available.");
    // The card's own failures, undo and then delete, come before the warnings drawn from the
    // writes. The pending delete of C adds no warning.
    const Content shown = draw(settled({write(QStringLiteral("A"), Action::washed), write(QStringLiteral("B"), Action::tooLong),
                                        write(QStringLiteral("C"), Action::deletePending)}),
                               state);
    EXPECT_EQ(shown.warnings,
              (QStringList{QStringLiteral("Undo could not put every note back."),
                           QStringLiteral("The notes folder is not available."),
                           QStringLiteral("Memory was washed away, so this was not saved."),
                           QStringLiteral("Oru tried to save a note that is too long: B")}));
}

TEST(MemoryCardContent, PendingStatus)
{
    struct Case
    {
        const char *name;
        std::optional<MemoryTurnRecord> record;
        bool memoryOn;
        // Empty means that the card has no status line.
        std::optional<QString> status;
    };
    const QString off = QStringLiteral("Memory is off. This will finish when you turn it on.");
    const QString folder = QStringLiteral("Will finish when your notes folder is available");
    const QString saving = QStringLiteral("Saving to Memory\u2026");
    const QString cannot = QStringLiteral("Oru cannot read this note right now; it will finish when it can.");
    // Neither plan nor writes: with Memory off this still counts as unfinished and gets the off
    // sentence, with Memory on it has nothing to report.
    MemoryTurnRecord noPlan;
    // The open block would call for a status, but the writes, though empty, mark the record as
    // settled, and that wins.
    MemoryTurnRecord settledWaiting = planned({block(QStringLiteral("A"), false, Action::waiting)});
    settledWaiting.writes = QList<MemoryWrite>{};
    // With Memory off, any unfinished work gets the off sentence, whatever its blocks say. With it
    // on, a waiting block outranks a transient one: A has failed 9 times, yet B's wait for the
    // folder is what is told. Otherwise five failures in a single open block change the sentence,
    // so 4 still reads as saving, while 1 and 5 in two blocks read as cannot. Done blocks are left
    // out, even with 9 failures.
    const QList<Case> cases = {
        {"no record", std::nullopt, false, std::nullopt},
        {"writes recorded", settledWaiting, false, std::nullopt},
        {"off, no plan", noPlan, false, off},
        {"off, open block", planned({block(QStringLiteral("A"), false, std::nullopt)}), false, off},
        {"off, every block done", planned({block(QStringLiteral("A"), true, Action::created)}), false, std::nullopt},
        {"on, no plan", noPlan, true, std::nullopt},
        {"waiting", planned({block(QStringLiteral("A"), false, Action::transient, 9),
                             block(QStringLiteral("B"), false, Action::waiting)}),
         true, folder},
        {"transient four times", planned({block(QStringLiteral("A"), false, Action::transient, 4)}), true, saving},
        {"transient five times",
         planned({block(QStringLiteral("A"), false, Action::transient, 1),
                  block(QStringLiteral("B"), false, Action::transient, 5)}),
         true, cannot},
        {"a done transient does not count", planned({block(QStringLiteral("A"), true, Action::transient, 9)}), true,
         std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MemoryCard::pendingStatus(c.record, c.memoryOn), c.status) << c.name;
    // The symbol is worked out from the status text alone, so rewording a sentence can change
    // which symbol it gets. The off sentence has the pause; the folder and saving sentences share
    // the slashed cloud.
    EXPECT_EQ(MemoryCard::pendingStatusSymbol(off), QStringLiteral("pause.circle"));
    EXPECT_EQ(MemoryCard::pendingStatusSymbol(folder), QStringLiteral("icloud.slash"));
}

TEST(MemoryCardContent, ThePendingCardListsFinishedBlocksSavesFirst)
{
    // The order is mixed on purpose. Broken comes first in the plan but its line goes last, after
    // the saves Trip and Plan, which keep their plan order. Old becomes a row instead of a line,
    // and Later, still open, shows only through the status.
    MemoryTurnRecord record = planned({
        block(QStringLiteral("Broken"), true, Action::sameName),
        block(QStringLiteral("Trip"), true, Action::appended),
        block(QStringLiteral("Old"), true, Action::deletePending),
        block(QStringLiteral("Plan"), true, Action::created),
        block(QStringLiteral("Later"), false, Action::transient, 2),
    });
    MemoryCard::CardState state;
    state.deleteFailure = QStringLiteral("No.");
    const Content shown = draw(record, state);
    ASSERT_EQ(shown.kind, Content::Kind::pending);
    EXPECT_EQ(shown.pendingLines,
              (QStringList{QStringLiteral("Added to Memory: Trip"), QStringLiteral("Saved to Memory: Plan"),
                           QStringLiteral("Two notes share this name. Rename one of them in your notes folder first. "
                                          "(Broken)")}));
    ASSERT_EQ(shown.rows.size(), 1);
    EXPECT_EQ(shown.rows[0].kind, Row::Kind::deletePending);
    EXPECT_EQ(shown.status, QStringLiteral("Saving to Memory\u2026"));
    EXPECT_EQ(shown.statusSymbol, QStringLiteral("icloud.slash"));
    // A failed delete is reported on the pending card too, not just on the settled one.
    EXPECT_EQ(shown.warnings, QStringList{QStringLiteral("No.")});
}

TEST(MemoryCardContent, ShrinkSentence)
{
    MemoryWrite waiting = write(QStringLiteral("Trip"), Action::shrinkPending);
    // A count that was never set reads as 0 lines. Only exactly 1 takes the singular.
    EXPECT_EQ(MemoryCard::shrinkSentence(waiting), QStringLiteral("This changes Trip and removes 0 lines."));
    waiting.dropped = 1;
    EXPECT_EQ(MemoryCard::shrinkSentence(waiting), QStringLiteral("This changes Trip and removes 1 line."));
    waiting.dropped = 2;
    EXPECT_EQ(MemoryCard::shrinkSentence(waiting), QStringLiteral("This changes Trip and removes 2 lines."));
    // The dropped count alone is not enough: with 3 dropped lines these actions still give no
    // sentence, as none of them is waiting for an answer.
    for (const Action other : {Action::replaced, Action::created, Action::kept, Action::shrinkDeclined}) {
        MemoryWrite done = write(QStringLiteral("Trip"), other);
        done.dropped = 3;
        EXPECT_FALSE(MemoryCard::shrinkSentence(done)) << MemoryWrite::toRaw(other).toStdString();
    }
}

TEST(MemoryCardContent, TheSavingLineShowsOnlyWhileNothingElseReports)
{
    // The line needs three things at once: the first argument true, a record without writes, and a
    // card that shows nothing. Each check below breaks one of them.
    const MemoryTurnRecord unsettled = planned({block(QStringLiteral("A"), false, std::nullopt)});
    const Content nothing;
    EXPECT_TRUE(MemoryCard::showsSavingLine(true, unsettled, nothing));
    EXPECT_FALSE(MemoryCard::showsSavingLine(false, unsettled, nothing));
    EXPECT_FALSE(MemoryCard::showsSavingLine(true, std::nullopt, nothing));
    // This card is empty as well, but the writes are recorded, so nothing is left to be saving.
    EXPECT_FALSE(MemoryCard::showsSavingLine(true, settled({}), nothing));
    Content pending;
    // The pending card carries its own status, so the separate line would say the same thing
    // twice.
    pending.kind = Content::Kind::pending;
    EXPECT_FALSE(MemoryCard::showsSavingLine(true, unsettled, pending));
}

} // namespace

}  // namespace MemoryCardContentTests
