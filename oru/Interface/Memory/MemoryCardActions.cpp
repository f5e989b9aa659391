/*
 * Supplies the table of operations that memory cards run, and the common end of a card action. A
 * call to shared() hands out the installed table or builds one through live(), whose entries
 * forward to the memory turns with the store and settings they captured. A view turns its QML
 * object into an owned answer with cardAnswer(), starts an operation and gives it to
 * finishCardAction(), which saves the answer, releases it from the busy cards and reports back.
 * The installed table is shared state, so its mutex is held whenever it is read or replaced.
 */
#include "oru/Interface/Memory/MemoryCardActions.h"

#include "oru/Chat/Message.h"
#include "oru/Memory/MemorySidebar.h"
#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Memory/Store/MemoryConfirmedDeletes.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/MemoryApplyAnswer.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Memory/Turns/MemoryShrinks.h"
#include "oru/Memory/Turns/MemoryUndo.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

#include <mutex>

namespace {

const QLoggingCategory &memoryCardActionsLog()
{
    return ORU_LOG_APP("memory.cards");
}

struct Installed
{
    std::mutex lock;
    std::shared_ptr<MemoryCardActions> actions;
};
Installed &installed()
{
    static Installed state;
    return state;
}

// The installed store, borrowed for one table.
std::shared_ptr<MemoryStore> sharedStore()
{
    // The empty deleter leaves the store's lifetime to its owner. Copies of this pointer held by a
    // table's entries do not keep the store alive, so such a table must not be used after the
    // store is gone.
    return std::shared_ptr<MemoryStore>(&MemoryStore::shared(), [](MemoryStore *) {});
}

// The arguments are taken by value because the coroutine suspends during recovery and again while
// the worker runs; references to a caller's strings could dangle by then.
QCoro::Task<bool> titleStillFree(std::shared_ptr<MemoryStore> store, QString title, std::optional<QString> folder)
{
    co_await store->launchRecovered();
    auto free = [store, title, folder] {
        // Held across the identity check and the look-up, so a change of
        // folder cannot slip between them.
        std::lock_guard guard(*store->location().lock);
        return store->canRestoreDeletedNote(folder, title);
    };
    co_return co_await onWorker(std::move(free));
}

} // namespace

std::shared_ptr<MemoryCardActions> MemoryCardActions::shared()
{
    {
        // The inner block ends the lock before live() runs, so the mutex covers just the test and
        // the copy of the pointer.
        std::lock_guard guard(installed().lock);
        if (installed().actions)
            return installed().actions;
    }
    // Made afresh: the shared store may be replaced (each run of the app's
    // services installs its own), and a table kept from an earlier one would
    // act on a store that is gone.
    return live(sharedStore(), &UserDefaults::standard());
}

void MemoryCardActions::install(std::shared_ptr<MemoryCardActions> actions)
{
    // A caller that already holds a table from shared() keeps that one through its own pointer;
    // the swap is seen by later calls.
    std::lock_guard guard(installed().lock);
    installed().actions = std::move(actions);
}

std::shared_ptr<MemoryCardActions> MemoryCardActions::live(std::shared_ptr<MemoryStore> store, UserDefaults *settings)
{
    auto actions = std::make_shared<MemoryCardActions>();
    actions->store = store;
    // A plain pointer that the table does not own: the settings must outlive the table and the
    // operations started from it.
    actions->settings = settings;
    // The entries capture the store pointer and not `actions`: a table holding a shared pointer to
    // itself would never be freed.
    actions->check = [store](Answer answer) { return MemoryCardCheck::evaluate(std::move(answer), store); };
    actions->applyAnswer = [store, settings](Answer answer) {
        return MemoryApply::applyAnswer(std::move(answer), store, settings, std::nullopt);
    };
    actions->applying = [](const QUuid &id) { return MemoryApply::InFlight::contains(id); };
    actions->undoAnswerWrites = [store](Answer answer) { return MemoryApply::undoAnswerWrites(std::move(answer), store); };
    actions->keepNote = [](const QString &title, Message &message) {
        return MemoryApply::keepNoteDecliningDeletion(title, message);
    };
    actions->confirmDeletion = [store](QString title, Answer answer) {
        return MemoryApply::confirmDeletion(std::move(title), store, std::move(answer));
    };
    actions->retryDeletes = [store](Answer answer) { return MemoryApply::retryMessageBlocks(store, std::move(answer)); };
    actions->restoreDeletedNote = [store](QString title, Answer answer) {
        return MemoryApply::keepDeletedNote(std::move(title), store, std::move(answer));
    };
    actions->canRestore = [store](QString title, std::optional<QString> folder) {
        return titleStillFree(store, std::move(title), std::move(folder));
    };
    actions->restorePoint = [](const QUuid &id, const QString &title) {
        return MemoryApply::holdsDeletedText(MemoryApply::deletedTextKey(id, title));
    };
    actions->keepShrink = [store, settings](Answer answer, QString title) {
        return MessageMemory::keepShrink(std::move(answer), std::move(title), store, settings);
    };
    actions->declineShrink = [store](Message &message, const QString &title) {
        return MessageMemory::declineShrink(message, title, store);
    };
    actions->openNote = [](const QString &title) {
        if (!MemoryNotices::postOpenMemoryNote(title))
            qCInfo(memoryCardActionsLog()) << "the note could not be opened in Memory - nothing else happens";
    };
    return actions;
}

QCoro::Task<void> finishCardAction(std::shared_ptr<Message> answer, QCoro::Task<void> step, std::function<void()> done)
{
    // A failure ends here so that the save, the release and `done` still follow; otherwise the
    // answer would stay among the busy cards.
    try {
        co_await std::move(step);
    } catch (const std::exception &error) {
        qCWarning(memoryCardActionsLog()) << "a memory card action failed:" << error.what() << "- the card shows the record as it is";
    }
    if (ModelContext *context = answer->modelContext(); context && !context->trySave())
        qCInfo(memoryCardActionsLog()) << "the answer could not be saved after a card action - the next save carries it";
    // Released before `done` is called, so a callback that looks at the busy cards no longer finds
    // this answer among them.
    MemoryApply::leaveBusyCards(answer->id());
    if (done)
        done();
}

std::shared_ptr<Message> cardAnswer(QObject *message)
{
    auto *answer = qobject_cast<Message *>(message);
    if (!answer)
        return nullptr;
    // Joins the existing ownership. A new shared pointer made from the raw one would count
    // separately and delete the message a second time.
    auto owned = std::static_pointer_cast<Message>(answer->weak_from_this().lock());
    if (!owned)
        qCWarning(memoryCardActionsLog()) << "a memory card was given a message nobody owns - it shows nothing and does nothing";
    return owned;
}
