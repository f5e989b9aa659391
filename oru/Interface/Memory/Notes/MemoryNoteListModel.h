#pragma once
// The rows of the Memory tab's notes list: one per note the search shows, in
// the search's order. A new reading of the notes or a new search changes the
// rows one by one (removed, moved, inserted, changed), never by resetting
// the whole list, so the rows the person looks at and the list's scroll
// position stay while the notes change around them. Interface thread.
//
// The view is handed the rows a page at a time: the first page of a list,
// then the next each time it asks (fetchMore, or the last row it made asking
// through rowMade), so no frame makes more than a page of new rows. A new
// list keeps as many rows handed over as the old one had (at least a page);
// only those are compared row by row, the rest wait for the view to ask.
// count, rows, rowOf and noteAt speak of the whole list.
#include "oru/Memory/Store/MemoryNote.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <functional>
#include <optional>

class MemoryNoteListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the Memory sidebar")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Some rows are not handed to the view yet.
    Q_PROPERTY(bool partial READ partial NOTIFY partialChanged)
public:
    enum Role { TitleRole = Qt::UserRole + 1, PreviewRole, DateTextRole, SameNameRole, AccessibleRole };
    using Clock = std::function<QDateTime()>;

    explicit MemoryNoteListModel(QObject *parent = nullptr);

    // The clock the date labels are read against (tests give a fixed one).
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The rows handed to the view so far.
    int rowCount(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    // Hands the view the next page of rows.
    void fetchMore(const QModelIndex &parent) override;
    // The view made (or took from its pool of reused items) the item of
    // this row. The last row handed over asks for the next page once the
    // event loop runs again: a list view asks by itself only when it makes
    // a new item for that row, not when it reuses one. Once a view reports
    // its rows, it is handed one page per last row made, however many
    // times it asks.
    Q_INVOKABLE void rowMade(int row);
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The rows a view is handed at a time: enough to start filling a
    // screen, few enough that making them fits in a frame with room to
    // spare (the first page is made in the frame that also draws the whole
    // sidebar for the first time).
    static constexpr qsizetype kPageRows = 4;
    void setPageRows(qsizetype rows) { m_pageRows = std::max<qsizetype>(1, rows); }

    int count() const { return int(m_rows.size() + m_later.size()); }
    bool partial() const { return !m_later.isEmpty(); }
    // Every row of the list, those not handed to the view yet included.
    QList<MemoryNote> rows() const { return m_rows + m_later; }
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
    void partialChanged();

private:
    // Rows handed to the view, and those after them.
    QList<MemoryNote> m_rows;
    QList<MemoryNote> m_later;
    qsizetype m_pageRows = kPageRows;
    bool m_fetchQueued = false;
    bool m_changing = false;
    // A view has said which rows it made (rowMade).
    bool m_rowsReported = false;
    // A page was handed to such a view, which has not made its last row yet.
    bool m_awaitingLastRow = false;
    Clock m_clock;
};
