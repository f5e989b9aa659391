#include "oru/Interface/ChatWindow/History/HistoryRowsModel.h"

HistoryRowsModel::HistoryRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int HistoryRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HistoryRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    if (!row.item) {
        // A heading row gives empty texts for the item texts a delegate
        // binds, and nothing for any other role: a view asking it for a size
        // hint, a font or a check state must not be handed a string.
        switch (role) {
        case IsHeadingRole: return true;
        case SectionRole:
        case TitleRole: return row.heading;
        case PinnedRole:
        case HighlightedRole:
        case IsErrandRole: return false;
        case ItemIdRole:
        case SummaryRole:
        case CategoryRole:
        case BadgeRole:
        case HintRole: return QString();
        default: return {};
        }
    }
    const HistoryItem &item = *row.item;
    switch (role) {
    case ItemIdRole: return item.id().toString(QUuid::WithoutBraces);
    case TitleRole: return item.title();
    case SummaryRole: return item.summary();
    case CategoryRole: return item.category();
    case BadgeRole: return item.badge();
    case DateRole: return item.lastActivity();
    case PinnedRole: return item.isPinned();
    case HighlightedRole: return m_selection && *m_selection == item.id();
    case StatusRole: {
        const auto word = item.statusWord();
        return word ? QVariant(*word) : QVariant();
    }
    case HintRole: return item.accessibilityHint();
    case SectionRole: return row.heading;
    case IsErrandRole: return !item.isConversation();
    case IsHeadingRole: return false;
    default: return {};
    }
}

QHash<int, QByteArray> HistoryRowsModel::roleNames() const
{
    return {
        {ItemIdRole, "itemId"},   {TitleRole, "title"},         {SummaryRole, "summary"},
        {CategoryRole, "category"}, {BadgeRole, "badge"},       {DateRole, "date"},
        {PinnedRole, "pinned"},   {HighlightedRole, "highlighted"}, {StatusRole, "status"},
        {HintRole, "hint"},       {SectionRole, "heading"},     {IsErrandRole, "isErrand"},
        {IsHeadingRole, "isHeading"},
    };
}

void HistoryRowsModel::reset(const QList<HistorySection> &sections)
{
    beginResetModel();
    m_rows.clear();
    for (const HistorySection &section : sections) {
        const QString heading = listSectionHeading(section.section);
        m_rows.append({std::nullopt, heading});
        for (const HistoryItem &item : section.items)
            m_rows.append({item, heading});
    }
    endResetModel();
}

void HistoryRowsModel::setSelection(const std::optional<QUuid> &selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {HighlightedRole});
}

std::optional<HistoryItem> HistoryRowsModel::itemAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    return m_rows.at(row).item;
}
