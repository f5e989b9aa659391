/*
 * Keeps a list of example texts for a view and passes on the one pressed. refresh() pulls the
 * texts from a source function and resets the model only when they differ, and choose() gives the
 * text first to the fill callback and then to the signal.
 */
#include "oru/Interface/Answer/TryOneList.h"

namespace {

TryOneListModel::Source &installedExamples()
{
    static TryOneListModel::Source examples;
    return examples;
}

} // namespace

void TryOneListModel::installExamples(Source examples)
{
    // Lists that already exist keep their texts until their next refresh().
    installedExamples() = std::move(examples);
}

TryOneListModel::TryOneListModel(QObject *parent) : TryOneListModel({}, {}, parent) {}

TryOneListModel::TryOneListModel(Source source, Fill fill, QObject *parent)
    : QAbstractListModel(parent), m_source(std::move(source)), m_fill(std::move(fill))
{
    refresh();
}

QString TryOneListModel::heading() const
{
    return QStringLiteral("Try one");
}

QString TryOneListModel::rowHint() const
{
    return QStringLiteral("Puts this in the message field");
}

QString TryOneListModel::rowIdentifier() const
{
    return QStringLiteral("try-one-example");
}

void TryOneListModel::setSource(Source source)
{
    m_source = std::move(source);
    refresh();
}

void TryOneListModel::refresh()
{
    const Source &installed = installedExamples();
    // A source of the list's own wins even when it returns nothing; the installed one is asked
    // only when no source is set.
    const QStringList asks = m_source ? m_source() : installed ? installed() : QStringList();
    if (asks == m_asks)
        return;
    const bool countChanges = asks.size() != m_asks.size();
    beginResetModel();
    m_asks = asks;
    endResetModel();
    // Emitted after the reset, so listeners read the new count.
    if (countChanges)
        emit countChanged();
}

void TryOneListModel::choose(int row)
{
    if (row < 0 || row >= m_asks.size())
        return;
    // Copied, because the fill callback could trigger a refresh that replaces m_asks before the
    // signal goes out.
    const QString text = m_asks.at(row);
    if (m_fill)
        m_fill(text);
    emit filled(text);
}

int TryOneListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_asks.size());
}

QVariant TryOneListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_asks.size())
        return {};
    if (role == TextRole || role == Qt::DisplayRole)
        return m_asks.at(index.row());
    return {};
}

QHash<int, QByteArray> TryOneListModel::roleNames() const
{
    return {{TextRole, "text"}};
}
