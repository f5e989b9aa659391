// The saved-memory card and the shrink row against a stand-in for the memory
// turns: redrawing on every change they watch, their background check and
// the dropping of outdated answers, the one-action-per-answer runner, the
// applying guard, and what each action leaves on the card.
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Memory/MemoryRowViews.h"
#include "oru/Interface/Memory/MemorySavedCardModel.h"
#include "oru/Interface/Memory/MemoryShrinkRowModel.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace MemorySavedCardModelTests {

namespace {

using Action = MemoryWrite::Action;

// The memory turns as the cards see them, answering from the test's script.
class CardTurns
{
public:
    // The lambdas capture `this`, so the object has to stay where it was built and outlive every
    // call made through `actions`. The fixture constructs it in place and uninstalls the actions
    // in TearDown.
    CardTurns(std::shared_ptr<MemoryStore> store, UserDefaults *settings)
    {
        actions->store = std::move(store);
        actions->settings = settings;
        // Each call leaves a box in `checks` and waits on it, so the test decides when a check
        // ends, in which order and with what answer.
        actions->check = [this](std::shared_ptr<Message>) -> QCoro::Task<std::optional<MemoryCardCheck::Result>> {
            OnceBox<std::optional<MemoryCardCheck::Result>> box;
            checks.append(box);
            co_return co_await box;
        };
        actions->applyAnswer = [this](std::shared_ptr<Message>) -> QCoro::Task<void> {
            ++applies;
            co_return;
        };
        actions->applying = [this](const QUuid &) { return applying; };
        // Counted before the wait, so a test can see that the undo was started while it is still
        // unanswered.
        actions->undoAnswerWrites = [this](std::shared_ptr<Message>) -> QCoro::Task<bool> {
            ++undos;
            co_return co_await undoAnswer;
        };
        // Reports success without touching the message, so the write stays deletePending unless
        // the test changes the record itself.
        actions->keepNote = [this](const QString &title, Message &) {
            kept.append(title);
            return true;
        };
        // The title is noted before the throw, so a failed deletion is recorded too. The exception
        // travels through the task to whoever awaits it.
        actions->confirmDeletion = [this](QString title, std::shared_ptr<Message>) -> QCoro::Task<bool> {
            deleted.append(title);
            if (deleteError)
                throw *deleteError;
            co_return true;
        };
        actions->retryDeletes = [this](std::shared_ptr<Message>) -> QCoro::Task<bool> {
            ++retries;
            co_return true;
        };
        actions->restoreDeletedNote = [this](QString, std::shared_ptr<Message>) -> QCoro::Task<bool> {
            co_return restored;
        };
        // Asked after a restore that did not land. The folder is kept so a test can check that it
        // came from the deleted write.
        actions->canRestore = [this](QString, std::optional<QString> folder) -> QCoro::Task<bool> {
            restoreFolders.append(folder);
            co_return titleFree;
        };
        actions->restorePoint = [this](const QUuid &, const QString &title) { return restorePoints.contains(title); };
        // Waits like the undo above, which holds the row busy until the test fulfils
        // `shrinkAnswer`.
        actions->keepShrink = [this](std::shared_ptr<Message>, QString title) -> QCoro::Task<bool> {
            shrinkKeeps.append(title);
            co_return co_await shrinkAnswer;
        };
        actions->declineShrink = [this](Message &, const QString &title) {
            shrinkDeclines.append(title);
            return true;
        };
        actions->openNote = [this](const QString &title) { opened.append(title); };
    }

