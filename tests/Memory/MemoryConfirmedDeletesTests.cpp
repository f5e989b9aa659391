// The person's Delete and Keep on an answer's delete request: a note is only
// ever removed while it is the very text confirmed, in the folder and wash
// generation confirmed; a delete that cannot finish now waits retained and a
// later retry finishes or abandons it; a removed note can be kept once.
#include "oru/Memory/Store/MemoryConfirmedDeletes.h"

#include "support/EventLoopHelpers.h"
#include "tests/Memory/ConfirmFixture.h"

#include <QDir>

namespace MemoryConfirmedDeletesTests {

using namespace confirmfixture;

namespace {

// The class adds nothing of its own; it gives these tests their own suite name while store,
// location and the helpers come from ConfirmFixture. GoogleTest builds a new fixture object for
// each test, but claims and held texts in MemoryApply are reached by message id, not through the
// fixture.
class MemoryConfirmedDeletes : public ConfirmFixture
{
};

// Returns an optional so that a failure of another type fails the comparison: an empty optional is
// unequal to any MemoryStoreError value.
std::optional<MemoryStoreError> storeError(const std::exception_ptr &error)
{
    return OruTest::errorAs<MemoryStoreError>(error);
}

} // namespace

// Each row prepares the file and the answer's record, confirms once, then checks the return value,
// the record and the disk separately. A row that ends in a refusal must be as settled as a
// removal: saved, with nothing retained and no claim left on the message.
TEST_F(MemoryConfirmedDeletes, DeleteDecisionFollowsWhatTheReadFinds)
{
    enum class Setup { note, absent, tooLarge, kept, washedSince };
    struct Case
    {
        const char *name;
        Setup setup;
        // The expected return value: true when the note is no longer there, whether this call
        // removed it or it was missing already; false when the decision leaves a file in place.
        bool gone;
        A outcome;
        // In these rows it is the opposite of gone, but it is checked on the disk, so a call that
        // reports a removal without doing it still fails.
        bool fileStays;
    };
    const Case cases[] = {
        {"the note reads and is removed", Setup::note, true, A::deleted, false},
        {"the person deleted it by hand", Setup::absent, true, A::alreadyGone, false},
        {"a file too large to be a note", Setup::tooLarge, false, A::notANote, true},
        {"Keep was pressed elsewhere", Setup::kept, false, A::kept, true},
        {"Memory was washed since the answer", Setup::washedSince, false, A::deleteAbandoned, true},
    };
    const QString text = QStringLiteral("Flight at 9.\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first twelve characters differ in every row ("the note rea", "the person d"), so a
        // file left by one row cannot be taken for the note of the next, although the rows share
        // one folder.
        const QString title = QString::fromLatin1(c.name).left(12);
        const QString path = notePath(appRoot(), title);
        // The letter x is one byte in UTF-8, so the text is ten bytes over the limit. The absent
        // row writes no file at all.
        if (c.setup == Setup::tooLarge)
            put(appRoot(), title, QString(MemoryFiles::kNoteByteLimit + 10, u'x'));
        else if (c.setup != Setup::absent)
            put(appRoot(), title, text);
        // The kept row starts from a record that is already decided, which is how a Keep pressed
        // elsewhere looks to this call. The file is there and readable, so the record alone has to
        // stop the delete.
        const A start = c.setup == Setup::kept ? A::kept : A::deletePending;
        // Recording a generation one below the current one gives the state after a wash without
        // running one, so the note itself stays on disk and its survival can be checked.
        const qint64 recorded = c.setup == Setup::washedSince ? generation() - 1 : generation();
        auto message = answer({write(title, start)}, recorded);

        // The title goes in upper case while the record and the file have it as written, so the
        // lookup must ignore letter case in every row.
        const bool gone = OruTest::run(MemoryApply::confirmDeletion(title.toUpper(), store, message));

        EXPECT_EQ(gone, c.gone);
        const MemoryWrite after = only(*message);
        EXPECT_EQ(after.action, c.outcome);
        EXPECT_EQ(QFileInfo::exists(path), c.fileStays);
        EXPECT_TRUE(retained().isEmpty()) << "no confirmation outlives a settled decision";
        EXPECT_FALSE(message->modelContext()->hasChanges()) << "the outcome was saved";
        EXPECT_FALSE(MemoryApply::InFlight::contains(message->id()));
        // A removal made now must also leave behind what was removed and where: the hash is
        // compared with one computed from the row's own text, not with one read back from the
        // store.
        if (c.outcome == A::deleted) {
            EXPECT_EQ(after.confirmedHash, MemoryFiles::contentHash(text));
            EXPECT_EQ(after.folder, QString::fromLatin1(MemoryLocation::kAppIdentity));
            EXPECT_FALSE(message->memoryPending());
        }
    }
}

TEST_F(MemoryConfirmedDeletes, ASecondActionWhileOneRunsIsRefused)
{
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("text"));
    auto message = answer({write(QStringLiteral("Trip"), A::deletePending)}, generation());
    // The test takes the claim itself, in place of an action still running. It is an ASSERT
    // because the refusals below would mean nothing if the claim had failed.
    ASSERT_TRUE(MemoryApply::InFlight::claim(message->id(), MemoryApply::InFlight::Holder::action));

