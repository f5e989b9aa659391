/*
 * Reads errands straight from the registry's store and passes changes on by id, keeping no list of
 * its own. Pin and rename start a save and return before its outcome is known; a detached
 * coroutine waits for the result and reports a failure. Once the registry is gone, the list is
 * empty, pin and rename answer with the not-saved text, and removal does nothing.
 */
#include "oru/App/HistoryErrandsLive.h"

#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

namespace {

// Waits for the registry's save and tells the person when it failed.
QCoro::Task<void> tellWhenNotSaved(QCoro::Task<std::optional<QString>> saving,
                                   std::function<void(const QString &)> tell)
{
    std::optional<QString> problem;
    // Nobody awaits this coroutine, so an exception has to become a message here or the person
    // would never learn of it.
    try {
        problem = co_await std::move(saving);
    } catch (...) {
        qCWarning(ORU_LOG_APP("app")) << "changing an errand from the history failed:"
                                      << failureForLog(std::current_exception()) << "; the person is told";
        problem = HistoryErrands::notSavedText();
    }
    if (problem && tell)
        tell(*problem);
}

} // namespace

HistoryErrandsLive::HistoryErrandsLive(TaskRunners &runners, std::function<void(const QString &sentence)> tell)
    : m_runners(&runners)
    , m_tell(std::move(tell))
{
    if (TaskStore *store = runners.store())
        connect(store, &TaskStore::tasksChanged, this, &HistoryErrands::tasksChanged);
}

QList<OruTask> HistoryErrandsLive::tasks() const
{
    TaskStore *store = m_runners ? m_runners->store() : nullptr;
    return store ? store->tasks() : QList<OruTask>();
}

// A record without a version counts as version 1.
bool HistoryErrandsLive::canPin(const OruTask &errand) const
{
    // The registry never rewrites a record of a later format.
    return errand.version.value_or(1) <= OruTask::kCurrentVersion;
}

std::optional<QString> HistoryErrandsLive::setPinned(const OruTask &errand, bool pinned)
{
    if (!m_runners)
        return notSavedText();
    QCoro::Task<std::optional<QString>> saving = m_runners->setPinned(errand.id, pinned);
    // The coroutine owns its copy of m_tell, so it needs nothing from this object when the save
    // ends.
    tellWhenNotSaved(std::move(saving), m_tell);
    return std::nullopt;
}

std::optional<QString> HistoryErrandsLive::rename(const OruTask &errand, const QString &title)
{
    if (!m_runners)
        return notSavedText();
    QCoro::Task<std::optional<QString>> saving = m_runners->rename(errand.id, title);
    tellWhenNotSaved(std::move(saving), m_tell);
    return std::nullopt;
}

void HistoryErrandsLive::remove(const OruTask &errand)
{
    if (m_runners)
        m_runners->deleteTask(errand.id);
}
