/*
 * Gives an errand its workspace writes, its table of tools and its memory undo entries. A write
 * passes a check of the path's text, then checks of where the target lies around the making of
 * folders, and ends in an atomic file write; each failure is thrown as a refusal or an error. The
 * tool table is merged family by family and trimmed afterwards. Undo entries sit in one shared
 * store keyed by step, and its methods take the same mutex.
 */
#include "OruMac/Errands/Runtime/TaskToolSeams.h"

#include "OruMac/Errands/Contract/TaskCatalogue.h"
#include "OruMac/Errands/ErrandsLog.h"
#include "OruMac/Errands/Runtime/TaskSecrets.h"
#include "OruMac/Errands/Runtime/TaskTools.h"
#include "OruMac/Platform/FileOps.h"
#include "OruMac/Platform/Log.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

TaskWorkspaceRefusal::TaskWorkspaceRefusal(Kind kind)
    : std::runtime_error("That path is not inside the errand's workspace."), m_kind(kind)
{
}

TaskWorkspaceError::TaskWorkspaceError(int error, const QString &message)
    : std::runtime_error(message.toStdString()), m_error(error)
{
}

namespace {

// A path the model wrote may name only plain folders and a file below the
// workspace: nothing absolute, nothing from the home folder, no way up.
bool plainRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.startsWith(u'~') || path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(u'/');
    for (const QString &part : parts) {
        if (part == u"." || part == u"..")
            return false;
    }
    // A trailing slash leaves an empty last part, so "notes/" is refused for naming no file.
    return !parts.last().isEmpty();
}

void makeFolders(const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw TaskWorkspaceError(EIO, QStringLiteral("The folder could not be made."));
}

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

void TaskWorkspace::write(const QString &text, const QString &relativePath) const
{
    if (root.isEmpty() || !plainRelativePath(relativePath))
        throw TaskWorkspaceRefusal(TaskWorkspaceRefusal::Kind::badPath);
    const QString target = root + u'/' + relativePath;
    makeFolders(root);
    // This check comes before the subfolders are made, so a target refused here leaves no folder
    // behind but the root.
    if (!FileOps::isInside(root, target))
        throw TaskWorkspaceRefusal(TaskWorkspaceRefusal::Kind::badPath);
    makeFolders(QFileInfo(target).path());
    // Checked again now that the folders exist: one of them may be a link.
    if (!FileOps::isInside(root, target))
        throw TaskWorkspaceRefusal(TaskWorkspaceRefusal::Kind::badPath);
    const FileOps::Result written = FileOps::writeAtomically(target, text.toUtf8());
    if (!written)
        throw TaskWorkspaceError(written.error, written.message);
}

TaskTools TaskToolFamilies::make(const TaskErrandToolSources &given) const
{
    TaskErrandToolSources sources = given;
    // Secrets given by the caller win over makeSecrets. The second test below is needed because
    // makeSecrets may be unset or may itself return null.
    if (!sources.secrets)
        sources.secrets = makeSecrets ? makeSecrets() : nullptr;
    if (!sources.secrets)
        sources.secrets = std::make_shared<TaskSecrets>(std::nullopt, &noSecretNames);

    QHash<QString, TaskTool> table;
    // The order of this list settles name clashes: a screen tool would replace a web tool of the
    // same name.
    for (const Maker *maker :
         {&web, &calendar, &memory, &skills, &clipboard, &files, &shell, &deliver, &device, &schedules, &screen})
        addFamily(table, *maker, sources);

    // Names are removed only after the merge, so no family can bring one back.
    for (const QString &name : TaskContract::phoneOnlyToolNames())
        table.remove(name);
    // An unset support test counts as "not supported", so the screen tools need an explicit yes to
    // stay.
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
    // Step ids are the keys, so a second entry for the same step replaces the first.
    const std::lock_guard guard(m_mutex);
    m_entries.insert(stepId, entry);
}

std::optional<TaskMemoryUndoEntry> TaskMemoryUndos::entry(const QUuid &stepId) const
{
    const std::lock_guard guard(m_mutex);
    const auto found = m_entries.constFind(stepId);
    if (found == m_entries.cend())
        return std::nullopt;
    // The entry is copied out while the lock is held, so the caller's value stays valid when
    // another thread changes the store.
    return *found;
}

void TaskMemoryUndos::forget(const QUuid &stepId, const TaskMemoryUndoEntry &undone)
{
    const std::lock_guard guard(m_mutex);
    const auto found = m_entries.constFind(stepId);
    // Removes the entry only if it is still the one that was undone. If A was kept for a step and
    // B replaced it, forgetting A leaves B in place.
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
    // A failure is logged with its message masked and returned as false; nothing is thrown, so the
    // function can be called inside a catch block.
    if (!removed)
        qCWarning(ErrandsLog::log()) << "could not remove errand files:" << Log::masked(removed.message)
                                     << "- they stay and the caller is told";
    return bool(removed);
}

} // namespace TaskFiles