    // The three entry points refuse in different ways: confirming fails with the finishing error,
    // while keeping and retrying return false. None of them may touch the record, the file or the
    // retained confirmations.
    const auto error = storeError(OruTest::failureOf(MemoryApply::confirmDeletion(QStringLiteral("Trip"), store, message)));
    EXPECT_EQ(error, MemoryStoreError(MemoryStoreError::Case::finishing));
    EXPECT_FALSE(MemoryApply::keepNoteDecliningDeletion(QStringLiteral("Trip"), *message));
    EXPECT_FALSE(OruTest::run(MemoryApply::retryMessageBlocks(store, message)));
    EXPECT_EQ(only(*message).action, A::deletePending);
    EXPECT_TRUE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Trip"))));
    EXPECT_TRUE(retained().isEmpty());

    // Once the claim is released the same message can be acted on again, which shows that the
    // refusals came from the claim and not from the record.
    MemoryApply::InFlight::release(store, message->id());
    EXPECT_TRUE(MemoryApply::keepNoteDecliningDeletion(QStringLiteral("trip"), *message));
    EXPECT_EQ(only(*message).action, A::kept);
    EXPECT_FALSE(message->modelContext()->hasChanges());
    EXPECT_FALSE(MemoryApply::keepNoteDecliningDeletion(QStringLiteral("Trip"), *message)) << "already kept";
}

TEST_F(MemoryConfirmedDeletes, FolderAwayWaitsOnlyForADeleteAlreadyConfirmed)
{
    // The value returned here identifies the linked folder; the write and the retained
    // confirmation are both expected to carry it later on.
    const QString linked = linkedTo(folder());
    put(folder(), QStringLiteral("Trip"), QStringLiteral("old text"));
    const QString hash = MemoryFiles::contentHash(QStringLiteral("old text"));
    // Renaming the folder to a sibling name makes it unreachable with its contents intact, so the
    // same note can come back later in the test.
    const QString away = folder() + QStringLiteral("-away");
    ASSERT_TRUE(QDir().rename(folder(), away));

    // Without a confirmed text the person is told; nothing stays retained.
    auto fresh = answer({write(QStringLiteral("Trip"), A::deletePending)}, generation());
    // With no hash in the record and no file to read, there is no text the delete could be tied
    // to, so it fails with an error and the request stays open.
    const auto error = storeError(OruTest::failureOf(MemoryApply::confirmDeletion(QStringLiteral("Trip"), store, fresh)));
    EXPECT_EQ(error, MemoryStoreError(MemoryStoreError::Case::unavailable));
    EXPECT_EQ(only(*fresh).action, A::deletePending);
    EXPECT_TRUE(retained().isEmpty());

    // A write that carries the confirmed text waits for the folder.
    auto confirmed = answer({write(QStringLiteral("Trip"), A::deletePending, std::nullopt, hash)}, generation());
    // The false result means not finished yet, not refused. The write starts without a folder, and
    // confirming fills in the linked one, so that a later retry can tell whether it still works in
    // the same place.
    EXPECT_FALSE(OruTest::run(MemoryApply::confirmDeletion(QStringLiteral("Trip"), store, confirmed)));
    EXPECT_EQ(only(*confirmed).action, A::deleteConfirmed);
    EXPECT_EQ(only(*confirmed).folder, linked);
    EXPECT_EQ(only(*confirmed).confirmedHash, hash);
    EXPECT_TRUE(confirmed->memoryPending());
    const QString key = MemoryApply::confirmationKey(QStringLiteral("Trip"), confirmed->id());
    EXPECT_EQ(retained().value(key), linked);

    // Still away: the retry says so and keeps everything.
    EXPECT_FALSE(OruTest::run(MemoryApply::retryMessageBlocks(store, confirmed)));
    EXPECT_EQ(only(*confirmed).action, A::deleteConfirmed);
    EXPECT_TRUE(retained().contains(key));

    // Back: the retry removes the note.
    ASSERT_TRUE(QDir().rename(away, folder()));
    // The retry returns true now that nothing is left waiting; with the folder still away the same
    // call returned false.
    EXPECT_TRUE(OruTest::run(MemoryApply::retryMessageBlocks(store, confirmed)));
    EXPECT_EQ(only(*confirmed).action, A::deleted);
    EXPECT_FALSE(QFileInfo::exists(notePath(folder(), QStringLiteral("Trip"))));
    EXPECT_TRUE(retained().isEmpty());
    EXPECT_FALSE(confirmed->memoryPending());
}

