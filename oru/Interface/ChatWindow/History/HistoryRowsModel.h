#pragma once
// The rows of the history sidebar in section order: a heading row opens each
// section that has items, followed by one row per history item (which also
// names its section's heading). The sidebar hands over each new list whole
// (a long one made off the interface thread); the rows change to it row by
// row (rows removed, inserted, changed), so the list's drawn rows and its
// scroll position stay while a save or a rename changes a few of them. A
// list changed through and through (a new search) replaces the rows at once.
// The highlight follows the selection without a replacement.
//
// A row holds a copy of its item's readings; what only the live
// conversation knows (the preview of its newest message) is read for the
// rows a view asks about, through the conversation the sidebar finds for it.
#include "oru/History/HistoryItem.h"
#include "oru/History/HistoryListBuilder.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class HistoryRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the history sidebar")
public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        TitleRole,
        SummaryRole,
        CategoryRole,
        BadgeRole,
        DateRole,
        PinnedRole,
        HighlightedRole,
        StatusRole,
        HintRole,
        SectionRole,
        IsErrandRole,
        IsHeadingRole,
    };
    // The live conversation of an entry; nullptr when there is none (deleted).
    using ConversationFinder = std::function<std::shared_ptr<Conversation>(const HistoryEntry &entry)>;

    explicit HistoryRowsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Lists changed in more runs of rows than this replace the rows at once
    // (benchmarks set -1 to compare with replacing every list at once).
    static constexpr qsizetype kMostRuns = 16;
    void setMostRuns(qsizetype runs) { m_mostRuns = runs; }

    // The sections' items, flattened in order.
    void reset(const QList<HistorySection> &sections);
    // Rows already flattened (HistoryList::rows); `live` names the live
    // conversations already at hand, the finder is asked for the others.
    // With `sameStore` nothing was saved since the last rows (only the
    // filter or the search changed), so the previews read for them still
    // hold and are not read again.
    // Returns the rows it replaced, for the caller to free where it likes.
    QList<HistoryListRow> reset(QList<HistoryListRow> rows, QHash<QUuid, std::shared_ptr<Conversation>> live = {},
                                bool sameStore = false);
    void setConversationFinder(ConversationFinder finder) { m_finder = std::move(finder); }
    void setSelection(const std::optional<QUuid> &selection);

    // The row's item; nothing for a heading row, out of range, or a
    // conversation that is gone.
    std::optional<HistoryItem> itemAt(int row) const;
    // The item listed under this id, if any.
    std::optional<HistoryItem> item(const QUuid &id) const;
    const QList<HistoryListRow> &listRows() const { return m_rows; }

signals:
    // A new list was taken in (row by row or at once).
    void rowsReplaced();

private:
    // Makes `rows` the rows, row by row where the change is small; the old
    // rows are left in `rows`. `readingsChanged`: what the rows read from
    // their live conversations (their previews) may have changed too.
    void replaceRows(QList<HistoryListRow> &rows, bool readingsChanged);

    std::shared_ptr<Conversation> conversationOf(const HistoryEntry &entry) const;
    std::optional<HistoryItem> itemOf(const HistoryEntry &entry) const;

    QList<HistoryListRow> m_rows;
    // Live conversations at hand, and those found for the rows asked about.
    mutable QHash<QUuid, std::shared_ptr<Conversation>> m_live;
    // Previews read since the store last changed, by conversation (only
    // kept for rows made elsewhere: a list made here reads them afresh).
    mutable QHash<QUuid, QString> m_previews;
    bool m_keepsPreviews = false;
    ConversationFinder m_finder;
    std::optional<QUuid> m_selection;
    qsizetype m_mostRuns = kMostRuns;
};
