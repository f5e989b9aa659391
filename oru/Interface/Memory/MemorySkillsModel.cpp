/*
 * Keeps the list of skills, their marks and one notice in step with the store, handing file work
 * to workers through coroutines. A reload copies the shelf it gets into the fields, re-reads which
 * skills are switched off, then checks the applied skills for missing secrets. A deletion passes
 * from askDelete through confirmDelete to runDeletion, an import from importPicked to runImport,
 * and both finish in endWork. After each co_await the model is reached only through a QPointer,
 * since it may have been destroyed while the work ran.
 */
#include "oru/Interface/Memory/MemorySkillsModel.h"

#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/SkillSecrets.h"
#include "oru/Skills/SkillSettings.h"

#include <QLoggingCategory>

#include <utility>

namespace {

const QLoggingCategory &memorySkillsModelLog()
{
    return ORU_LOG_APP("skills");
}

// Stores `value` in `field` and tells `changed` only when it differs.
template <typename T, typename Signal>
void assign(MemorySkillsModel *model, T &field, const T &value, Signal changed)
{
    if (field == value)
        return;
    // The field is written before the signal goes out, so a handler that calls the getter already
    // sees the new value.
    field = value;
    emit(model->*changed)();
}

// The store steps as named callables for the store's worker (a lambda written
// inside a co_await expression is destroyed twice by GCC 12).
struct ListStep
{
    std::function<SkillShelf(CancelToken)> list;
    SkillShelf operator()(CancelToken token) const
    {
        // A listing overtaken while it still waited for its turn ends here, before the folder walk
        // begins.
        token.throwIfCancelled();
        return list(token);
    }
};

struct SetupStep
{
    std::function<QSet<QString>(const QList<Skill> &)> needsSetup;
    QList<Skill> skills;
    QSet<QString> operator()() const { return needsSetup(skills); }
};

struct DeleteStep
{
    std::function<void(const Skill &, const QString &)> deleteSkill;
    SkillDeletion deletion;
    // The answer is always true and nobody reads it; a failed deletion leaves as an exception
    // instead.
    bool operator()() const
    {
        deleteSkill(deletion.skill, deletion.folder);
        return true;
    }
};

struct ImportStep
{
    std::function<Skill(const QString &, const SkillImportStamp &)> importSkill;
    QString picked;
    SkillImportStamp stamp;
    Skill operator()() const { return importSkill(picked, stamp); }
};

} // namespace

// The fallbacks for the settings and the operations both read m_store, so m_store has to stay
// declared ahead of those two members in the class.
MemorySkillsModel::MemorySkillsModel(MemoryStore *store, UserDefaults *settings, QStringList featuredOrder,
                                     std::optional<Operations> operations, QObject *parent)
    : QObject(parent),
      m_store(store ? store : &MemoryStore::shared()),
      m_settings(settings ? settings : m_store->location().defaults),
      m_featuredOrder(std::move(featuredOrder)),
      m_operations(operations ? std::move(*operations) : storeOperations(m_store))
{
    // Set directly, without a signal, because nothing can be connected yet. The skills themselves
    // stay empty until the first reload().
    m_disabled = SkillSettings{m_settings}.disabled();
}

MemorySkillsModel::~MemorySkillsModel()
{
    // Each listing's stop is made from this source's token, so a running walk is told to end.
    // Deletions and imports are given no token, so this does not reach them.
    m_life.cancel();
}

QString MemorySkillsModel::readFailedText()
{
    return QStringLiteral("The skills could not be read.");
}

QString MemorySkillsModel::stillDownloadingText()
{
    return QStringLiteral("Still downloading, so it cannot be deleted yet.");
}

// The name is joined with + rather than put in by arg(), so a name that holds "%1" is shown as
// written.
QString MemorySkillsModel::importedText(const QString &name)
{
    return QStringLiteral("Imported \u201C") + name + QStringLiteral("\u201D.");
}

// Rethrows the error to sort it by type: store errors and the two kinds of refusal supply their
// own sentence, and anything else is logged and falls through to the general one. The specific
// handlers must stay above std::exception, as the first match wins. The pointer must not be null,
// because rethrowing a null one is undefined.
QString MemorySkillsModel::errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MemoryStoreError &storeError) {
        return storeError.description();
    } catch (const SkillLibrary::Refusal &refusal) {
        return refusal.description();
    } catch (const SkillSecrets::Refusal &refusal) {
        return refusal.description();
    } catch (const std::exception &) {
        qCWarning(memorySkillsModelLog()) << "a skill operation failed in an unexpected way:" << failureForLog(std::current_exception())
                         << "- showing the general sentence";
    } catch (...) {
        qCWarning(memorySkillsModelLog()) << "a skill operation failed with an unknown error - showing the general sentence";
    }
    return QStringLiteral("O.ru could not finish that. Try again.");
}

