#pragma once
// One row of the errand permission table in Settings: the row's phrase as
// the title of a segmented choice with one segment per level the row allows,
// and its note below. The row keeps no level of its own: it reads and writes
// the level through the pair it is made with, which the permission sections
// tie to the permissions model (a stored level the row does not allow reads
// as its default; a level it does not allow is never written).
// TaskPermissionRowView.qml lays it out. Interface thread only.
#include "oru/Errands/Contract/TaskPermission.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class TaskPermissionRowView : public QObject
{
    Q_OBJECT
    // The view of the row is the QML file of that name; this is its model.
    QML_NAMED_ELEMENT(TaskPermissionRowModel)
    QML_UNCREATABLE("The permission sections make a row for each row of the table")
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(bool hasNote READ hasNote CONSTANT)
    // [{level, title, selected}] in the row's order.
    Q_PROPERTY(QVariantList segments READ segments NOTIFY levelChanged)

public:
    // The row's current level and how to change it.
    struct Level
    {
        std::function<TaskPermissionLevel()> get;
        std::function<void(TaskPermissionLevel)> set;
    };

    TaskPermissionRowView(TaskPermissionRow row, Level level, QObject *parent = nullptr);

    // "Always", "Ask each time", "Never".
    static QString levelTitle(TaskPermissionLevel level);

    const TaskPermissionRow &row() const { return m_row; }
    QString id() const { return m_row.id; }
    // This desktop's phrase for the row.
    QString title() const { return m_row.shownAction(); }
    // The group, a comma and the title ("Web, Search and read pages").
    QString accessibleName() const;
    QString note() const;
    bool hasNote() const { return !note().isEmpty(); }
    QVariantList segments() const;
    TaskPermissionLevel level() const;

    // The person chose a segment; `level` is its raw text. A text that names
    // no level, or a level the row does not allow, changes nothing.
    Q_INVOKABLE void choose(const QString &level);
    // The level may have changed elsewhere (another row's "set all", a reset).
    void levelMayHaveChanged() { emit levelChanged(); }

signals:
    void levelChanged();

private:
    TaskPermissionRow m_row;
    Level m_level;
};
