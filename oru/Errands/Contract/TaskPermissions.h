#pragma once
// The person's approval levels: one settings entry per permission row, key
// "oru-permission-" + the row's id, value the level's raw text. Levels are
// read from the store afresh at every call, so a change in Settings applies
// to the next tool call of every running errand. Nothing in an errand writes
// a level; only Settings does, through set / setAllToAlways / resetAll.
//
// Reads may come from any thread (the store is thread-safe and nothing here
// keeps state); TaskPermissionsModel lives on the interface thread.
#include "oru/Errands/Contract/TaskPermission.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QVariantMap>

class UserDefaults;

struct TaskPermissions
{
    // The store to read and write; null means the standard one.
    UserDefaults *defaults = nullptr;

    static QString key(const TaskPermissionRow &row);

    // The stored level when it is exactly a level text that the row allows;
    // otherwise (nothing stored, another type, junk, another letter case, a
    // level the row does not offer) the row's default. A bad entry is left
    // in the store until a write or a reset replaces it.
    TaskPermissionLevel level(const TaskPermissionRow &row) const;
    // The level of a tool's row, or none when no row governs the tool (the
    // caller decides what that means).
    std::optional<TaskPermissionLevel> levelOfTool(const QString &toolName) const;
    // Stores the level only when the row offers it; otherwise writes nothing.
    void set(TaskPermissionLevel level, const TaskPermissionRow &row) const;
    // Each row to the first of always, ask, never that it offers.
    void setAllToAlways(const QList<TaskPermissionRow> &rows) const;
    // Removes each row's entry, so each follows its default again.
    void resetAll(const QList<TaskPermissionRow> &rows) const;

    // The table's rows that govern at least one of `toolNames`, in table
    // order, each once.
    static QList<TaskPermissionRow> rowsForTools(const QSet<QString> &toolNames);

private:
    UserDefaults &store() const;
};

// The levels of a fixed set of rows as Settings shows them, grouped by
// source. After every write it reloads from the store, so it always shows
// what the store holds. Interface thread only.
class TaskPermissionsModel : public QObject
{
    Q_OBJECT
    // Row id -> raw level text, one entry per shown row.
    Q_PROPERTY(QVariantMap levels READ levelsForView NOTIFY levelsChanged)

public:
    struct Group
    {
        QString source;
        QList<TaskPermissionRow> rows;
        bool operator==(const Group &) const = default;
    };

    // `store` null: the standard settings store.
    explicit TaskPermissionsModel(const QList<TaskPermissionRow> &rows, UserDefaults *store = nullptr,
                                  QObject *parent = nullptr);

    // Sources in order of first appearance, each with its rows in the given order.
    static QList<Group> group(const QList<TaskPermissionRow> &rows);

    const QList<Group> &groups() const { return m_groups; }
    QList<TaskPermissionRow> allRows() const;
    const QMap<QString, TaskPermissionLevel> &levels() const { return m_levels; }
    // The shown level of a row: its entry in `levels`, else its default.
    TaskPermissionLevel levelOf(const TaskPermissionRow &row) const;
    TaskPermissions permissions() const { return TaskPermissions{m_store}; }

    // Recomputes `levels` from the store; levelsChanged only when the map differs.
    void reload();
    // The person picked `level` for `row`: stored when the row offers it, then reloaded.
    void choose(const TaskPermissionRow &row, TaskPermissionLevel level);
    void setAllToAlways();
    void resetAll();

signals:
    void levelsChanged();

private:
    QVariantMap levelsForView() const;

    QList<Group> m_groups;
    QMap<QString, TaskPermissionLevel> m_levels;
    UserDefaults *m_store = nullptr;
};