void MemorySkillsModel::setNotice(const std::optional<QString> &notice)
{
    assign(this, m_notice, notice, &MemorySkillsModel::noticeChanged);
}

void MemorySkillsModel::setOpened(const std::optional<Skill> &skill)
{
    assign(this, m_opened, skill, &MemorySkillsModel::openedChanged);
}

void MemorySkillsModel::setDeleteAsk(const std::optional<SkillDeletion> &deletion)
{
    assign(this, m_deleteAsk, deletion, &MemorySkillsModel::deleteAskChanged);
}

void MemorySkillsModel::setImporting(bool importing)
{
    assign(this, m_importing, importing, &MemorySkillsModel::importingChanged);
}

void MemorySkillsModel::readDisabled()
{
    assign(this, m_disabled, SkillSettings{m_settings}.disabled(), &MemorySkillsModel::disabledChanged);
}

// Each field signals as soon as it is set, so a handler of skillsChanged can still see the
// previous folder and flags.
void MemorySkillsModel::applyShelf(const SkillShelf &shelf)
{
    assign(this, m_skills, shelf.skills, &MemorySkillsModel::skillsChanged);
    // From here on the folder has a value, which is what lets askDelete go ahead.
    assign(this, m_folder, std::optional<QString>(shelf.folder), &MemorySkillsModel::folderChanged);
    assign(this, m_complete, shelf.complete, &MemorySkillsModel::completeChanged);
    assign(this, m_truncated, shelf.truncated, &MemorySkillsModel::truncatedChanged);
    assign(this, m_cut, shelf.cut, &MemorySkillsModel::cutChanged);
}

// Puts the listing fields back to what a new model holds, so only the notice tells of the failure.
// With the folder empty again, askDelete asks nothing until a later listing succeeds.
void MemorySkillsModel::applyReadFailure()
{
    assign(this, m_skills, QList<Skill>(), &MemorySkillsModel::skillsChanged);
    assign(this, m_folder, std::optional<QString>(), &MemorySkillsModel::folderChanged);
    assign(this, m_complete, true, &MemorySkillsModel::completeChanged);
    assign(this, m_truncated, false, &MemorySkillsModel::truncatedChanged);
    assign(this, m_cut, std::optional<SkillLibrary::Bound>(), &MemorySkillsModel::cutChanged);
    setNotice(readFailedText());
}

QCoro::Task<void> MemorySkillsModel::reload()
{
    QPointer<MemorySkillsModel> self(this);
    QPointer<MemoryStore> store = m_store;
    if (!store)
        co_return;
    // Taken before the first suspension and kept in the coroutine. If reloads 4 and 5 overlap,
    // number 4 wakes to find the counter at 5 and applies nothing.
    const quint64 generation = ++m_listGeneration;
    // Only the newest listing is shown, so an older walk still going through
    // the folder is told to stop rather than left to finish for nothing.
    m_listing.cancel();
    // A new source is needed each time, because the one just cancelled stays cancelled and would
    // stop this walk too.
    m_listing = CancelSource(m_life.token());
    const CancelToken listing = m_listing.token();
    const ListStep step{m_operations.list};
    std::optional<SkillShelf> shelf;
    try {
        shelf = co_await store->runAfterRecovery(step, listing);
    } catch (const Cancelled &) {
        // The pointer is tested first because m_life is a member of the model. A cancellation that
        // passes both tests leaves `shelf` empty, so it ends as a read failure.
        if (!self || self->m_life.isCancelled())
            co_return; // the model went away
        if (generation != self->m_listGeneration)
            co_return; // a newer listing took over
        qCInfo(memorySkillsModelLog()) << "the skills listing was cancelled - showing it as unreadable";
    } catch (const std::exception &) {
        qCWarning(memorySkillsModelLog()) << "the skills could not be listed:" << failureForLog(std::current_exception())
                         << "- the list empties and says so";
    }
    if (!self || generation != self->m_listGeneration)
        co_return; // a newer listing started meanwhile and applies its own
    if (shelf)
        self->applyShelf(*shelf);
    else
        self->applyReadFailure();
    // Done after a failed listing as well. The shelf must already be applied at this point,
    // because the secrets check copies m_skills when it starts.
    self->readDisabled();
    co_await self->refreshNeedsSetup();
}

