// Withdrawing the memory of an answer the chat deletes: from the call on no
// memory work writes for it, its confirmed deletes let go of their retained
// confirmations (and only those), and the folder identities are pruned only
// when something was let go. Also the rename check a folder must pass before
// it holds notes.
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "oru/Memory/Turns/MemoryApplyAnswer.h"
#include "support/EventLoopHelpers.h"
#include "tests/Memory/SettleFixture.h"

#include <QDir>
#include <QFileInfo>

namespace MemoryWithdrawTests {

using namespace settlefixture;

namespace {

// Covers both ends of a withdrawal: work that arrives after it must be refused, and what the
// answer had retained must be let go. The retained confirmations and the folder identities live in
// the shared `defaults`, reached through `location`, so a test has to clear them between rounds.
// The helpers here plant a folder identity that no confirmation refers to and count what is left,
// which shows whether pruning took place.
class MemoryWithdraw : public SettleFixture
{
protected:
    QString identitiesKey() const { return QString::fromLatin1(MemoryLocation::kIdentitiesKey); }
    void addUnusedIdentity() { location.folderIdentity(folder()); }
    qsizetype identityCount() const
    {
        const auto value = defaults.value(identitiesKey());
        const auto dictionary = value ? value->toDictionary() : std::nullopt;
        return dictionary ? dictionary->size() : 0;
    }
};

} // namespace

TEST_F(MemoryWithdraw, LaterWorkForAWithdrawnAnswerWritesNothing)
{
    const QString content = writeBlock(QStringLiteral("Trip"), QStringLiteral("Flight at 9"));
    // The content holds a complete write block, so applying this answer would create the note Trip
    // if it were not withdrawn.
    auto message = answerWith(content, fresh(), MessageStatus::Done, true);
    MemoryStoreBlocks chatSide(store.get());

    chatSide.collectWrittenTitles(*message);

    EXPECT_FALSE(MemoryApply::isMessageLive(message->id())) << "no longer live before the release ran";
    MemoryTurnRecord changed = fresh();
    changed.writes = QList<MemoryWrite>();
    // Persisting reports the withdrawal by throwing. The stored record still equals fresh() at the
    // end, so the changed one never reached the message.
    EXPECT_THROW(MemoryApply::persistRecord(*message, changed), Cancelled);
    // This call reports nothing back, so its refusal shows only in the registry staying empty.
    MemoryTurn::recordReplaced(message->id(), QStringLiteral("Trip"), QStringLiteral("before"), generation(), true);
    EXPECT_TRUE(MemoryTurn::registryEntry(message->id()).isEmpty());

    // Applying the whole answer ends quietly rather than with an exception; the checks below show
    // that it wrote neither a note nor a record.
    OruTest::run(MemoryApply::applyAnswer(message, store, &defaults, std::nullopt));

    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Trip"))));
    EXPECT_EQ(recordOf(*message), fresh());
    // The answer stops being live at once, but the withdrawal completes later, so this state has
    // to be waited for.
    ASSERT_TRUE(OruTest::spinUntil([&] { return MemoryApply::isWithdrawn(message->id()); }));
}

TEST_F(MemoryWithdraw, OnlyTheAnswersConfirmationsAreLetGo)
{
    struct Case
    {
        const char *name;
        int confirmed;
        bool pruned;
    };
    const Case cases[] = {
        {"no confirmed deletes", 0, false},
        {"two confirmed deletes", 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<MemoryWrite> writes;
        for (int i = 0; i < c.confirmed; ++i)
            writes.append(confirmfixture::write(QStringLiteral("Note %1").arg(i), A::deleteConfirmed, app(),
                                                QStringLiteral("hash")));
        writes.append(confirmfixture::write(QStringLiteral("Kept"), A::kept));
        auto message = answer(writes, generation());
        const QUuid other = QUuid::createUuid();
        // Uses the title of this answer's first confirmed delete with another message id. Letting
        // go by title alone would wrongly drop it. With two confirmed deletes three keys are
        // retained, and only this one may remain.
        const QString otherKey = MemoryApply::confirmationKey(QStringLiteral("Note 0"), other);
        location.retainConfirmation(otherKey, app());
        for (const MemoryWrite &write : std::as_const(writes))
            if (write.action == A::deleteConfirmed)
                location.retainConfirmation(MemoryApply::confirmationKey(write.title, message->id()), app());
        // The confirmations name the app's folder, so nothing refers to this identity and pruning
        // would remove it.
        addUnusedIdentity();
        ASSERT_EQ(identityCount(), 1);

        MemoryApply::forgetDeletedMessage(store, *message).waitForFinished();
        MemoryApply::forgetDeletedMessage(store, *message).waitForFinished(); // twice changes nothing more

        EXPECT_EQ(retained().keys(), QList<QString>{otherKey});
        // With nothing let go the unused identity stays, which shows that pruning did not run: the
        // count is 1 for no confirmed deletes and 0 for two.
        EXPECT_EQ(identityCount(), c.pruned ? 0 : 1);
        EXPECT_TRUE(MemoryApply::isWithdrawn(message->id()));
        EXPECT_TRUE(MemoryApply::isWithdrawing(message->id()));
        // The settings outlast the round. A key left here would appear in the next round's list of
        // retained confirmations.
        location.releaseConfirmation(otherKey);
        defaults.remove(identitiesKey());
    }
}

TEST_F(MemoryWithdraw, AFolderThatRefusesRenamesCannotHoldNotes)
{
    MemoryFiles::detail::WriteSteps steps = MemoryFiles::detail::defaultWriteSteps();
    // Only the exclusive move is replaced; the other steps keep their default behaviour. EXDEV is
    // the system's error for a rename across file systems.
    steps.moveExclusive = [](const QString &, const QString &) {
        return FileOps::Result::failure(EXDEV, QStringLiteral("no renames here"));
    };
    // Kept in a named variable so that the replaced steps stay in force during the check; a
    // temporary would be gone before it starts.
    const MemoryFiles::detail::ScopedWriteSteps refusing(steps);

    try {
        MemoryFiles::checkRename(folder(), &defaults, QStringLiteral("folder-id"));
        ADD_FAILURE() << "the check passed";
    } catch (const MemoryStoreError &error) {
        EXPECT_EQ(error.kind(), MemoryStoreError::Case::cannotRename);
    }
    // Hidden entries are listed as well, since a staged file with a leading dot would otherwise be
    // overlooked.
    EXPECT_TRUE(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "the check leaves no file behind";
    EXPECT_TRUE(MemoryJournal::load(&defaults).isEmpty()) << "nor a journal entry";
}

}  // namespace MemoryWithdrawTests
