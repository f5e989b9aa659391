#pragma once
// The approval levels in the errand pane of Settings (class
// TaskPermissionsSections): an explanation, one group per source with a
// permission row (TaskPermissionRowView) per row of the table, "Set all to
// Always" behind a confirmation, and "Reset to defaults". Every text and
// decision is here and in the rows; the QML file ApprovalLevelsSections.qml
// only lays them out and forwards the person's picks. Interface thread only.
#include "oru/Errands/Contract/TaskPermissions.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class TaskPermissionRowView;

class TaskPermissionsSections : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The errand pane of Settings makes the sections with the rows it shows")
    Q_PROPERTY(bool titled READ titled CONSTANT)
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(QString explanation READ explanation CONSTANT)
    // [{source, rows: [TaskPermissionRowModel]}]; each row follows its own level.
    Q_PROPERTY(QVariantList groups READ groups CONSTANT)
    Q_PROPERTY(QString setAllTitle READ setAllTitle CONSTANT)
    Q_PROPERTY(QString resetTitle READ resetTitle CONSTANT)
    Q_PROPERTY(bool confirmingSetAll READ confirmingSetAll NOTIFY confirmingSetAllChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle CONSTANT)
    Q_PROPERTY(QString alertMessage READ alertMessage CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    // The least height of the two buttons, for a comfortable target.
    Q_PROPERTY(int buttonMinimumHeight READ buttonMinimumHeight CONSTANT)

public:
    // `model` is the levels of the rows shown; the sections take it over.
    // `screenControlCanWork`: whether the screen tools can work on this
    // computer at all, switched on or not (the alert then names the screen).
    TaskPermissionsSections(TaskPermissionsModel *model, bool titled, bool screenControlCanWork,
                            QObject *parent = nullptr);

    // The sections of the errand pane: the rows of the tools this desktop
    // program offers (the screen tools counted whenever screen control can
    // work here), over `store` (null: the standard settings), titled.
    static TaskPermissionsSections *forThisDesktop(bool screenControlCanWork, UserDefaults *store = nullptr,
                                                   QObject *parent = nullptr);
    // The tool names the errand pane shows rows for.
    static QSet<QString> shownToolNames(bool screenControlCanWork);

    static QString alertMessageFor(bool screenControlCanWork);

    TaskPermissionsModel *model() const { return m_model; }
    bool titled() const { return m_titled; }
    QString header() const;
    QString explanation() const;
    QVariantList groups() const { return m_groups; }
    const QList<TaskPermissionRowView *> &rows() const { return m_rows; }
    QString setAllTitle() const;
    QString resetTitle() const;
    bool confirmingSetAll() const { return m_confirmingSetAll; }
    QString alertTitle() const;
    QString alertMessage() const { return alertMessageFor(m_screenControlCanWork); }
    QString cancelTitle() const;
    int buttonMinimumHeight() const { return 44; }

    // The person picked a segment: `level` is its raw text. Unknown rows and
    // texts are ignored.
    Q_INVOKABLE void choose(const QString &rowId, const QString &level);
    // "Set all to Always" in the sections only asks; the alert's own button confirms.
    Q_INVOKABLE void askToSetAll();
    Q_INVOKABLE void confirmSetAll();
    Q_INVOKABLE void cancelSetAll();
    // No confirmation: every shown row follows its default again.
    Q_INVOKABLE void resetAll();

signals:
    void confirmingSetAllChanged();

private:
    void makeRows();
    void setConfirming(bool confirming);

    TaskPermissionsModel *m_model = nullptr;
    bool m_titled = true;
    bool m_screenControlCanWork = false;
    bool m_confirmingSetAll = false;
    QList<TaskPermissionRowView *> m_rows;
    QVariantList m_groups;
};
