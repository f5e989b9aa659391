#pragma once
// A list of `count` rows with nothing in them but their place, for a
// Repeater that makes one item per place and reads what each shows by its
// index. A Repeater given a plain number makes all its items again whenever
// the number changes; given this list, a new count adds or removes items at
// the end only, and the items already made stay as they are (a table that
// gains a row while an answer streams makes only that row's cells).
//
// `ahead` more places may be kept beyond the count, for items made before
// they are needed: they are added one at a time a little after the count
// changed, never in the change itself, so a table growing while an answer
// streams shows its next cells in items already made. An item reads whether
// its place is within the count (and hides itself when it is not).
#include "oru/Interface/Answer/AnswerPlatform.h"

#include <QAbstractListModel>

class CountedRows : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(int ahead READ ahead WRITE setAhead NOTIFY aheadChanged)
public:
    // How long after a change of the count a place ahead is added.
    static constexpr int kAheadDelayMs = AnswerPlatform::kMadeAheadDelayMs;

    explicit CountedRows(QObject *parent = nullptr);

    int count() const { return m_count; }
    // Negative counts count as none.
    void setCount(int count);
    int ahead() const { return m_ahead; }
    void setAhead(int ahead);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void aheadChanged();

private:
    // Makes the list `rows` places long.
    void resize(int rows);
    void makeAheadLater();
    int m_count = 0;
    int m_ahead = 0;
    int m_rows = 0; // places in the list: the count and those made ahead
    bool m_aheadPending = false;
};
