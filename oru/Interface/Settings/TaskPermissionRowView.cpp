/*
 * Joins a permission row, which says what may be chosen, with a pair of get and set functions that
 * reach the current level. Reads fall back to the row's default, and writes pass only if the row
 * offers the level.
 */
#include "oru/Interface/Settings/TaskPermissionRowView.h"

#include "oru/Errands/ErrandsLog.h"

TaskPermissionRowView::TaskPermissionRowView(TaskPermissionRow row, Level level, QObject *parent)
    : QObject(parent), m_row(std::move(row)), m_level(std::move(level))
{
}

// `never` shares the final return, so a value outside the enum also reads as "Never".
QString TaskPermissionRowView::levelTitle(TaskPermissionLevel level)
{
    switch (level) {
    case TaskPermissionLevel::always:
        return QStringLiteral("Always");
    case TaskPermissionLevel::ask:
        return QStringLiteral("Ask each time");
    case TaskPermissionLevel::never:
        break;
    }
    return QStringLiteral("Never");
}

QString TaskPermissionRowView::accessibleName() const
{
    return m_row.source + QStringLiteral(", ") + title();
}

// Trimming serves only the test; the note is returned with its own spacing. A missing note counts
// as empty, so it is never dereferenced.
QString TaskPermissionRowView::note() const
{
    // A blank note would only add an empty line under the choice.
    return m_row.shownNote().value_or(QString()).trimmed().isEmpty() ? QString() : *m_row.shownNote();
}

TaskPermissionLevel TaskPermissionRowView::level() const
{
    const TaskPermissionLevel read = m_level.get ? m_level.get() : m_row.defaultLevel;
    // A level the row does not offer would leave no segment selected.
    return m_row.allows(read) ? read : m_row.defaultLevel;
}

// The current level is taken once, so all segments are compared with the same value.
QVariantList TaskPermissionRowView::segments() const
{
    const TaskPermissionLevel current = level();
    QVariantList segments;
    for (TaskPermissionLevel offered : m_row.levels) {
        segments.append(QVariantMap{{QStringLiteral("level"), TaskPermissionLevels::toRaw(offered)},
                                    {QStringLiteral("title"), levelTitle(offered)},
                                    {QStringLiteral("selected"), offered == current}});
    }
    return segments;
}

// Unknown text and levels the row lacks are both refused before the setter is reached.
void TaskPermissionRowView::choose(const QString &level)
{
    const std::optional<TaskPermissionLevel> picked = TaskPermissionLevels::fromRaw(level);
    if (!picked || !m_row.allows(*picked)) {
        qCWarning(ErrandsLog::log()) << "a level the row does not offer was ignored:" << m_row.id << level;
        return;
    }
    if (m_level.set)
        m_level.set(*picked);
}