    std::shared_ptr<MemoryCardActions> actions = std::make_shared<MemoryCardActions>();
    // One box per check, in the order they were started: `checks[1]` belongs to the second one.
    QList<OnceBox<std::optional<MemoryCardCheck::Result>>> checks;
    int applies = 0;
    bool applying = false;
    int undos = 0;
    OnceBox<bool> undoAnswer;
    QStringList kept;
    QStringList deleted;
    std::optional<MemoryStoreError> deleteError;
    int retries = 0;
    bool restored = false;
    bool titleFree = false;
    QList<std::optional<QString>> restoreFolders;
    QSet<QString> restorePoints;
    QStringList shrinkKeeps;
    OnceBox<bool> shrinkAnswer;
    QStringList shrinkDeclines;
    QStringList opened;
};

// Runs the card models against CardTurns on the test's own thread. A test sets the record, makes a
// card, acts on it, and calls settle after fulfilling a box so that the waiting coroutine can
// finish.
class MemoryCardModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MemoryCardActions::install(turns.actions);
        ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>());
        // The busy mark is kept per answer and looked up by this id, as in
        // `MemoryApply::isCardBusy(answer->id())`.
        answer->setId(QUuid::createUuid());
    }
    void TearDown() override
    {
        // Every stand-in still waited on ends, so no action outlives the test.
        for (const auto &check : std::as_const(turns.checks))
            check.fulfil(std::nullopt);
        // A test may have fulfilled these already, so TearDown relies on a box accepting a second
        // call.
        turns.undoAnswer.fulfil(false);
        turns.shrinkAnswer.fulfil(false);
        // The resumed coroutines must finish while the actions and the store are still installed,
        // so this comes after the boxes are fulfilled and before anything is uninstalled. The
        // cards themselves were locals of the test and are gone by now.
        settle();
        ChatMemoryStore::install(nullptr);
        MemoryCardActions::install(nullptr);
        // The busy mark is held by MemoryApply and not by a card, so it is cleared for this
        // answer's id separately.
        MemoryApply::leaveBusyCards(answer->id());
    }

    void setRecord(const MemoryTurnRecord &record) { answer->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record)); }
    // Puts a new record in place of the old one, so a plan set earlier goes away together with the
    // earlier writes.
    void setWrites(QList<MemoryWrite> writes)
    {
        MemoryTurnRecord record;
        record.writes = std::move(writes);
        setRecord(record);
    }
    // A record with no settled write and one planned block whose outcome is `waiting`, which makes
    // the card pending.
    static MemoryTurnRecord waitingOnFolder()
    {
        PlannedBlock block;
        block.title = QStringLiteral("Trip");
        block.outcome = MemoryWrite{QStringLiteral("Trip"), Action::waiting};
        MemoryTurnRecord record;
        record.plan = QList<PlannedBlock>{block};
        return record;
    }
    // An empty blocker means the saves can be undone; `restorable` lists the deleted titles that
    // can come back.
    static MemoryCardCheck::Result undoable(QSet<QString> restorable = {}) { return {std::nullopt, restorable}; }
    static void settle() { QCoreApplication::processEvents(); }

    QTemporaryDir root;
    MemoryUserDefaults settings;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(MemoryLocation(root.path(), &settings));
    // Takes the two members above, so it must stay declared after them.
    CardTurns turns{store, &settings};
    std::shared_ptr<Message> answer =
        Message::create(QStringLiteral("assistant"), QStringLiteral("Saved."), MessageStatus::Done);
};