// Has its own counter apart from the listing's, because it can also be called alone; a second
// check then overtakes the first without disturbing a reload.
QCoro::Task<void> MemorySkillsModel::refreshNeedsSetup()
{
    QPointer<MemorySkillsModel> self(this);
    QPointer<MemoryStore> store = m_store;
    if (!store)
        co_return;
    const quint64 generation = ++m_setupGeneration;
    // The step owns a copy of the list, so the worker does not touch m_skills while the interface
    // thread may replace it.
    const SetupStep step{m_operations.needsSetup, m_skills};
    QSet<QString> missing;
    try {
        missing = co_await onWorker(step);
    } catch (const std::exception &) {
        // The check itself counts unreadable names as missing; a failure
        // here leaves the marks as they were.
        qCWarning(memorySkillsModelLog()) << "the skills' secrets could not be checked:" << failureForLog(std::current_exception())
                         << "- keeping the earlier marks";
        co_return;
    }
    if (!self || generation != self->m_setupGeneration)
        co_return;
    assign(self.data(), self->m_needsSetup, missing, &MemorySkillsModel::needsSetupChanged);
}

void MemorySkillsModel::askDelete(const Skill &skill)
{
    if (!skill.downloaded) {
        setNotice(stillDownloadingText());
        return;
    }
    if (!m_folder)
        return; // no list read yet: nothing to compare a deletion against
    // The folder is frozen with the question: if a reload finds another folder before the answer,
    // the deletion still carries the one the person was looking at.
    setDeleteAsk(SkillDeletion{skill, *m_folder});
}

void MemorySkillsModel::confirmDelete()
{
    if (!m_deleteAsk)
        return;
    // Copied before the field is cleared, and cleared before the work starts, so a second
    // confirmation finds no question and one yes starts one deletion.
    const SkillDeletion deletion = *m_deleteAsk;
    setDeleteAsk(std::nullopt);
    // A QCoro task starts at once and runs on after its handle is gone, so dropping it here does
    // not stop the deletion.
    [[maybe_unused]] auto deleting = runDeletion(deletion);
}

QCoro::Task<void> MemorySkillsModel::runDeletion(SkillDeletion deletion)
{
    QPointer<MemorySkillsModel> self(this);
    QPointer<MemoryStore> store = m_store;
    if (!store)
        co_return;
    // Counted only after the store check, so that the early return above leaves no count behind
    // for endWork to take back.
    ++m_working;
    const DeleteStep step{m_operations.deleteSkill, deletion};
    // Stays empty when the deletion succeeds, which makes endWork clear any earlier notice.
    std::optional<QString> outcome;
    try {
        co_await store->runAfterRecovery(step);
    } catch (...) {
        qCInfo(memorySkillsModelLog()) << "a skill was not deleted:" << failureForLog(std::current_exception())
                      << "- the notice says why";
        outcome = errorText(std::current_exception());
    }
    endWork(self, outcome);
}

void MemorySkillsModel::endWork(const QPointer<MemorySkillsModel> &self, const std::optional<QString> &notice)
{
    if (!self)
        return;
    // The count and the notice are settled before workEnded, so its handlers can read both.
    --self->m_working;
    self->setNotice(notice);
    emit self->workEnded();
}

void MemorySkillsModel::importPicked(const std::optional<QString> &picked)
{
    if (!picked || picked->isEmpty())
        return;
    // Where Memory lives is taken now, when the pick arrives, so that an
    // import that runs after a wash or a move of Memory adds nothing.
    [[maybe_unused]] auto importing = runImport(*picked, m_operations.stamp());
}

QCoro::Task<void> MemorySkillsModel::runImport(QString picked, SkillImportStamp stamp)
{
    QPointer<MemorySkillsModel> self(this);
    QPointer<MemoryStore> store = m_store;
    if (!store)
        co_return;
    ++m_working;
    const ImportStep step{m_operations.importSkill, std::move(picked), std::move(stamp)};
    QString outcome;
    try {
        const Skill skill = co_await store->runAfterRecovery(step);
        outcome = importedText(skill.name);
        // The store is tested apart from the model: the import has landed even if the model has
        // gone, so the revision still moves.
        if (store)
            store->bumpRevision();
    } catch (...) {
        qCInfo(memorySkillsModelLog()) << "a skill was not imported:" << failureForLog(std::current_exception())
                      << "- the notice says why";
        outcome = errorText(std::current_exception());
    }
    endWork(self, outcome);
}
