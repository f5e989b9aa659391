/*
 * Keeps a list whose rows carry only their index, and grows or shrinks it at the end. Count
 * changes take effect at once through resize(), while places ahead arrive one per timer turn
 * through makeAheadLater(). After each change the list holds at least count rows and at most count
 * plus ahead.
 */
#include "oru/Interface/Answer/CountedRows.h"

#include "oru/Interface/Answer/AnswerPlatform.h"

namespace {
constexpr int kPlaceRole = Qt::UserRole + 1;
}

CountedRows::CountedRows(QObject *parent) : QAbstractListModel(parent) {}

void CountedRows::resize(int rows)
{
    if (rows > m_rows) {
        beginInsertRows(QModelIndex(), m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    } else if (rows < m_rows) {
        beginRemoveRows(QModelIndex(), rows, m_rows - 1);
        m_rows = rows;
        endRemoveRows();
    }
}

void CountedRows::setCount(int count)
{
    count = qMax(0, count);
    if (count == m_count)
        return;
    // Places beyond the count and those ahead of it go; places the count
    // needs are added at once.
    m_count = count;
    // With count 3, ahead 2 and 5 rows made, a count of 4 keeps all 5, a count of 1 cuts to 3, and
    // a count of 7 grows to 7.
    resize(m_rows < count ? count : qMin(m_rows, count + m_ahead));
    emit countChanged();
    makeAheadLater();
}

void CountedRows::setAhead(int ahead)
{
    ahead = qMax(0, ahead);
    if (ahead == m_ahead)
        return;
    m_ahead = ahead;
    if (m_rows > m_count + m_ahead)
        resize(m_count + m_ahead);
    emit aheadChanged();
    makeAheadLater();
}

void CountedRows::makeAheadLater()
{
    if (m_rows >= m_count + m_ahead)
        return;
    AnswerPlatform::shared().afterOnce(kAheadDelayMs, this, m_aheadPending, [this] {
        // One place per turn: each makes an item, a few hundred microseconds.
        if (m_rows < m_count + m_ahead) {
            resize(m_rows + 1);
            makeAheadLater();
        }
    });
}

int CountedRows::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : m_rows;
}

QVariant CountedRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows || role != kPlaceRole)
        return {};
    return index.row();
}

QHash<int, QByteArray> CountedRows::roleNames() const
{
    return {{kPlaceRole, "place"}};
}