// Each row begins with a delete confirmed earlier and still waiting, then changes at most one
// thing before the retry: the linked folder or the wash generation.
TEST_F(MemoryConfirmedDeletes, RetryAbandonsDeletesOfAnotherFolderOrAnEarlierWash)
{
    struct Case
    {
        const char *name;
        bool otherFolder;
        bool washed;
        A outcome;
    };
    const Case cases[] = {
        {"same folder, same generation", false, false, A::deleted},
        {"the person linked another folder", true, false, A::deleteAbandoned},
        {"Memory washed since", false, true, A::deleteAbandoned},
    };
    const QString text = QStringLiteral("keep me safe");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the link made by the row before. Without it the row after "another folder" would
        // still work in the linked folder, and its result would no longer show the effect of the
        // wash alone.
        location.forgetFolder();
        put(appRoot(), QStringLiteral("Trip"), text);
        const QString app = QString::fromLatin1(MemoryLocation::kAppIdentity);
        auto message = answer({write(QStringLiteral("Trip"), A::deleteConfirmed, app, MemoryFiles::contentHash(text))},
                              c.washed ? generation() - 1 : generation());
        const QString key = MemoryApply::confirmationKey(QStringLiteral("Trip"), message->id());
        location.retainConfirmation(key, app);
        // The link comes after the confirmation, and the new folder gets a note with the same
        // title and text. Its hash would match, so the folder comparison is what must save it.
        if (c.otherFolder) {
            linkedTo(folder());
            put(folder(), QStringLiteral("Trip"), text);
        }

        // Abandoning settles a delete as much as removing does, so the retry returns true in all
        // three rows.
        EXPECT_TRUE(OruTest::run(MemoryApply::retryMessageBlocks(store, message)));

        EXPECT_EQ(only(*message).action, c.outcome);
        const bool removed = c.outcome == A::deleted;
        EXPECT_EQ(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Trip"))), !removed);
        if (c.otherFolder) {
            EXPECT_EQ(read(notePath(folder(), QStringLiteral("Trip"))), text) << "nothing removed in the new folder";
        }
        EXPECT_TRUE(retained().isEmpty());
        EXPECT_FALSE(message->modelContext()->hasChanges());
    }
}