TEST_F(MemoryCardModelTest, RedrawsWhenTheRecordOrTheSwitchChanges)
{
    setRecord(waitingOnFolder());
    MemorySavedCardModel card;
    card.setMessage(answer);
    // Attached after setMessage, so signals sent while the card takes its message are not counted.
    QSignalSpy redrawn(&card, &MemorySavedCardModel::contentChanged);
    EXPECT_EQ(card.kind(), QStringLiteral("pending"));
    EXPECT_EQ(card.status(), QStringLiteral("Will finish when your notes folder is available"));
    EXPECT_EQ(card.statusSymbol(), QStringLiteral("icloud.slash"));

    settings.set(QStringLiteral("oru-memory-on"), DefaultsValue(false));
    // At least one, because how many redraws a single change causes is not part of the rule. The
    // event loop is not run in between, so the card has to follow the switch within the call to
    // `set`.
    EXPECT_GE(redrawn.count(), 1);
    EXPECT_EQ(card.status(), QStringLiteral("Memory is off. This will finish when you turn it on."));
    EXPECT_EQ(card.statusSymbol(), QStringLiteral("pause.circle"));

    setWrites({MemoryWrite{QStringLiteral("Trip"), Action::created}});
    EXPECT_EQ(card.kind(), QStringLiteral("settled"));
    ASSERT_EQ(card.savedLines().size(), 1);
    const QVariantMap line = card.savedLines().first().toMap();
    EXPECT_EQ(line.value(QStringLiteral("accessibleName")).toString(), QStringLiteral("Saved to Memory: Trip"));
    card.openNote(QStringLiteral("Trip"));
    EXPECT_EQ(turns.opened, QStringList{QStringLiteral("Trip")});

    // A note that was kept leaves nothing to tell, so the card closes although the record still
    // has a write.
    setWrites({MemoryWrite{QStringLiteral("Trip"), Action::kept}});
    EXPECT_EQ(card.kind(), QStringLiteral("none"));
}

TEST_F(MemoryCardModelTest, TheCheckFillsTheUndoControlAndAnOutdatedAnswerIsDropped)
{
    setWrites({MemoryWrite{QStringLiteral("Trip"), Action::created}});
    MemorySavedCardModel card;
    card.setMessage(answer);
    ASSERT_EQ(turns.checks.size(), 1);
    // Until the first check answers, the card does not offer an undo it might have to take back.
    EXPECT_EQ(card.undoControl(), QStringLiteral("none"));

    // The store moved on while the first check ran: its answer is dropped.
    store->bumpRevision();
    ASSERT_EQ(turns.checks.size(), 2);
    // `changed` would be a visible answer if it were taken, so a control that is still "none"
    // proves it was dropped. The second check is the current one, and its `notHeld` does arrive.
    turns.checks[0].fulfil(MemoryCardCheck::Result{MemoryWriter::UndoBlocker::changed, {}});
    settle();
    EXPECT_EQ(card.undoControl(), QStringLiteral("none"));

    turns.checks[1].fulfil(MemoryCardCheck::Result{MemoryWriter::UndoBlocker::notHeld, {}});
    settle();
    EXPECT_EQ(card.undoControl(), QStringLiteral("notHeld"));

    store->bumpRevision();
    ASSERT_EQ(turns.checks.size(), 3);
    turns.checks[2].fulfil(undoable());
    settle();
    EXPECT_EQ(card.undoControl(), QStringLiteral("undo"));

    // An absent answer changes nothing.
    store->bumpRevision();
    // The fourth check was started by the bump just above. Its empty answer must leave the "undo"
    // that the third one set.
    turns.checks[3].fulfil(std::nullopt);
    settle();
    EXPECT_EQ(card.undoControl(), QStringLiteral("undo"));
}

