/*
 * Drives the wash as a chain of coroutines on the main thread, sending its own keychain and file
 * work to workers. run() stops live work, then passes one shared WashJob through the link data,
 * the brain indexes and the stores, where washStores() leads on into washLocalData(). A step whose
 * result counts answers with false or a WashOutcome and adds a name to job->leftBehind; run()
 * turns these into one PrivacyWipeError at the end. Store deletes stay pending in the main context
 * until deleteConversations() saves them, so the order of the store steps matters.
 */
#include "oru/Privacy/Wash.h"

#include "oru/Chat/ChatAnswerViews.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ComposerDrafts.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/OfflineQueue.h"
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/WashFiles.h"

namespace {

const QLoggingCategory &washLog()
{
    return ORU_LOG_APP("wash");
}

// Keeps the schedules' `washing` flag up from construction to destruction,
// so every way out of a step (return, throw) lowers it again.
class SchedulesWashing
{
public:
    // Holds its own copy of the callback; an empty one makes the guard do nothing at either end.
    explicit SchedulesWashing(const WashSteps &steps) : m_set(steps.setSchedulesWashing)
    {
        if (m_set)
            m_set(true);
    }
    ~SchedulesWashing()
    {
        if (m_set)
            m_set(false);
    }
    // Not copyable: a copy's destructor would also call m_set(false) and could lower the flag
    // while the first guard is still in scope.
    SchedulesWashing(const SchedulesWashing &) = delete;
    SchedulesWashing &operator=(const SchedulesWashing &) = delete;

private:
    std::function<void(bool)> m_set;
};

// Runs one link store's operation; a throw counts as failure.
QCoro::Task<bool> linkStoreStep(std::function<QCoro::Task<bool>()> step, QString name)
{
    try {
        // `step` is a by-value parameter, so the closure lives in this coroutine's frame until the
        // await ends. A lambda coroutine reads its captures from that closure after it resumes.
        co_return co_await step();
    } catch (...) {
        qCWarning(washLog()) << "the link's" << name << "could not be washed:" << failureForLog(std::current_exception())
                             << "- the wash goes on";
    }
    co_return false;
}

// The keychain items of a link store that is not part of this program.
QCoro::Task<bool> keychainServiceStep(Keychain *keychain, QString service)
{
    // The worker gets the service name as a copy but the keychain as a plain pointer, so the
    // keychain must outlive the task.
    auto work = [keychain, service] { return WashFiles::removeKeychainService(*keychain, service); };
    co_return co_await onWorker(work);
}

// True when no step was supplied or the step finished. A throw ends here, so run() still goes on
// to the stores; the name left in the job and the false result make it throw at the end.
QCoro::Task<bool> removeBrainIndexes(std::shared_ptr<WashJob> job)
{
    job->reach(WashStage::brainIndexes);
    if (!job->steps.removeBrainIndexes)
        co_return true;
    try {
        co_await job->steps.removeBrainIndexes();
        co_return true;
    } catch (...) {
        qCWarning(washLog()) << "brain indexes could not be removed:" << failureForLog(std::current_exception())
                             << "- the wash goes on";
    }
    job->leave(QStringLiteral("brain indexes"));
    co_return false;
}

// Deletes every record of M; false (after a rollback) when that throws.
template<class M>
bool deleteEvery(ModelContext &context, const char *what)
{
    // Nothing is saved here: the deletes stay pending in the context until deleteConversations()
    // saves.
    try {
        context.removeAll(ModelPredicate<M>::all());
        return true;
    } catch (...) {
        qCWarning(washLog()) << "could not delete every" << what << ":" << failureForLog(std::current_exception())
                             << "- the store is rolled back and the local data is left for another wash";
        // Drops whatever is pending in the context, not just the deletes of M: when the workspace
        // items fail, the linked folders deleted just before come back too.
        context.rollback();
        return false;
    }
}

// The conversations with their messages (and anything deleted before them in
// the same context), in one save.
bool deleteConversations(ModelContext &context)
{
    try {
        context.removeAll(ModelPredicate<Conversation>::all());
        // Messages go with their conversation; one that lost its conversation
        // would otherwise outlive the wash.
        context.removeAll(ModelPredicate<Message>::all());
        context.save();
        return true;
    } catch (...) {
        qCWarning(washLog()) << "conversations could not be deleted:" << failureForLog(std::current_exception())
                             << "- the store is rolled back and the wash stops short of the later local data";
        // Also takes back the linked folders and workspace items that washStores() left pending,
        // so the store is not half emptied.
        context.rollback();
        return false;
    }
}

// For steps whose result counts. A step that was not supplied is a success, as there is nothing to
// wash; a false from the step is passed on without a log line here, and a throw becomes false.
bool runBoolStep(const std::function<bool()> &step, const char *what)
{
    if (!step)
        return true;
    try {
        return step();
    } catch (...) {
        qCWarning(washLog()) << what << "could not be washed:" << failureForLog(std::current_exception())
                             << "- counted as left behind";
    }
    return false;
}

// For steps whose result does not count: a throw is logged and swallowed, and neither leftBehind
// nor the caller learns of it. Use runBoolStep() where a failure must reach the person.
void runStep(const std::function<void()> &step, const char *what)
{
    if (!step)
        return;
    try {
        step();
    } catch (...) {
        qCWarning(washLog()) << what << "failed:" << failureForLog(std::current_exception()) << "- the wash goes on";
    }
}

// Runs before any removal, so work in progress is told to stop before its data goes.
void stopLiveWork(const WashJob &job)
{
    job.reach(WashStage::stoppingLiveWork);
    OfflineQueue &queue = job.services.offlineQueue ? *job.services.offlineQueue : OfflineQueue::shared();
    queue.stopDrain();
    runStep(job.steps.stopRecordings, "stopping recordings");
    runStep(job.steps.stopLinkSessions, "closing link sessions");
}

// Everything the wash itself removes from disk and the keychain, on a worker.
QCoro::Task<QStringList> removeFilesAndNote(std::shared_ptr<WashJob> job)
{
    job->reach(WashStage::files);
    // Looked up before the worker starts, and the lambda captures just this pointer. The worker
    // thus never touches the job, whose leftBehind is changed without a lock; the names travel
    // back as the return value.
    Keychain *keychain = &job->keychain();
    auto work = [keychain] {
        WashFiles::removeSharedPictures();
        QStringList left = WashFiles::removeLegacyMemoryNote(*keychain);
        const WashFiles::Places places = WashFiles::appDataPlaces();
        left += places.unreachable;
        left += WashFiles::removePlaces(places.places);
        return left;
    };
    co_return co_await onWorker(work);
}

// Passes on the step's own outcome, which may be pendingRestart. No step means complete, a throw
// means failed; the caller adds the matching name to the job.
QCoro::Task<WashOutcome> washErrands(std::shared_ptr<WashJob> job)
{
    job->reach(WashStage::errands);
    if (!job->steps.washErrands)
        co_return WashOutcome::complete;
    try {
        co_return co_await job->steps.washErrands();
    } catch (...) {
        qCWarning(washLog()) << "errands could not be washed:" << failureForLog(std::current_exception())
                             << "- counted as left behind";
    }
    co_return WashOutcome::failed;
}

} // namespace