// One answer carries five waiting deletes with different ends. Odd and Edited, which cannot be
// carried out, stand before Done, so a retry that stopped at the first failure would leave Done on
// disk.
TEST_F(MemoryConfirmedDeletes, RetryFinishesEveryDeleteItCanAndReportsTheOnesLeft)
{
    const QString app = QString::fromLatin1(MemoryLocation::kAppIdentity);
    put(appRoot(), QStringLiteral("Done"), QStringLiteral("a"));
    put(appRoot(), QStringLiteral("Edited"), QStringLiteral("edited since"));
    // Text carrying one of the answers' own markers is no note to remove.
    const QString odd = QStringLiteral("copied <<<ORUFILE here");
    put(appRoot(), QStringLiteral("Odd"), odd);
    // Edited carries the hash of "b" while its file reads "edited since"; Gone has a hash but no
    // file; NoHash has neither.
    auto message = answer({write(QStringLiteral("Odd"), A::deleteConfirmed, app, MemoryFiles::contentHash(odd)),
                           write(QStringLiteral("Edited"), A::deleteConfirmed, app, MemoryFiles::contentHash(QStringLiteral("b"))),
                           write(QStringLiteral("Gone"), A::deleteConfirmed, app, MemoryFiles::contentHash(QStringLiteral("c"))),
                           write(QStringLiteral("Done"), A::deleteConfirmed, app, MemoryFiles::contentHash(QStringLiteral("a"))),
                           write(QStringLiteral("NoHash"), A::deleteConfirmed, app)},
                          generation());
    const QStringList titles{QStringLiteral("Odd"), QStringLiteral("Edited"), QStringLiteral("Gone"), QStringLiteral("Done"),
                             QStringLiteral("NoHash")};
    // Each title gets its own retained confirmation, so the empty check at the end covers the
    // failed deletes as well as the finished ones.
    for (const QString &title : titles)
        location.retainConfirmation(MemoryApply::confirmationKey(title, message->id()), app);

    EXPECT_TRUE(OruTest::run(MemoryApply::retryMessageBlocks(store, message)))
        << "settled failures do not make the retry fail";

    EXPECT_EQ(at(*message, 0).action, A::notANote);
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Odd"))), odd);
    EXPECT_EQ(at(*message, 1).action, A::deletePending) << "changed since: ask again";
    // Hash and folder are cleared with the return to pending, so the old confirmation cannot be
    // used for the edited text.
    EXPECT_EQ(at(*message, 1).confirmedHash, std::nullopt);
    EXPECT_EQ(at(*message, 1).folder, std::nullopt);
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Edited"))), u"edited since");
    // The first confirmation of a missing note gives alreadyGone instead. Here the delete was
    // confirmed before, so a missing file fits an earlier attempt that removed it.
    EXPECT_EQ(at(*message, 2).action, A::deleted) << "absent on a later retry counts as deleted";
    EXPECT_EQ(at(*message, 3).action, A::deleted);
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Done"))));
    // NoHash has no file either, yet it does not count as deleted like Gone: the missing hash
    // decides before the missing file can.
    EXPECT_EQ(at(*message, 4).action, A::deletePending) << "nothing is removed without the confirmed text";
    EXPECT_TRUE(retained().isEmpty());
}

TEST_F(MemoryConfirmedDeletes, AChangedNoteIsNeverRemovedAndAGoneAnswerRecordsNothing)
{
    const QString app = QString::fromLatin1(MemoryLocation::kAppIdentity);
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("edited in another app"));
    auto message = answer({write(QStringLiteral("Trip"), A::deleteConfirmed, app,
                                 MemoryFiles::contentHash(QStringLiteral("as confirmed")))},
                          generation());
    const QString key = MemoryApply::confirmationKey(QStringLiteral("Trip"), message->id());
    location.retainConfirmation(key, app);

    // Called directly, the delete reports the changed text as an error, whereas the retry over a
    // whole answer settles the same case and still returns true.
    const auto error = storeError(OruTest::failureOf(
        MemoryApply::carryOutConfirmedDelete(only(*message), generation(), store, true, message)));
    EXPECT_EQ(error, MemoryStoreError(MemoryStoreError::Case::changed));
    EXPECT_EQ(only(*message).action, A::deletePending);
    EXPECT_EQ(only(*message).confirmedHash, std::nullopt);
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Trip"))), u"edited in another app");
    EXPECT_TRUE(retained().isEmpty());

    // The answer is forgotten while its delete runs: the note goes, the
    // record is left alone, the confirmation is released.
    put(appRoot(), QStringLiteral("Other"), QStringLiteral("bye"));
    auto forgotten = answer({write(QStringLiteral("Other"), A::deleteConfirmed, app, MemoryFiles::contentHash(QStringLiteral("bye")))},
                            generation());
    location.retainConfirmation(MemoryApply::confirmationKey(QStringLiteral("Other"), forgotten->id()), app);
    // Discarding before the call puts the delete in the state it would meet if the answer were
    // forgotten while it ran.
    MemoryApply::discard(forgotten->id());
    EXPECT_TRUE(OruTest::run(MemoryApply::carryOutConfirmedDelete(only(*forgotten), generation(), store, true, forgotten)));
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Other"))));
    EXPECT_EQ(only(*forgotten).action, A::deleteConfirmed);
    EXPECT_TRUE(retained().isEmpty());
    // The removed text is not held either, since the forgotten answer is not there to ask for it
    // back.
    EXPECT_FALSE(MemoryApply::takeDeletedText(MemoryApply::deletedTextKey(forgotten->id(), QStringLiteral("Other"))));
}

