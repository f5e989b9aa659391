/*
 * Turns each new list of entries into row removals, insertions and in-place updates, so that a
 * view keeps the rows that stay. show() reduces both lists to keys and gets a plan from
 * ListChanges, then removes, inserts and finally overwrites the entries whose content differs
 * under an unchanged key.
 */
#include "oru/Interface/Memory/MemorySkillsRows.h"

#include "oru/Interface/Kit/ListChanges.h"

#include <limits>

namespace {

// The kind comes first so that a sub-header and a skill of the same name stay apart: a sub-header
// with the text "Mine" gives "header", a line break, "Mine".
QString keyOf(const QVariant &entry)
{
    const QVariantMap map = entry.toMap();
    const QString kind = map.value(QStringLiteral("kind")).toString();
    const QString name = kind == QLatin1String("header") ? map.value(QStringLiteral("text")).toString()
                                                           : map.value(QStringLiteral("slug")).toString();
    return kind + QLatin1Char('\n') + name;
}

QList<QString> keysOf(const QVariantList &entries)
{
    QList<QString> keys;
    keys.reserve(entries.size());
    for (const QVariant &entry : entries)
        keys.append(keyOf(entry));
    return keys;
}

} // namespace

MemorySkillsRows::MemorySkillsRows(QObject *parent)
    : QAbstractListModel(parent)
{
}

int MemorySkillsRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant MemorySkillsRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return {};
    const QVariant &entry = m_entries.at(index.row());
    switch (role) {
    case EntryRole:
        return entry;
    case KindRole:
        return entry.toMap().value(QStringLiteral("kind"));
    default:
        return {};
    }
}

QHash<int, QByteArray> MemorySkillsRows::roleNames() const
{
    return {{EntryRole, "entry"}, {KindRole, "kind"}};
}

void MemorySkillsRows::show(const QVariantList &entries)
{
    const int before = count();
    // A list of at most a few hundred skills: every change is told row by
    // row, however many runs it takes.
    const auto plan = ListChanges::plan(keysOf(m_entries), keysOf(entries), std::numeric_limits<qsizetype>::max());
    if (!plan) {
        beginResetModel();
        m_entries = entries;
        endResetModel();
    } else {
        for (const ListChanges::Run &run : plan->removals) {
            // Qt wants the last row itself, not one past it: a run at 3 with count 2 covers rows 3
            // to 4.
            beginRemoveRows({}, int(run.first), int(run.first + run.count - 1));
            m_entries.remove(run.first, run.count);
            endRemoveRows();
        }
        // Positions here are those of the new list, so the rows before a run must already be in
        // place when it is inserted.
        for (const ListChanges::Run &run : plan->insertions) {
            beginInsertRows({}, int(run.first), int(run.first + run.count - 1));
            for (qsizetype k = run.first; k < run.first + run.count; ++k)
                m_entries.insert(k, entries[k]);
            endInsertRows();
        }
        Q_ASSERT(m_entries.size() == entries.size());
        const QList<ListChanges::Run> changed =
            ListChanges::changedRuns(entries.size(), [&](qsizetype i) { return m_entries[i] != entries[i]; });
        for (const ListChanges::Run &run : changed) {
            for (qsizetype k = run.first; k < run.first + run.count; ++k)
                m_entries[k] = entries[k];
            // Only the entry role is named, because the kind is part of the key and so cannot
            // differ between matched rows.
            emit dataChanged(index(int(run.first)), index(int(run.first + run.count - 1)), {EntryRole});
        }
    }
    // Compared with the count at the start, so one row removed and another inserted sends no
    // countChanged.
    if (count() != before)
        emit countChanged();
}