TEST_F(MemoryCardModelTest, OneActionPerAnswerAtATime)
{
    setWrites({MemoryWrite{QStringLiteral("Trip"), Action::created},
               MemoryWrite{QStringLiteral("Old"), Action::deletePending}});
    MemorySavedCardModel card;
    card.setMessage(answer);
    // A second card on the same answer, to show that the lock belongs to the answer and not to one
    // card.
    MemorySavedCardModel other;
    other.setMessage(answer);

    // `undoAnswer` is not fulfilled yet, so this action stays open and the calls that follow meet
    // a busy answer.
    card.undo();
    EXPECT_TRUE(card.busy());
    EXPECT_TRUE(MemoryApply::isCardBusy(answer->id()));
    card.undo();
    other.keep(QStringLiteral("Old"));
    MemoryShrinkRowModel row;
    row.setMessage(answer);
    row.setWrite(MemoryWrite{QStringLiteral("Plan"), Action::shrinkPending});
    row.keep();
    // Of the four calls just the first got through: the repeated undo, the other card's keep and
    // the row's keep never reached their actions.
    EXPECT_EQ(turns.undos, 1);
    EXPECT_TRUE(turns.kept.isEmpty());
    EXPECT_TRUE(turns.shrinkKeeps.isEmpty());
    // The other card was refused, but it runs nothing itself and so does not show as busy.
    EXPECT_FALSE(other.busy());

    // False stands for an undo that did not bring everything back. The lock must be released in
    // that case too, and the card warns.
    turns.undoAnswer.fulfil(false);
    settle();
    EXPECT_FALSE(card.busy());
    EXPECT_FALSE(MemoryApply::isCardBusy(answer->id()));
    EXPECT_EQ(card.warnings(), QStringList{QStringLiteral("Undo could not put every note back.")});

    // The same call that was refused before now goes through, as the answer is free again.
    other.keep(QStringLiteral("Old"));
    EXPECT_EQ(turns.kept, QStringList{QStringLiteral("Old")});
}

TEST_F(MemoryCardModelTest, TheApplyingGuardRefusesUndoKeepAndRestoreButNotDelete)
{
    setWrites({MemoryWrite{QStringLiteral("Trip"), Action::created},
               MemoryWrite{QStringLiteral("Old"), Action::deletePending},
               MemoryWrite{QStringLiteral("Gone"), Action::deleted}});
    turns.applying = true;
    // A restore that was let through would succeed, so the refusal can come from the guard alone.
    turns.restored = true;
    MemorySavedCardModel card;
    card.setMessage(answer);
    const QString finishing = QStringLiteral("Oru is finishing this answer's notes; try again in a moment.");

    card.undo();
    card.keep(QStringLiteral("Old"));
    card.restore(QStringLiteral("Gone"));
    EXPECT_EQ(turns.undos, 0);
    EXPECT_TRUE(turns.kept.isEmpty());
    // Three refusals in a row leave the line once, not three times.
    EXPECT_EQ(card.warnings(), QStringList{finishing});
    EXPECT_FALSE(card.busy());

    // Deleting is not held back by the guard, and starting it clears the warning the refusals
    // left.
    card.confirmDelete(QStringLiteral("Old"));
    EXPECT_EQ(turns.deleted, QStringList{QStringLiteral("Old")});
    EXPECT_TRUE(card.warnings().isEmpty());
}

TEST_F(MemoryCardModelTest, AFailedDeleteSaysWhyUntilTheNextDelete)
{
    setWrites({MemoryWrite{QStringLiteral("Old"), Action::deletePending}});
    MemorySavedCardModel card;
    card.setMessage(answer);
    const MemoryStoreError away(MemoryStoreError::Case::unavailable);
    turns.deleteError = away;
    card.confirmDelete(QStringLiteral("Old"));
    settle();
    EXPECT_EQ(card.warnings(), QStringList{away.description()});
    // Otherwise the expectation above could pass on a warning with no words in it.
    EXPECT_FALSE(away.description().isEmpty());

    turns.deleteError = std::nullopt;
    card.confirmDelete(QStringLiteral("Old"));
    settle();
    EXPECT_TRUE(card.warnings().isEmpty());

    setWrites({MemoryWrite{QStringLiteral("Old"), Action::deleteConfirmed}});
    card.tryAgain();
    settle();
    EXPECT_EQ(turns.retries, 1);
}

