// Undoing an answer's note writes from its card: the notes go back only
// while nothing moved under them; a refusal changes nothing, a wash retires
// the undo for good.
#include "oru/Memory/Turns/MemoryUndo.h"

#include "support/EventLoopHelpers.h"
#include "tests/Memory/ShrinkFixture.h"

#include <QFileInfo>

namespace MemoryUndoTests {

using namespace shrinkfixture;

namespace {

// Stages an answer whose note writes have already landed, runs MemoryApply::undoAnswerWrites on
// it, and compares four things with the state before: the note files, the record stored on the
// message, the registry of earlier texts and the in-flight claim. The tests share the store of the
// base fixture, so notes and claims made in one step are seen by the next.
class MemoryUndo : public ShrinkFixture
{
protected:
    // The three note writes of one answer, as they stand after it: a note it
    // created, one it replaced and one it appended to.
    struct Answer
    {
        std::shared_ptr<Message> message;
        MemoryTurnRecord record;
    };
    // With registerPrevious false the notes and the record are the same, but the registry never
    // receives the earlier texts. The record itself holds only hashes of them, so "Flights:
    // Monday" could then not be put back from anywhere.
    Answer wroteThree(bool registerPrevious = true)
    {
        put(appRoot(), QStringLiteral("New"), QStringLiteral("fresh note"));
        put(appRoot(), QStringLiteral("Trip"), QStringLiteral("Flights: Tuesday"));
        put(appRoot(), QStringLiteral("List"), QStringLiteral("milk\n\neggs"));
        MemoryTurnRecord record;
        record.generation = generation();
        // The order counts: the tests read positions 0 to 2 as the writes that landed and position
        // 3 as the failed one, which has no hashes.
        record.writes = QList<MemoryWrite>{
            landed(QStringLiteral("New"), A::created, QStringLiteral("fresh note"), std::nullopt),
            landed(QStringLiteral("Trip"), A::replaced, QStringLiteral("Flights: Tuesday"), QStringLiteral("Flights: Monday")),
            landed(QStringLiteral("List"), A::appended, QStringLiteral("milk\n\neggs"), QStringLiteral("milk")),
            outcome(QStringLiteral("Failed one"), A::failed),
        };
        auto message = stored(record);
        // Only Trip and List had a text before the answer. New was created, so there is no earlier
        // text to register for it.
        if (registerPrevious) {
            MemoryTurn::recordReplaced(message->id(), QStringLiteral("Trip"), QStringLiteral("Flights: Monday"),
                                       generation(), false);
            MemoryTurn::recordReplaced(message->id(), QStringLiteral("List"), QStringLiteral("milk"), generation(),
                                       false);
        }
        return {message, record};
    }
    // The written hash is taken from the text now in the note and the earlier hash only from a
    // note that existed, so a created note carries no earlier hash. A note edited afterwards no
    // longer matches its written hash.
    MemoryWrite landed(const QString &title, A action, const QString &written, const std::optional<QString> &before) const
    {
        MemoryWrite write = outcome(title, action);
        write.writtenHash = hashOf(written);
        write.folder = app();
        if (before)
            write.beforeHash = hashOf(*before);
        return write;
    }
    void expectUntouched(const Answer &answer)
    {
        EXPECT_EQ(recordOf(*answer.message), answer.record);
        EXPECT_EQ(noteText(QStringLiteral("New")), QStringLiteral("fresh note"));
        EXPECT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Flights: Tuesday"));
        EXPECT_EQ(noteText(QStringLiteral("List")), QStringLiteral("milk\n\neggs"));
        EXPECT_FALSE(MemoryApply::InFlight::contains(answer.message->id()));
    }
};

} // namespace

TEST_F(MemoryUndo, UndoPutsBackWhatTheAnswerWrote)
{
    const Answer answer = wroteThree();

    EXPECT_TRUE(OruTest::run(MemoryApply::undoAnswerWrites(answer.message, store)));

    // A created note had no earlier state, so undoing it removes the file instead of leaving an
    // empty note.
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("New"))));
    EXPECT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Flights: Monday"));
    EXPECT_EQ(noteText(QStringLiteral("List")), QStringLiteral("milk"));
    const MemoryTurnRecord record = recordOf(*answer.message);
    EXPECT_TRUE(record.undone);
    // The undo is marked twice, on the answer as a whole and on each of the three writes it
    // reversed.
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(record.writes->at(i).undone, true) << i;
    EXPECT_EQ(record.writes->at(3), answer.record.writes->at(3)) << "a failed write is left as it was";
    EXPECT_TRUE(MemoryTurn::registryEntry(answer.message->id()).isEmpty()) << "undone titles leave the registry";
    // The changed record has been saved by the time the undo ends, not left pending in the model
    // context.
    EXPECT_FALSE(answer.message->modelContext()->hasChanges());
    EXPECT_FALSE(MemoryApply::InFlight::contains(answer.message->id()));

    // The three landed writes are now marked undone and the failed one never counted, so a second
    // call returns false and leaves the record as the first one made it.
    EXPECT_FALSE(OruTest::run(MemoryApply::undoAnswerWrites(answer.message, store))) << "nothing is left to undo";
    EXPECT_EQ(recordOf(*answer.message), record);
}