// ---------------------------------------------------------------- the job

void WashJob::reach(WashStage stage) const
{
    if (progress)
        progress(stage);
}

// Keeps the first position of a name and ignores repeats, so the person sees it once.
void WashJob::leave(const QString &what)
{
    if (!leftBehind.contains(what))
        leftBehind.append(what);
}

// The job does not own the keychain it was given; it must stay alive for the whole run, as workers
// use it by pointer.
Keychain &WashJob::keychain() const
{
    return services.keychain ? *services.keychain : Keychain::standard();
}

UserDefaults &WashJob::defaults() const
{
    return services.defaults ? *services.defaults : UserDefaults::standard();
}

namespace PrivacyWipe {

QCoro::Task<void> run(std::shared_ptr<ModelContainer> container, std::shared_ptr<WashJob> job)
{
    assertMainThread("PrivacyWipe::run");
    qCInfo(washLog()) << "washing local data";
    // Each await below stands to the left of `&& clean`. Written the other way round, an earlier
    // failure would short-circuit the expression and skip the later steps: with the link data
    // failed, the brain indexes and stores would never be washed.
    bool clean = true;
    {
        const SchedulesWashing washing(job->steps);
        stopLiveWork(*job);
        clean = co_await washLinkData(job) && clean;
        clean = co_await removeBrainIndexes(job) && clean;
        clean = co_await washStores(container, job) && clean;
        // The link host reloads its paired phones whatever came of the wash.
        runStep(job->steps.linkPeersChanged, "telling the link host its phones changed");
    }
    // The guard's block has ended, so its destructor has run before the result is judged and the
    // error thrown.
    job->reach(WashStage::finished);
    // Both signs are needed: washStores() can add a name on its rollback path without changing the
    // value it returns.
    if (!clean || !job->leftBehind.isEmpty()) {
        qCWarning(washLog()) << "the wash left something behind:" << job->leftBehind.join(QStringLiteral(", "));
        throw PrivacyWipeError(job->leftBehind);
    }
    qCInfo(washLog()) << "local data washed";
}

QCoro::Task<bool> washLinkData(std::shared_ptr<WashJob> job)
{
    job->reach(WashStage::linkData);
    Keychain *keychain = &job->keychain();
    // A reference into the job stays valid across the awaits because this coroutine holds its own
    // shared_ptr to it.
    const WashSteps &steps = job->steps;
    // The root keys and accounts fall back to removing a keychain service when no step is
    // supplied. The lambda is no coroutine itself; it hands its values on by copy, so nothing
    // depends on its captures later.
    auto rootKeys = steps.deleteLinkRootKeys ? steps.deleteLinkRootKeys : [keychain] {
        return keychainServiceStep(keychain, QString::fromLatin1(WashFiles::kLinkRootKeysService));
    };
    auto accounts = steps.deleteLinkHostAccounts ? steps.deleteLinkHostAccounts : [keychain] {
        return keychainServiceStep(keychain, QString::fromLatin1(WashFiles::kLinkHostAccountsService));
    };
    const std::pair<std::function<QCoro::Task<bool>()>, QString> stores[] = {
        {rootKeys, QStringLiteral("device link keys")},
        {accounts, QStringLiteral("device link accounts")},
        {steps.clearLinkPeers, QStringLiteral("paired phones")},
        {steps.clearLinkAudit, QStringLiteral("device link history")},
    };
    bool all = true;
    for (const auto &[step, name] : stores) {
        // Can apply just to the paired phones and the history, which have no fallback; a missing
        // step is not a failure.
        if (!step)
            continue;
        // One failure does not end the loop. If the accounts fail, "device link accounts" is
        // added, the phones and history are still cleared, and the result is false.
        if (!co_await linkStoreStep(step, name)) {
            job->leave(name);
            all = false;
        }
    }
    co_return all;
}

QCoro::Task<bool> washStores(std::shared_ptr<ModelContainer> container, std::shared_ptr<WashJob> job)
{
    assertMainThread("PrivacyWipe::washStores");
    job->reach(WashStage::linkedFolders);
    if (!container) {
        qCWarning(washLog()) << "no chat store is open - its data is left for a wash once it opens";
        job->leave(QStringLiteral("conversations"));
        co_return false;
    }
    // From here to the save in deleteConversations() nothing suspends. An await added in between
    // would let the event loop run while half of the wash is pending in the main context.
    ModelContext &context = container->mainContext();
    // The deletes are saved together with the conversations' below; a failure
    // here keeps every conversation, so nothing of the local data is touched.
    if (!deleteEvery<LinkedConnection>(context, "linked folder") || !deleteEvery<WorkspaceItem>(context, "workspace item")) {
        job->leave(QStringLiteral("linked folders and workspace items"));
        co_return false;
    }
    const WashOutcome local = co_await washLocalData(container, job);
    if (context.hasChanges()) {
        // The local data was not reached (the chat index is not ready), so
        // the deletes above were never saved. Left pending, any later save
        // would commit half a wash; the store stays as it was instead.
        qCInfo(washLog()) << "linked folders and workspace items are kept with the conversations for another wash";
        job->leave(QStringLiteral("linked folders and workspace items"));
        context.rollback();
    }
    // A pendingRestart also gives false, so run() throws even when the errands merely wait for a
    // restart.
    co_return local == WashOutcome::complete;
}

// `container` must not be null; washStores() has checked it before calling.
QCoro::Task<WashOutcome> washLocalData(std::shared_ptr<ModelContainer> container, std::shared_ptr<WashJob> job)
{
    assertMainThread("PrivacyWipe::washLocalData");
    const SchedulesWashing washing(job->steps);
    // Checked before the first change: washStores() can still roll its pending deletes back when
    // this returns early.
    const std::shared_ptr<ChatIndex> index = ChatIndex::shared();
    if (index->isInert()) {
        qCWarning(washLog()) << "the chat index is not ready (background start for the device link)"
                             << "- conversations, Memory, schedules and errands are kept for another wash";
        job->leave(QStringLiteral("conversations, Memory, schedules and errands"));
        co_return WashOutcome::failed;
    }

    job->reach(WashStage::conversations);
    ModelContext &context = container->mainContext();
    // Live answers stop and every per-conversation record elsewhere goes
    // before the conversations themselves, so nothing writes into them after.
    ChatSession::forgetAllConversations(context);
    if (!deleteConversations(context)) {
        job->leave(QStringLiteral("conversations"));
        co_return WashOutcome::failed;
    }

    // Reached just after the conversations were saved as deleted; when that fails, the drafts stay
    // with them.
    washTransientChatState(*job);

    job->reach(WashStage::subsystems);
    // From here on a failure is noted and the next subsystem still gets its turn, since the
    // conversations are already gone.
    const bool schedules = runBoolStep(job->steps.washSchedules, "schedules");
    if (!schedules)
        job->leave(QStringLiteral("schedules"));
    runStep(job->steps.cancelErrandRunners, "cancelling errand runners");
    if (!index->isInert())
        runStep(job->steps.emptyChatIndex, "emptying the chat index");

    const QStringList filesLeft = co_await removeFilesAndNote(job);
    for (const QString &name : filesLeft)
        job->leave(name);

    const bool memory = runBoolStep(job->steps.washMemory, "Memory");
    if (!memory)
        job->leave(QStringLiteral("Memory"));

    const WashOutcome errands = co_await washErrands(job);
    if (errands == WashOutcome::failed)
        job->leave(QStringLiteral("errands"));
    else if (errands == WashOutcome::pendingRestart)
        job->leave(QStringLiteral("errands (the rest goes when O.ru restarts)"));

    const bool ownSteps = schedules && memory && filesLeft.isEmpty();
    // With schedules, Memory and files done and errands at pendingRestart, this gives
    // pendingRestart. With "photo index" in filesLeft, ownSteps is false and the outcome is
    // failed, whatever the errands say.
    const WashOutcome outcome = WashOutcomes::combine(WashOutcomes::fromSuccess(ownSteps), errands);
    qCInfo(washLog()) << "local data washed:" << WashOutcomes::toRaw(outcome);
    co_return outcome;
}

void washTransientChatState(const WashJob &job)
{
    assertMainThread("PrivacyWipe::washTransientChatState");
    job.reach(WashStage::transientState);
    runStep(job.steps.discardLiveMeeting, "discarding the live meeting");
    const std::shared_ptr<AnswerServices> answers = AnswerServices::shared();
    answers->cancelAllTranscriptions();
    answers->forgetAllDeliveries();
    // A draft the chat window still holds back would land after the removal
    // and bring a draft back: write it out first, then remove them all.
    ComposerDrafts::detail::flushHeldWrites();
    job.defaults().remove(QString::fromLatin1(ComposerDrafts::kDefaultsKey));
    runStep(job.steps.clearMemoryEditorDrafts, "emptying the note editor's drafts");
}

} // namespace PrivacyWipe
