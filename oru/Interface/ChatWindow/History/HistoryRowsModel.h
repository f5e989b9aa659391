#pragma once
// The rows of the history sidebar in section order: a heading row opens each
// section that has items, followed by one row per history item (which also
// names its section's heading). Rebuilt whole by the sidebar; the highlight
// follows the selection without a rebuild.
#include "oru/History/HistoryItem.h"

#include <QAbstractListModel>
#include <QList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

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

    explicit HistoryRowsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The sections' items, flattened in order.
    void reset(const QList<HistorySection> &sections);
    void setSelection(const std::optional<QUuid> &selection);

    // The row's item; nothing for a heading row or out of range.
    std::optional<HistoryItem> itemAt(int row) const;

private:
    struct Row
    {
        std::optional<HistoryItem> item; // none for a heading row
        QString heading;
    };
    QList<Row> m_rows;
    std::optional<QUuid> m_selection;
};
