/*
 * Assembles one errand's tool table and keeps the process-wide record of note writes that can be
 * undone. The table is built in a fixed order: secrets are settled first, the families are merged,
 * and then tools this desktop cannot use are taken out. The undo record is separate from that and
 * guards its map with one mutex, taken by each method for its whole body.
 */
#include "oru/Errands/Runtime/TaskToolSeams.h"

#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskSecrets.h"
#include "oru/Errands/Runtime/TaskTools.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

namespace {

// Which errand's secrets hold nothing: no skill's secret names are passed on.
QCoro::Task<std::optional<QStringList>> noSecretNames(QString)
{
    co_return std::nullopt;
}

void addFamily(QHash<QString, TaskTool> &table, const TaskToolFamilies::Maker &maker,
               const TaskErrandToolSources &sources)
{
    if (!maker)
        return;
    // A later family's tool replaces an earlier one of the same name, as
    // within the device families: the more specific family comes later.
    mergeToolFamily(table, maker(sources));
}

} // namespace

void mergeToolFamily(TaskToolFamily &table, const TaskToolFamily &family)
{
    for (auto tool = family.cbegin(); tool != family.cend(); ++tool)
        table.insert(tool.key(), tool.value());
}

TaskTools TaskToolFamilies::make(const TaskErrandToolSources &given) const
{
    // A copy, so that missing secrets can be filled in before any maker runs; all families then
    // see the same object.
    TaskErrandToolSources sources = given;
    if (!sources.secrets)
        sources.secrets = makeSecrets ? makeSecrets() : nullptr;
    // Checked again because makeSecrets may be absent or may itself return null; past this point
    // secrets are always set.
    if (!sources.secrets)
        sources.secrets = std::make_shared<TaskSecrets>(std::nullopt, &noSecretNames);

    QHash<QString, TaskTool> table;
    // The order decides who wins a shared name: if files and device both bring one, the device
    // tool stays.
    for (const Maker *maker :
         {&web, &calendar, &memory, &skills, &clipboard, &files, &shell, &deliver, &device, &schedules, &screen})
        addFamily(table, *maker, sources);

    // Removal has to follow the merge, otherwise a later family could put a removed name back.
    for (const QString &name : TaskContract::phoneOnlyToolNames())
        table.remove(name);
    // An absent function counts as no, so screen tools need both an installed check and a yes from
    // it.
    if (!screenControlSupported || !screenControlSupported()) {
        for (const QString &name : TaskContract::allScreenToolNames())
            table.remove(name);
    }

    TaskTools tools;
    tools.tools = std::move(table);
    tools.secrets = std::move(sources.secrets);
    tools.level = level ? level : TaskTools::storedLevel(nullptr);
    return tools;
}

TaskMemoryUndos &TaskMemoryUndos::shared()
{
    static TaskMemoryUndos undos;
    return undos;
}

void TaskMemoryUndos::keep(const QUuid &stepId, const TaskMemoryUndoEntry &entry)
{
    const std::lock_guard guard(m_mutex);
    // Replaces an entry already kept for this step, so only its latest write can be undone.
    m_entries.insert(stepId, entry);
}

std::optional<TaskMemoryUndoEntry> TaskMemoryUndos::entry(const QUuid &stepId) const
{
    const std::lock_guard guard(m_mutex);
    const auto found = m_entries.constFind(stepId);
    if (found == m_entries.cend())
        return std::nullopt;
    // Copied out while the lock is held, so the caller's value survives a later forget or wash.
    return *found;
}

void TaskMemoryUndos::forget(const QUuid &stepId, const TaskMemoryUndoEntry &undone)
{
    const std::lock_guard guard(m_mutex);
    const auto found = m_entries.constFind(stepId);
    // The comparison and the erase share one lock, so an entry kept anew for this step after the
    // caller read its copy is not dropped unless it is equal.
    if (found != m_entries.cend() && *found == undone)
        m_entries.erase(found);
}

void TaskMemoryUndos::forgetAll()
{
    const std::lock_guard guard(m_mutex);
    m_entries.clear();
}

bool TaskMemoryUndos::isEmpty() const
{
    const std::lock_guard guard(m_mutex);
    return m_entries.isEmpty();
}

namespace TaskFiles {

bool removeItemIfPresent(const QString &path)
{
    const FileOps::Result removed = FileOps::removeRecursively(path);
    if (!removed)
        qCWarning(ErrandsLog::log()) << "could not remove errand files:" << Log::masked(removed.message)
                                     << "- they stay and the caller is told";
    return bool(removed);
}

} // namespace TaskFiles
