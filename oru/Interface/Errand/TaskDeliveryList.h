#pragma once
// Every file an errand delivered, in delivery order, folded after five with
// a button that shows the rest ("3 more") or folds them again ("Show
// fewer"). Rows keep their note and preview while the errand changes: a
// row is known by its delivery's path, and new deliveries join at the end.
// With no deliveries the list shows nothing at all.
//
// Interface thread only.
#include "oru/Client/OruTask.h"
#include "oru/Interface/Errand/TaskDeliveryDesktop.h"
#include "oru/Interface/Errand/TaskDeliveryRow.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

// The shown rows, as a list model with the one role "row".
class TaskDeliveryRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The delivered-files list holds its rows")

public:
    enum Role { RowRole = Qt::UserRole + 1 };

    explicit TaskDeliveryRows(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    TaskDeliveryRow *at(int index) const { return m_rows.value(index); }
    const QList<TaskDeliveryRow *> &rows() const { return m_rows; }
    // Shows exactly `rows` (in order), telling views only of what changed at
    // the end; rows are not owned here.
    void show(const QList<TaskDeliveryRow *> &rows);

private:
    QList<TaskDeliveryRow *> m_rows;
};

class TaskDeliveryList : public QObject
{
    Q_OBJECT
    // The view of it is the QML file of that name; this is its model.
    QML_NAMED_ELEMENT(TaskDeliveryListModel)
    QML_UNCREATABLE("The errand transcript and the result card make the list")
    Q_PROPERTY(TaskDeliveryRows *rows READ rows CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY deliveriesChanged)
    Q_PROPERTY(bool open READ open NOTIFY openChanged)
    Q_PROPERTY(bool foldShown READ foldShown NOTIFY deliveriesChanged)
    Q_PROPERTY(QString foldTitle READ foldTitle NOTIFY foldChanged)
    Q_PROPERTY(QString foldSymbol READ foldSymbol NOTIFY foldChanged)

public:
    TaskDeliveryList(const OruTask &task, TaskDeliveryServices services, QObject *parent = nullptr);

    // Fresh values of the errand (only its id and deliveries are read).
    void setTask(const OruTask &task);

    TaskDeliveryRows *rows() const { return m_rows; }
    // Every row, shown or folded away, in delivery order.
    const QList<TaskDeliveryRow *> &allRows() const { return m_all; }
    bool empty() const { return m_all.isEmpty(); }
    bool open() const { return m_open; }
    bool foldShown() const;
    int hiddenCount() const;
    QString foldTitle() const;
    QString foldSymbol() const;

    Q_INVOKABLE void toggle();

signals:
    void deliveriesChanged();
    void openChanged();
    void foldChanged();

private:
    void refreshShown();

    QUuid m_taskId;
    TaskDeliveryServices m_services;
    QList<TaskDeliveryRow *> m_all;
    TaskDeliveryRows *m_rows = nullptr;
    bool m_open = false;
};