TEST_F(MemoryUndo, AnUndoThatIsBlockedChangesNothing)
{
    enum class Setup { restarted, noteChanged, otherAction, nothingToUndo };
    struct Case
    {
        const char *name;
        Setup setup;
    };
    const Case cases[] = {
        {"after a restart the earlier texts are no longer held", Setup::restarted},
        {"the person changed a note since", Setup::noteChanged},
        {"another card action holds the answer", Setup::otherAction},
        {"only writes that cannot be undone", Setup::nothingToUndo},
    };
    // Each round stages the three notes afresh. That is needed after the otherAction round, whose
    // final undo succeeds and so removes New and changes Trip and List.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = wroteThree(c.setup != Setup::restarted);
        // None of these four actions is a saved write, so there is nothing to undo although the
        // notes are still in place. The expected record is replaced too, because the check below
        // compares against it.
        if (c.setup == Setup::nothingToUndo) {
            MemoryTurnRecord record = answer.record;
            record.writes = QList<MemoryWrite>{outcome(QStringLiteral("A"), A::kept), outcome(QStringLiteral("B"), A::failed),
                                               outcome(QStringLiteral("C"), A::deleted), outcome(QStringLiteral("D"), A::washed)};
            answer.message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
            answer.record = record;
        }
        // The claim is taken before the undo starts, so the undo finds the answer already held.
        if (c.setup == Setup::otherAction) {
            ASSERT_TRUE(MemoryApply::InFlight::claim(answer.message->id(), MemoryApply::InFlight::Holder::action));
        }

        // The person's edit must survive the refused undo.
        const QString tripAfter = c.setup == Setup::noteChanged ? QStringLiteral("Flights: Tuesday, 9:00")
                                                                : QStringLiteral("Flights: Tuesday");
        // Only Trip stops matching its written hash here. New and List would still match, yet they
        // must stay as well: one changed note blocks the whole undo.
        if (c.setup == Setup::noteChanged)
            put(appRoot(), QStringLiteral("Trip"), tripAfter);

        EXPECT_FALSE(OruTest::run(MemoryApply::undoAnswerWrites(answer.message, store)));

        // A refused undo must not drop a claim that it did not take. The test releases the claim
        // itself, so the check further down that nothing is held applies to all four cases.
        if (c.setup == Setup::otherAction) {
            EXPECT_TRUE(MemoryApply::InFlight::contains(answer.message->id())) << "the other action keeps its hold";
            MemoryApply::InFlight::release(store, answer.message->id());
        }
        EXPECT_EQ(recordOf(*answer.message), answer.record);
        EXPECT_EQ(noteText(QStringLiteral("New")), QStringLiteral("fresh note"));
        EXPECT_EQ(noteText(QStringLiteral("Trip")), tripAfter);
        EXPECT_EQ(noteText(QStringLiteral("List")), QStringLiteral("milk\n\neggs"));
        EXPECT_FALSE(MemoryApply::InFlight::contains(answer.message->id()));
        // The refusal was only for the time of the claim: the same call on the same answer now
        // goes through.
        if (c.setup == Setup::otherAction) {
            EXPECT_TRUE(OruTest::run(MemoryApply::undoAnswerWrites(answer.message, store)))
                << "once the other action ended the undo runs";
        }
    }
}

TEST_F(MemoryUndo, AWashRetiresTheUndoForGood)
{
    const Answer answer = wroteThree();
    // Only the generation is raised; the notes stay on disk. The undo is therefore refused because
    // the record carries an older generation, not because a note is missing.
    store->raiseWashGeneration();

    EXPECT_FALSE(OruTest::run(MemoryApply::undoAnswerWrites(answer.message, store)));

    // Unlike a blocked undo, which leaves the record as it was, this refusal writes one change:
    // the undo is marked as retired.
    MemoryTurnRecord expected = answer.record;
    expected.undoRetired = true;
    EXPECT_EQ(recordOf(*answer.message), expected);
    // The earlier texts are dropped as well, so nothing remains from which the notes could be
    // restored.
    EXPECT_TRUE(MemoryTurn::registryEntry(answer.message->id()).isEmpty());
    EXPECT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Flights: Tuesday"));
    EXPECT_TRUE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("New"))));
    EXPECT_FALSE(MemoryApply::InFlight::contains(answer.message->id()));

    // Asking again is refused in the same way and does not alter the retired record.
    EXPECT_FALSE(OruTest::run(MemoryApply::undoAnswerWrites(answer.message, store)));
    EXPECT_EQ(recordOf(*answer.message), expected);
}

TEST(MemoryUndoRecord, OnlyNoteWritesNotUndoneYetCanBeUndone)
{
    MemoryTurnRecord record;
    // The flag on a write has three states: unset, true and false. An unset flag follows the
    // answer's flag, while a set one decides for itself.
    MemoryWrite ownUndone = outcome(QStringLiteral("Own"), A::created);
    ownUndone.undone = true;
    MemoryWrite ownOpen = outcome(QStringLiteral("Open"), A::appended);
    ownOpen.undone = false;
    record.writes = QList<MemoryWrite>{outcome(QStringLiteral("New"), A::created), ownUndone, ownOpen,
                                       outcome(QStringLiteral("Gone"), A::deleted), outcome(QStringLiteral("Rep"), A::replaced)};
    // Own is out because it is marked undone and Gone because a deletion cannot be undone. New,
    // Open and Rep remain, in the order of the record.
    EXPECT_EQ(MemoryApply::undoableWrites(record),
              (QList<MemoryWrite>{record.writes->at(0), ownOpen, record.writes->at(4)}));
    // New and Rep have no flag of their own, so the answer's flag now covers them. Open says false
    // explicitly and stays undoable.
    record.undone = true;
    EXPECT_EQ(MemoryApply::undoableWrites(record), QList<MemoryWrite>{ownOpen}) << "the answer's flag covers the rest";
    // A record without a list of writes is valid input and gives an empty result.
    record.writes = std::nullopt;
    EXPECT_TRUE(MemoryApply::undoableWrites(record).isEmpty());
}

}  // namespace MemoryUndoTests
