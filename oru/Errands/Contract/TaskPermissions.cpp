/*
 * Reads and writes the person's level for each permission row, and keeps a copy of those levels
 * for the Settings view. The accessor half holds no levels: each read goes to the store, and text
 * that is not a level the row offers falls back to the row's default. The model half writes
 * through that accessor and then reloads, so its map is filled from the store and not from the
 * requested change. Its change signal fires only when the reloaded map differs.
 */
#include "oru/Errands/Contract/TaskPermissions.h"

#include "oru/Platform/Async.h"
#include "oru/Platform/UserDefaults.h"

namespace {
constexpr auto kKeyPrefix = "oru-permission-";
} // namespace

QString TaskPermissions::key(const TaskPermissionRow &row)
{
    return QLatin1String(kKeyPrefix) + row.id;
}

UserDefaults &TaskPermissions::store() const
{
    return defaults ? *defaults : UserDefaults::standard();
}

TaskPermissionLevel TaskPermissions::level(const TaskPermissionRow &row) const
{
    const std::optional<QString> stored = store().stringValue(key(row));
    if (!stored)
        return row.defaultLevel;
    const std::optional<TaskPermissionLevel> level = TaskPermissionLevels::fromRaw(*stored);
    // Checked on reading as well as on writing, since the store can hold a level the row does not
    // offer: "always" stored for the shell row reads as ask.
    if (!level || !row.allows(*level))
        return row.defaultLevel;
    return *level;
}

std::optional<TaskPermissionLevel> TaskPermissions::levelOfTool(const QString &toolName) const
{
    const std::optional<TaskPermissionRow> row = TaskPermissionRow::forTool(toolName);
    if (!row)
        return std::nullopt;
    return level(*row);
}

void TaskPermissions::set(TaskPermissionLevel level, const TaskPermissionRow &row) const
{
    if (!row.allows(level))
        return;
    store().set(key(row), TaskPermissionLevels::toRaw(level));
}

void TaskPermissions::setAllToAlways(const QList<TaskPermissionRow> &rows) const
{
    for (const TaskPermissionRow &row : rows) {
        for (TaskPermissionLevel level : TaskPermissionLevels::all()) {
            if (row.allows(level)) {
                set(level, row);
                // Without this stop the later levels would overwrite the first, and each row would
                // end at never. As it is, web gets always and shell, which lacks it, gets ask.
                break;
            }
        }
    }
}

void TaskPermissions::resetAll(const QList<TaskPermissionRow> &rows) const
{
    // Removes the entry instead of storing the default, so a row without an entry follows the
    // table if its default changes.
    for (const TaskPermissionRow &row : rows)
        store().remove(key(row));
}

QList<TaskPermissionRow> TaskPermissions::rowsForTools(const QSet<QString> &toolNames)
{
    QList<TaskPermissionRow> rows;
    for (const TaskPermissionRow &row : TaskContract::permissionTable()) {
        // Tests the row as a whole, so calendar_create and calendar_delete together add
        // calendar.write once.
        const bool governsOne =
            std::any_of(row.tools.begin(), row.tools.end(), [&](const QString &tool) { return toolNames.contains(tool); });
        if (governsOne)
            rows.append(row);
    }
    return rows;
}

// ---------------------------------------------------------------- the model

TaskPermissionsModel::TaskPermissionsModel(const QList<TaskPermissionRow> &rows, UserDefaults *store, QObject *parent)
    : QObject(parent)
    , m_groups(group(rows))
    , m_store(store)
{
    // Needs m_groups and m_store already set, as it reads both through allRows() and
    // permissions().
    reload();
}

QList<TaskPermissionsModel::Group> TaskPermissionsModel::group(const QList<TaskPermissionRow> &rows)
{
    QList<Group> groups;
    for (const TaskPermissionRow &row : rows) {
        // Searches all groups, not just the last, so rows of one source join even when others
        // stand between them. allRows() then returns them in grouped order, which can differ from
        // the order given.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.source == row.source; });
        if (it == groups.end())
            groups.append(Group{row.source, {row}});
        else
            it->rows.append(row);
    }
    return groups;
}

QList<TaskPermissionRow> TaskPermissionsModel::allRows() const
{
    QList<TaskPermissionRow> rows;
    for (const Group &g : m_groups)
        rows.append(g.rows);
    return rows;
}

TaskPermissionLevel TaskPermissionsModel::levelOf(const TaskPermissionRow &row) const
{
    return m_levels.value(row.id, row.defaultLevel);
}

void TaskPermissionsModel::reload()
{
    assertMainThread("TaskPermissionsModel::reload");
    QMap<QString, TaskPermissionLevel> levels;
    const TaskPermissions reader = permissions();
    for (const TaskPermissionRow &row : allRows())
        levels.insert(row.id, reader.level(row));
    if (levels == m_levels)
        return;
    // Stored before the signal, so a slot that reads levels() sees the new map.
    m_levels = std::move(levels);
    emit levelsChanged();
}

void TaskPermissionsModel::choose(const TaskPermissionRow &row, TaskPermissionLevel level)
{
    permissions().set(level, row);
    reload();
}

void TaskPermissionsModel::setAllToAlways()
{
    permissions().setAllToAlways(allRows());
    reload();
}

void TaskPermissionsModel::resetAll()
{
    permissions().resetAll(allRows());
    reload();
}

QVariantMap TaskPermissionsModel::levelsForView() const
{
    QVariantMap out;
    for (auto it = m_levels.cbegin(); it != m_levels.cend(); ++it)
        out.insert(it.key(), TaskPermissionLevels::toRaw(it.value()));
    return out;
}
