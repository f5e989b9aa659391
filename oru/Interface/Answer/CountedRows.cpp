#include "oru/Interface/Answer/CountedRows.h"

namespace {
constexpr int kPlaceRole = Qt::UserRole + 1;
}

CountedRows::CountedRows(QObject *parent) : QAbstractListModel(parent) {}

void CountedRows::setCount(int count)
{
    count = qMax(0, count);
    if (count == m_count)
        return;
    if (count > m_count) {
        beginInsertRows(QModelIndex(), m_count, count - 1);
        m_count = count;
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), count, m_count - 1);
        m_count = count;
        endRemoveRows();
    }
    emit countChanged();
}

int CountedRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant CountedRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_count || role != kPlaceRole)
        return {};
    return index.row();
}

QHash<int, QByteArray> CountedRows::roleNames() const
{
    return {{kPlaceRole, "place"}};
}
