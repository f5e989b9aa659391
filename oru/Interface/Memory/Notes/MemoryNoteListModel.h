#pragma once
// The rows of the Memory tab's notes list: one per note the search shows, in
// the search's order. A new reading of the notes or a new search changes the
// rows one by one (removed, moved, inserted, changed), never by resetting
// the whole list, so the rows the person looks at and the list's scroll
// position stay while the notes change around them. Interface thread.
#include "oru/Memory/Store/MemoryNote.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class MemoryNoteListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the Memory sidebar")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { TitleRole = Qt::UserRole + 1, PreviewRole, DateTextRole, SameNameRole, AccessibleRole };
    using Clock = std::function<QDateTime()>;

    explicit MemoryNoteListModel(QObject *parent = nullptr);

    // The clock the date labels are read against (tests give a fixed one).
    void setClock(Clock clock) { m_clock = std::move(clock); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<MemoryNote> &rows() const { return m_rows; }
    // The row of the first note with that exact title; -1 for none.
    Q_INVOKABLE int rowOf(const QString &title) const;
    // The note of a row; nothing outside the list.
    std::optional<MemoryNote> noteAt(int row) const;

    // Makes the rows `notes`, in that order, row by row. Notes are told apart
    // by title (the second note of a title by its place among those of that
    // title), so an edited note is the same row changed.
    void show(const QList<MemoryNote> &notes);
    // Draws the date labels again (the time moved on).
    void refreshDates();

signals:
    void countChanged();

private:
    QList<MemoryNote> m_rows;
    Clock m_clock;
};
