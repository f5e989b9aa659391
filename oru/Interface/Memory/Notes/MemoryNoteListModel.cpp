#include "oru/Interface/Memory/Notes/MemoryNoteListModel.h"

#include "oru/Interface/Kit/NextPageAsk.h"

#include "oru/Interface/Memory/Notes/MemoryListing.h"
#include "oru/Platform/RelativeTime.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>

namespace {

// A row's identity: its title, and for the n-th later note of one title, n.
QList<QString> rowKeys(const QList<MemoryNote> &notes)
{
    QList<QString> keys;
    keys.reserve(notes.size());
    QHash<QString, int> seen;
    for (const MemoryNote &note : notes) {
        const int n = seen[note.title]++;
        keys.append(n == 0 ? note.title : note.title + QLatin1Char('\n') + QString::number(n));
    }
    return keys;
}

} // namespace

MemoryNoteListModel::MemoryNoteListModel(QObject *parent)
    : QAbstractListModel(parent), m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

int MemoryNoteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

bool MemoryNoteListModel::canFetchMore(const QModelIndex &parent) const
{
    // Not while a change is being told: a view asking from its change
    // handlers would add rows inside, or between two of, the list's own
    // changes. Nor while a view that says which rows it made has not made
    // the last row handed: its asks for the page before are spent.
    return !parent.isValid() && !m_later.isEmpty() && !m_changing && !m_awaitingLastRow;
}

void MemoryNoteListModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    const qsizetype more = std::min(m_pageRows, m_later.size());
    m_changing = true;
    const auto told = qScopeGuard([this] { m_changing = false; });
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + more - 1));
    m_rows.append(m_later.first(more));
    m_later.remove(0, more);
    // A list view asks for the next page by itself when it makes the last
    // row, and that row asks too (through rowMade): both asks are for this
    // one page, and two pages at once would make twice the rows in a frame.
    m_awaitingLastRow = m_rowsReported;
    endInsertRows();
    if (m_later.isEmpty())
        emit partialChanged();
}

void MemoryNoteListModel::rowMade(int row)
{
    m_rowsReported = true;
    if (row < m_rows.size() - 1 || m_later.isEmpty())
        return;
    m_awaitingLastRow = false;
    askForNextPageOnce(*this, m_fetchQueued);
}

QVariant MemoryNoteListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const MemoryNote &note = m_rows[index.row()];
    switch (role) {
    case TitleRole:
        return note.title;
    case PreviewRole:
        return note.summaryLines();
    case DateTextRole:
        return MemoryRowDate::dateText(note.modified, m_clock(), DisplayCalendar::current());
    case SameNameRole:
        return note.sameName;
    case AccessibleRole: {
        // Title, date, mark and preview read together as one element.
        QStringList parts{note.title, MemoryRowDate::dateText(note.modified, m_clock(), DisplayCalendar::current())};
        if (note.sameName)
            parts.append(QStringLiteral("Same name"));
        if (const QString preview = note.summaryLines(); !preview.isEmpty())
            parts.append(preview);
        return parts.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> MemoryNoteListModel::roleNames() const
{
    return {{TitleRole, "title"},
            {PreviewRole, "preview"},
            {DateTextRole, "dateText"},
            {SameNameRole, "sameName"},
            {AccessibleRole, "accessibleText"}};
}

int MemoryNoteListModel::rowOf(const QString &title) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].title == title)
            return i;
    }
    for (int i = 0; i < m_later.size(); ++i) {
        if (m_later[i].title == title)
            return int(m_rows.size()) + i;
    }
    return -1;
}

std::optional<MemoryNote> MemoryNoteListModel::noteAt(int row) const
{
    if (row < 0 || row >= count())
        return std::nullopt;
    return row < m_rows.size() ? m_rows[row] : m_later[row - m_rows.size()];
}

void MemoryNoteListModel::show(const QList<MemoryNote> &all)
{
    const int before = count();
    const bool wasPartial = partial();
    m_changing = true;
    const auto told = qScopeGuard([this] { m_changing = false; });
    // The last row may now be one the view has made already (moved, or
    // kept), which it will not report again: the view may ask anew.
    m_awaitingLastRow = false;
    // The view keeps as many rows as it had, at least a page; the rest
    // wait until it asks for them.
    const qsizetype handed = std::min(all.size(), std::max(m_rows.size(), m_pageRows));
    const QList<MemoryNote> notes = all.first(handed);
    m_later = all.sliced(handed);
    const QList<QString> wanted = rowKeys(notes);
    QList<QString> current = rowKeys(m_rows);
    const QSet<QString> wantedSet(wanted.begin(), wanted.end());

    // Rows that go, in runs from the end so the earlier indices hold.
    for (qsizetype i = current.size() - 1; i >= 0;) {
        if (wantedSet.contains(current[i])) {
            --i;
            continue;
        }
        qsizetype first = i;
        while (first > 0 && !wantedSet.contains(current[first - 1]))
            --first;
        beginRemoveRows({}, int(first), int(i));
        m_rows.remove(first, i - first + 1);
        current.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }

    // Then, place by place: the row already there stays (changed when its
    // note did), a row further down moves up, a new note is inserted.
    QHash<QString, qsizetype> place;
    for (qsizetype i = 0; i < current.size(); ++i)
        place.insert(current[i], i);
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        if (i < current.size() && current[i] == wanted[i]) {
            if (!(m_rows[i] == notes[i])) {
                m_rows[i] = notes[i];
                emit dataChanged(index(int(i)), index(int(i)));
            }
            continue;
        }
        const auto found = place.constFind(wanted[i]);
        if (found != place.cend() && *found > i) {
            const qsizetype from = *found;
            beginMoveRows({}, int(from), int(from), {}, int(i));
            m_rows.move(from, i);
            current.move(from, i);
            endMoveRows();
            for (qsizetype k = i; k <= from; ++k)
                place[current[k]] = k;
            if (!(m_rows[i] == notes[i])) {
                m_rows[i] = notes[i];
                emit dataChanged(index(int(i)), index(int(i)));
            }
            continue;
        }
        // A run of new notes goes in at once.
        qsizetype last = i;
        while (last + 1 < wanted.size() && !place.contains(wanted[last + 1]))
            ++last;
        beginInsertRows({}, int(i), int(last));
        for (qsizetype k = i; k <= last; ++k) {
            m_rows.insert(k, notes[k]);
            current.insert(k, wanted[k]);
        }
        endInsertRows();
        for (qsizetype k = i; k < current.size(); ++k)
            place[current[k]] = k;
        i = last;
    }
    if (count() != before)
        emit countChanged();
    if (partial() != wasPartial)
        emit partialChanged();
}

void MemoryNoteListModel::refreshDates()
{
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {DateTextRole, AccessibleRole});
}