TEST_F(MemoryCardModelTest, ARestoreThatCouldNotLandKeepsItsUndoOnlyWhileTheTitleIsFree)
{
    MemoryWrite gone{QStringLiteral("Gone"), Action::deleted};
    // The card hands this folder to `canRestore`, where the test finds it again in
    // `restoreFolders`.
    gone.folder = QStringLiteral("app");
    setWrites({gone});
    turns.restorePoints = {QStringLiteral("Gone")};
    MemorySavedCardModel card;
    card.setMessage(answer);
    ASSERT_EQ(turns.checks.size(), 1);
    // With the restore point set above and the title confirmed by this check, the row may offer
    // Undo.
    turns.checks[0].fulfil(undoable({QStringLiteral("Gone")}));
    settle();
    ASSERT_EQ(card.rows().size(), 1);
    EXPECT_EQ(card.rows()[0].toMap().value(QStringLiteral("trailing")).toString(), QStringLiteral("undo"));
    EXPECT_EQ(card.rows()[0].toMap().value(QStringLiteral("undoName")).toString(), QStringLiteral("Undo deleting Gone"));

    // `restored` is still false, so the restore fails. The title is free, so another try could
    // work: the card warns and keeps the Undo.
    turns.titleFree = true;
    card.restore(QStringLiteral("Gone"));
    settle();
    EXPECT_EQ(turns.restoreFolders, (QList<std::optional<QString>>{QStringLiteral("app")}));
    EXPECT_EQ(card.warnings(), QStringList{QStringLiteral("Undo could not put every note back.")});
    EXPECT_EQ(card.rows()[0].toMap().value(QStringLiteral("trailing")).toString(), QStringLiteral("undo"));

    // The restore fails again, but now the title is taken. Another try cannot help, so the warning
    // goes and the row says "changedSince" in place of Undo.
    turns.titleFree = false;
    card.restore(QStringLiteral("Gone"));
    settle();
    EXPECT_TRUE(card.warnings().isEmpty());
    EXPECT_EQ(card.rows()[0].toMap().value(QStringLiteral("trailing")).toString(), QStringLiteral("changedSince"));

    turns.restored = true;
    turns.restorePoints.clear();
    card.restore(QStringLiteral("Gone"));
    settle();
    EXPECT_TRUE(card.warnings().isEmpty());
    EXPECT_EQ(card.rows()[0].toMap().value(QStringLiteral("trailing")).toString(), QStringLiteral("none"));
}

TEST_F(MemoryCardModelTest, ThePendingCardNudgesTheAnswerOnEveryChangeOfTheStore)
{
    setRecord(waitingOnFolder());
    MemorySavedCardModel card;
    card.setMessage(answer);
    // Taking a pending answer nudges it once by itself; the bump that follows adds the second.
    // After the answer has settled, a further bump must leave the count at 2.
    EXPECT_EQ(turns.applies, 1);
    store->bumpRevision();
    EXPECT_EQ(turns.applies, 2);

    setWrites({MemoryWrite{QStringLiteral("Trip"), Action::created}});
    store->bumpRevision();
    EXPECT_EQ(turns.applies, 2);
}

TEST_F(MemoryCardModelTest, AnActionSavesTheAnswersContext)
{
    // `opened` holds the container, so it has to live as long as the context reference taken from
    // it.
    auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true);
    ModelContext &context = opened.container->mainContext();
    setWrites({MemoryWrite{QStringLiteral("Old"), Action::deletePending}});
    context.insert(answer);
    // Saved before the action, so changes found at the end could just come from the action itself.
    context.save();
    turns.actions->keepNote = [](const QString &title, Message &message) {
        return recordWriteOutcome(message, Action::kept, title, {Action::deletePending}, std::nullopt, std::nullopt)
            .has_value();
    };
    MemorySavedCardModel card;
    card.setMessage(answer);
    card.keep(QStringLiteral("Old"));
    settle();
    // The keep changed a message that belongs to the context, so a context without changes means
    // the card saved it afterwards.
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(card.kind(), QStringLiteral("none"));
}

