#pragma once
// The try-one list: the featured example asks of the example catalogue under
// the heading "Try one". Pressing one hands its text to the owner, which puts
// it into the message field. The examples are asked for afresh every time the
// list is drawn (refresh()); the catalogue itself is read once per process.
//
// The catalogue belongs to the errand feed, which stands above this list: it
// installs its featured asks with installExamples() at start. With nothing
// installed a list without a source of its own shows no examples, as with a
// missing catalogue.
// TryOneList.qml lays the list out.
#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <functional>

class TryOneListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString rowHint READ rowHint CONSTANT)
    Q_PROPERTY(QString rowIdentifier READ rowIdentifier CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { TextRole = Qt::UserRole + 1 };

    using Source = std::function<QStringList()>;
    using Fill = std::function<void(const QString &)>;

    // `source` empty: the installed examples (see installExamples()).
    explicit TryOneListModel(QObject *parent = nullptr);
    TryOneListModel(Source source, Fill fill, QObject *parent = nullptr);

    // "Try one"
    QString heading() const;
    // "Puts this in the message field"
    QString rowHint() const;
    // "try-one-example"
    QString rowIdentifier() const;
    int count() const { return int(m_asks.size()); }
    QStringList asks() const { return m_asks; }

    void setFill(Fill fill) { m_fill = std::move(fill); }
    void setSource(Source source);

    // The examples of every list given no source of its own; an empty
    // function restores "no examples". Main thread.
    static void installExamples(Source examples);

    // Asks the catalogue again (the list is being drawn).
    Q_INVOKABLE void refresh();
    // The row was pressed: its text goes to the owner.
    Q_INVOKABLE void choose(int row);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    // The pressed example's text (also given to the fill action).
    void filled(const QString &text);

private:
    Source m_source;
    Fill m_fill;
    QStringList m_asks;
};
