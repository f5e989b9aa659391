// What the saved-memory card asks before offering undo: the blocker of the
// answer's writes and the deleted notes that can come back, with the
// answer's unfinished confirmed deletes carried out once first.
#include "oru/Memory/Store/MemoryCardCheck.h"

#include "oru/Memory/Store/MemoryConfirmedDeletes.h"
#include "support/EventLoopHelpers.h"
#include "tests/Memory/ConfirmFixture.h"

namespace MemoryCardCheckTests {

using namespace confirmfixture;
using Blocker = MemoryWriter::UndoBlocker;

namespace {

// The undo test is set by a static call and not on the store, so it would carry over into later
// tests. It also captures local variables of the test body by reference, and those are gone once
// the test ends. Clearing it in TearDown covers tests that stop early on a failed ASSERT.
class MemoryCardCheckFlow : public ConfirmFixture
{
protected:
    void TearDown() override { MemoryWriter::setUndoTest({}); }
};

// Runs the evaluation to its end with the default retry. The result is empty when the answer has
// no memory record.
std::optional<::MemoryCardCheck::Result> check(const std::shared_ptr<Message> &message,
                                             const std::shared_ptr<MemoryStore> &store)
{
    return OruTest::run(::MemoryCardCheck::evaluate(message, store));
}

} // namespace

TEST_F(MemoryCardCheckFlow, TheBlockerComesFromTheUndoTestUnlessTheRecordRetiredUndo)
{
    enum class Test { none, saysNothing, saysNotHeld, throws };
    struct Case
    {
        const char *name;
        Test test;
        bool retired;
        bool undone;
        std::optional<Blocker> blocker;
        qsizetype openSeen;
    };
    // Every answer has two writes, Trip and Own. openSeen is the number of writes handed to the
    // test: 2 normally, 1 when the record is undone but Own says it is not, and -1 when no test is
    // installed. The retired case still expects 2, so the test is asked even though its answer is
    // overruled.
    const Case cases[] = {
        {"the writer's own check: nothing changed, earlier text held", Test::none, false, false, std::nullopt, -1},
        {"the writer's own check, nothing open", Test::none, false, true, std::nullopt, -1},
        {"the undo can run", Test::saysNothing, false, false, std::nullopt, 2},
        {"the undo says not held", Test::saysNotHeld, false, false, Blocker::notHeld, 2},
        {"a failing test blocks with changed", Test::throws, false, false, Blocker::changed, 2},
        {"retired undo is changed whatever the test says", Test::saysNothing, true, false, Blocker::changed, 2},
        {"undone writes are not open", Test::saysNothing, false, true, std::nullopt, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qsizetype seen = -1;
        QHash<QString, QString> seenEntry;
        if (c.test == Test::none) {
            MemoryWriter::setUndoTest({});
        } else {
            // The results are captured by reference so that they can be read after the check; the
            // case is copied.
            MemoryWriter::setUndoTest([&, c](const QList<MemoryWrite> &open, const QHash<QString, QString> &entry,
                                              MemoryStore &) -> std::optional<Blocker> {
                seen = open.size();
                seenEntry = entry;
                if (c.test == Test::throws)
                    throw std::runtime_error("undo test failed");
                return c.test == Test::saysNotHeld ? std::optional(Blocker::notHeld) : std::nullopt;
            });
        }
        MemoryWrite own = write(QStringLiteral("Own"), A::created);
        if (c.undone && c.test != Test::none)
            own.undone = false; // its own flag wins over the record's
        auto message = answer({write(QStringLiteral("Trip"), A::replaced), own}, generation());
        // This is a copy of the record, so the flags set below take effect once it is stored on
        // the message again.
        auto record = *memoryTurnRecord(*message);
        record.undone = c.undone;
        record.undoRetired = c.retired;
        message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
        // One earlier text is registered for Trip. The writer's own check needs it to find the
        // text held, and it is the single entry expected in seenEntry.
        MemoryTurn::recordReplaced(message->id(), QStringLiteral("Trip"), QStringLiteral("before"), generation(), true);

        const auto result = check(message, store);

        ASSERT_TRUE(result);
        EXPECT_EQ(result->blocker, c.blocker);
        EXPECT_EQ(seen, c.openSeen);
        if (c.test != Test::none) {
            EXPECT_EQ(seenEntry.size(), 1) << "the answer's replaced texts reach the test";
        }
        MemoryTurn::removeRegistryEntry(message->id());
    }

    auto bare = Message::create(QStringLiteral("assistant"), QStringLiteral("no memory"), MessageStatus::Done);
    bare->setId(QUuid::createUuid());
    EXPECT_EQ(check(bare, store), std::nullopt) << "an answer without a record gives no result";
}

// Free and No folder qualify: both are deleted, their titles are unused, and a missing folder is
// no obstacle. "Back again" is blocked by the file "BACK AGAIN", so case is ignored. Elsewhere
// names a different folder, and the last two were not deleted.
TEST_F(MemoryCardCheckFlow, OnlyDeletedNotesWhoseTitleIsFreeInTheSameFolderCanComeBack)
{
    const QString app = QString::fromLatin1(MemoryLocation::kAppIdentity);
    put(appRoot(), QStringLiteral("BACK AGAIN"), QStringLiteral("made again"));
    put(appRoot(), QStringLiteral("Created"), QStringLiteral("still here"));
    auto message = answer({write(QStringLiteral("Free"), A::deleted, app),
                           write(QStringLiteral("No folder"), A::deleted),
                           write(QStringLiteral("Back again"), A::deleted, app),
                           write(QStringLiteral("Elsewhere"), A::deleted, QStringLiteral("another-folder")),
                           write(QStringLiteral("Created"), A::created),
                           write(QStringLiteral("Pending"), A::deletePending)},
                          generation());

    const auto result = check(message, store);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->restorable, (QSet<QString>{QStringLiteral("Free"), QStringLiteral("No folder")}));

    // Once the folder cannot be listed, nothing is offered.
    linkedTo(folder() + QStringLiteral("-missing"));
    const auto away = check(message, store);
    // There is still a result, since the answer has a record; just the set of restorable notes is
    // empty.
    ASSERT_TRUE(away);
    EXPECT_TRUE(away->restorable.isEmpty());
}

TEST_F(MemoryCardCheckFlow, TwoChecksAtOnceCarryOutTheConfirmedDeletesOnce)
{
    const QString app = QString::fromLatin1(MemoryLocation::kAppIdentity);
    // The text must be the same as the one hashed for the write below, because the confirmed
    // delete is bound to that content.
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("to delete"));
    auto message = answer({write(QStringLiteral("Trip"), A::deleteConfirmed, app,
                                 MemoryFiles::contentHash(QStringLiteral("to delete")))},
                          generation());
    location.retainConfirmation(MemoryApply::confirmationKey(QStringLiteral("Trip"), message->id()), app);
    int retries = 0;
    // Counts the calls but passes them on to the real retry, so the note is really deleted and the
    // later checks on the file hold.
    const ::MemoryCardCheck::Retry counting = [&retries](std::shared_ptr<MemoryStore> s, std::shared_ptr<Message> m) {
        ++retries;
        return MemoryApply::retryMessageBlocks(std::move(s), std::move(m));
    };

