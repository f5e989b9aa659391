/*
 * Keeps one row object for each delivery and shows all of them or, when folded, only the first
 * few. setTask reuses the rows whose delivery is unchanged and makes the others; toggle flips the
 * fold. Both end in refreshShown, which hands the wanted start of m_all to the model. The list is
 * the parent of the rows, while the model only points at them.
 */
#include "oru/Interface/Errand/TaskDeliveryList.h"

#include "oru/Errands/Tools/Deliver/TaskDeliveryRules.h"

// ------------------------------------------------------------------ rows

TaskDeliveryRows::TaskDeliveryRows(QObject *parent) : QAbstractListModel(parent) {}

int TaskDeliveryRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TaskDeliveryRows::data(const QModelIndex &index, int role) const
{
    if (role != RowRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return QVariant::fromValue<QObject *>(m_rows.at(index.row()));
}

QHash<int, QByteArray> TaskDeliveryRows::roleNames() const
{
    return {{RowRole, QByteArrayLiteral("row")}};
}

void TaskDeliveryRows::show(const QList<TaskDeliveryRow *> &rows)
{
    // Rows only ever join or leave at the end (deliveries are appended, and
    // folding hides the tail), so the common start stays put in the view.
    qsizetype same = 0;
    // With A B C shown and A B X Y wanted, same stops at 2: row 2 is removed, then rows 2 to 3 are
    // inserted.
    while (same < rows.size() && same < m_rows.size() && rows.at(same) == m_rows.at(same))
        ++same;
    if (same < m_rows.size()) {
        beginRemoveRows({}, int(same), int(m_rows.size() - 1));
        m_rows.resize(same);
        endRemoveRows();
    }
    if (same < rows.size()) {
        beginInsertRows({}, int(same), int(rows.size() - 1));
        // The first `same` entries are equal already, so assigning the whole list changes just the
        // rows announced above.
        m_rows = rows;
        endInsertRows();
    }
}

// ------------------------------------------------------------------ list

TaskDeliveryList::TaskDeliveryList(const OruTask &task, TaskDeliveryServices services, QObject *parent)
    : QObject(parent)
    , m_taskId(task.id)
    , m_services(std::move(services))
    , m_rows(new TaskDeliveryRows(this))
{
    setTask(task);
}

void TaskDeliveryList::setTask(const OruTask &task)
{
    const QList<TaskDelivery> deliveries = task.deliveries.value_or(QList<TaskDelivery>());
    // A row is its delivery's path: rows already made keep their note and
    // preview; the rest are made new.
    QList<TaskDeliveryRow *> rows;
    // Starts with every known row; each match is taken out, so what is left at the end has no
    // delivery any more, and two equal deliveries cannot share one row.
    QList<TaskDeliveryRow *> gone = m_all;
    for (const TaskDelivery &delivery : deliveries) {
        TaskDeliveryRow *row = nullptr;
        for (TaskDeliveryRow *known : gone) {
            // The path alone is not enough: a row builds its menu from its delivery once, in its
            // constructor, so a changed caption, for example, needs a new row.
            if (known->delivery().path == delivery.path && known->delivery() == delivery) {
                row = known;
                break;
            }
        }
        if (row)
            gone.removeOne(row);
        else
            row = new TaskDeliveryRow(task.id, delivery, m_services, this);
        rows.append(row);
    }
    // Compares row pointers, and must do so before m_all is replaced.
    const bool changed = rows != m_all || task.id != m_taskId;
    m_taskId = task.id;
    m_all = rows;
    refreshShown();
    // Done after refreshShown, when the model has let go of these rows. deleteLater waits for the
    // event loop, as a row may still be in the middle of a call.
    for (TaskDeliveryRow *row : gone)
        row->deleteLater();
    if (changed) {
        emit deliveriesChanged();
        emit foldChanged();
    }
}

bool TaskDeliveryList::foldShown() const
{
    return m_all.size() > TaskDeliveryRules::kShownWhenClosed;
}

int TaskDeliveryList::hiddenCount() const
{
    // If the limit is five, eight closed rows hide three, and exactly five hide none and need no
    // button.
    return m_open || !foldShown() ? 0 : int(m_all.size() - TaskDeliveryRules::kShownWhenClosed);
}

QString TaskDeliveryList::foldTitle() const
{
    if (!foldShown())
        return {};
    return m_open ? QStringLiteral("Show fewer") : QString::number(hiddenCount()) + QStringLiteral(" more");
}

QString TaskDeliveryList::foldSymbol() const
{
    return m_open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
}

void TaskDeliveryList::toggle()
{
    m_open = !m_open;
    // The rows change before the signals go out, so a handler that reads the model finds it
    // matching the new fold state.
    refreshShown();
    emit openChanged();
    emit foldChanged();
}

void TaskDeliveryList::refreshShown()
{
    const qsizetype shown = m_open || !foldShown() ? m_all.size() : TaskDeliveryRules::kShownWhenClosed;
    m_rows->show(m_all.mid(0, shown));
}
