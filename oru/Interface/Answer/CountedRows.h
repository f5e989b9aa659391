#pragma once
// A list of `count` rows with nothing in them but their place, for a
// Repeater that makes one item per place and reads what each shows by its
// index. A Repeater given a plain number makes all its items again whenever
// the number changes; given this list, a new count adds or removes items at
// the end only, and the items already made stay as they are (a table that
// gains a row while an answer streams makes only that row's cells).
#include <QAbstractListModel>

class CountedRows : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
public:
    explicit CountedRows(QObject *parent = nullptr);

    int count() const { return m_count; }
    // Negative counts count as none.
    void setCount(int count);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    int m_count = 0;
};