    auto first = OruTest::start(::MemoryCardCheck::evaluate(message, store, counting));
    // The first evaluation has marked the answer as settling before control returns here. The
    // second therefore finds the work under way and waits for it instead of starting its own,
    // which keeps the count at one.
    EXPECT_TRUE(::MemoryCardCheck::isSettling(message->id()));
    auto second = OruTest::start(::MemoryCardCheck::evaluate(message, store, counting));
    ASSERT_TRUE(OruTest::spinUntil([&] { return first->done && second->done; }));

    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(::MemoryCardCheck::isSettling(message->id()));
    ASSERT_FALSE(first->error);
    // Two levels are checked: that the task delivered a value, and that this value holds a result.
    // The last line reads through both.
    ASSERT_TRUE(first->value && *first->value);
    EXPECT_EQ(only(*message).action, A::deleted);
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Trip"))));
    EXPECT_EQ((*first->value)->restorable, QSet<QString>{QStringLiteral("Trip")}) << "the finished delete can be kept";
}

// A key joins the store's revision with the record, and a change in either must make it a
// different key. In the third case the revision stays at 7 and a single action inside the record
// differs.
TEST(MemoryCardCheckKey, KeysDifferExactlyWhenRevisionOrRecordDiffer)
{
    MemoryTurnRecord record;
    record.writes = QList<MemoryWrite>{write(QStringLiteral("Trip"), A::deletePending)};
    MemoryTurnRecord moved = record;
    (*moved.writes)[0].action = A::kept;
    const ::MemoryCardCheck::Key base{7, record};
    struct Case
    {
        const char *name;
        ::MemoryCardCheck::Key other;
        bool equal;
    };
    const Case cases[] = {
        {"same revision and record", {7, record}, true},
        {"revision rose", {8, record}, false},
        {"a write moved on", {7, moved}, false},
        {"the record went", {7, std::nullopt}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base == c.other, c.equal);
        // Equal keys must hash alike under the same seed. Nothing is asked of unequal keys, since
        // their hashes may collide.
        if (c.equal) {
            EXPECT_EQ(qHash(base, 3), qHash(c.other, 3));
        }
    }
    QSet<::MemoryCardCheck::Key> keys;
    for (const Case &c : cases)
        keys.insert(c.other);
    // The base key itself is not inserted, so the four cases count as four separate entries, the
    // one equal to it included.
    EXPECT_EQ(keys.size(), 4);
}

}  // namespace MemoryCardCheckTests