TEST_F(MemoryConfirmedDeletes, KeepAfterRemovalWritesTheTextBackOnceAndNeverOverAnotherNote)
{
    const QString text = QStringLiteral("Passport in the drawer.\n");
    for (const bool takenMeanwhile : {false, true}) {
        SCOPED_TRACE(takenMeanwhile ? "a new note took the title" : "title still free");
        put(appRoot(), QStringLiteral("Trip"), text);
        auto message = answer({write(QStringLiteral("Trip"), A::deletePending)}, generation());
        ASSERT_TRUE(OruTest::run(MemoryApply::confirmDeletion(QStringLiteral("Trip"), store, message)));
        ASSERT_EQ(only(*message).action, A::deleted);
        ASSERT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Trip"))));
        // The new note's title differs in letter case alone. On a case-sensitive file system the
        // two file names do not collide, so the title comparison has to notice that the title is
        // taken.
        if (takenMeanwhile)
            put(appRoot(), QStringLiteral("TRIP"), QStringLiteral("a new note"));

        const bool kept = OruTest::run(MemoryApply::keepDeletedNote(QStringLiteral("Trip"), store, message));

        EXPECT_EQ(kept, !takenMeanwhile);
        const QString key = MemoryApply::deletedTextKey(message->id(), QStringLiteral("Trip"));
        if (takenMeanwhile) {
            EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("TRIP"))), u"a new note");
            EXPECT_EQ(only(*message).action, A::deleted);
            // Taking the text checks that the refused keep put it back, and also empties the slot.
            EXPECT_EQ(MemoryApply::takeDeletedText(key), text) << "held again for a later try";
            QFile::remove(notePath(appRoot(), QStringLiteral("TRIP")));
        } else {
            EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Trip"))), text);
            EXPECT_EQ(only(*message).action, A::kept);
            // A second keep finds no held text and returns false, so the note is not written
            // twice.
            EXPECT_FALSE(OruTest::run(MemoryApply::keepDeletedNote(QStringLiteral("Trip"), store, message)))
                << "the text was taken";
            QFile::remove(notePath(appRoot(), QStringLiteral("Trip")));
        }
        EXPECT_FALSE(MemoryApply::InFlight::contains(message->id()));
    }
}

TEST_F(MemoryConfirmedDeletes, AWashForgetsTheRemovedTextSoItCannotBeKept)
{
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("text"));
    auto message = answer({write(QStringLiteral("Trip"), A::deletePending)}, generation());
    ASSERT_TRUE(OruTest::run(MemoryApply::confirmDeletion(QStringLiteral("Trip"), store, message)));
    // The wash comes between the removal and the keep; without it this keep would succeed, as in
    // the test before.
    ASSERT_TRUE(store->wash());

    EXPECT_FALSE(OruTest::run(MemoryApply::keepDeletedNote(QStringLiteral("Trip"), store, message)));
    // The failed keep must leave the record at deleted, matching the disk, where no file has been
    // written back.
    EXPECT_EQ(only(*message).action, A::deleted);
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Trip"))));
}

}  // namespace MemoryConfirmedDeletesTests