TEST_F(MemoryCardModelTest, TheSavingLineWaitsForTheAnswersWrites)
{
    answer->setContent(QStringLiteral("Saved.\n<<<ORUMEMORY Trip>>>\nPack socks\n<<<RUDUZEREDIZO>>>"));
    MemoryTurnRecord unsettled;
    // An empty plan together with a memory block in the text: the block is known but not settled
    // yet.
    unsettled.plan = QList<PlannedBlock>{};
    setRecord(unsettled);
    MemorySavedCardModel card;
    card.setMessage(answer);
    EXPECT_TRUE(card.showsSavingLine());
    // The text still holds the block, so it is the settled write that ends the saving line.
    setWrites({MemoryWrite{QStringLiteral("Trip"), Action::created}});
    EXPECT_FALSE(card.showsSavingLine());
}

TEST_F(MemoryCardModelTest, TheRowMakesRoomForTheCardsOnlyWhenTheyMayShowSomething)
{
    const MemoryRowViews views;
    EXPECT_FALSE(views.showsAnswerCards(*answer));
    // Both outcomes mean the person left things as they were, and neither has a line to show, so
    // the row keeps no room for the cards.
    setWrites({MemoryWrite{QStringLiteral("Trip"), Action::kept},
               MemoryWrite{QStringLiteral("Plan"), Action::shrinkDeclined}});
    EXPECT_FALSE(views.showsAnswerCards(*answer));
    // One write with something to say is enough, even beside a kept one.
    setWrites({MemoryWrite{QStringLiteral("Trip"), Action::kept}, MemoryWrite{QStringLiteral("Plan"), Action::stale}});
    EXPECT_TRUE(views.showsAnswerCards(*answer));
    // This record has no writes at all; the waiting block in its plan is what asks for the room.
    setRecord(waitingOnFolder());
    EXPECT_TRUE(views.showsAnswerCards(*answer));
}

TEST_F(MemoryCardModelTest, TheShrinkRowAsksOnlyWhileItsWriteWaits)
{
    MemoryShrinkRowModel row;
    row.setMessage(answer);
    // The write arrives as a map with its action spelled out as text. The count of 3 dropped lines
    // ends up in the sentence checked below.
    row.setWriteMap({{QStringLiteral("title"), QStringLiteral("Trip")},
                     {QStringLiteral("action"), QStringLiteral("shrinkPending")},
                     {QStringLiteral("dropped"), 3}});
    EXPECT_TRUE(row.shows());
    EXPECT_EQ(row.sentence(), QStringLiteral("This changes Trip and removes 3 lines."));
    EXPECT_EQ(row.keepName(), QStringLiteral("Keep the change to Trip"));
    EXPECT_EQ(row.notNowName(), QStringLiteral("Leave Trip as it is"));

    row.keep();
    EXPECT_TRUE(row.busy());
    // The first keep still waits on `shrinkAnswer`, so this one and the notNow after it are
    // refused, and just one keep is recorded.
    row.keep();
    row.notNow();
    EXPECT_EQ(turns.shrinkKeeps, QStringList{QStringLiteral("Trip")});
    EXPECT_TRUE(turns.shrinkDeclines.isEmpty());
    // The keep did not go through, yet the row and the answer must both be free again, or the
    // notNow below would be refused.
    turns.shrinkAnswer.fulfil(false);
    settle();
    EXPECT_FALSE(row.busy());
    EXPECT_FALSE(MemoryApply::isCardBusy(answer->id()));

    row.notNow();
    EXPECT_EQ(turns.shrinkDeclines, QStringList{QStringLiteral("Trip")});

    // The write no longer waits for an answer, so the row hides, has no sentence, and ignores a
    // late notNow: the count of declines stays at 1.
    row.setWriteMap({{QStringLiteral("title"), QStringLiteral("Trip")}, {QStringLiteral("action"), QStringLiteral("replaced")}});
    EXPECT_FALSE(row.shows());
    EXPECT_TRUE(row.sentence().isEmpty());
    row.notNow();
    EXPECT_EQ(turns.shrinkDeclines.size(), 1);
}

} // namespace

}  // namespace MemorySavedCardModelTests
