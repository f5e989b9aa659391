#pragma once
// The schedules list: one row per stored schedule (its label, when it runs,
// how its last run went) with its on/off switch, and the editor it opens for
// a row or for a new schedule. Adding stops at twenty. A switch change that
// cannot be stored (a wash running, the schedule gone, the file not
// written) puts the switch back by itself. Rows past the first twenty stay
// listed and show that they do not run. Interface thread.
#include "oru/Interface/Schedules/ScheduleEditorModel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class SchedulesListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the schedules window")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(QString addText READ addText CONSTANT)
    Q_PROPERTY(QString openHint READ openHint CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY countChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY countChanged)
    // The open editor, or null.
    Q_PROPERTY(ScheduleEditorModel *editor READ editor NOTIFY editorChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        LabelRole,
        WhenRole,
        LastRunRole, // empty when it never ran
        EnabledRole,
        RunsRole,     // false past the first twenty
        RefusalsRole, // how often the switch was put back
        NoteRole,     // why a row past the first twenty does not run; empty otherwise
    };

    // `runs` is not owned and must outlive the model. `now` is the clock of
    // the last-run line; empty: the runs' clock.
    SchedulesListModel(ScheduledRunsService *runs, QLocale locale = QLocale(), std::function<QDateTime()> now = {},
                       QObject *parent = nullptr);
    ~SchedulesListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString title() const { return QStringLiteral("Schedules"); }
    QString emptyText() const;
    QString addText() const { return QStringLiteral("Add a schedule"); }
    QString openHint() const { return QStringLiteral("Opens the schedule"); }
    static QString beyondLimitText()
    {
        return QStringLiteral("Not running: only the first 20 schedules run. Delete one to run this one.");
    }
    bool isEmpty() const { return rowCount() == 0; }
    bool canAdd() const;
    ScheduleEditorModel *editor() const { return m_editor.get(); }

    // The status word of a last run, and the whole last-run line.
    static QString statusWord(const std::optional<Schedule::Run::Outcome> &outcome);
    QString lastRunText(const Schedule &schedule) const;

    // Opens the editor on a new schedule (08:00, daily, on); nothing is
    // stored until it saves.
    Q_INVOKABLE void add();
    Q_INVOKABLE void edit(int row);
    // Opens the editor on a schedule made elsewhere (the history's draft).
    void open(const ScheduleEditing &editing);
    Q_INVOKABLE void closeEditor();
    // False when the change was refused (the switch goes back).
    Q_INVOKABLE bool setEnabled(int row, bool on);

signals:
    void countChanged();
    void editorChanged();

private:
    void reload();

    QPointer<ScheduledRunsService> m_runs;
    QLocale m_locale;
    std::function<QDateTime()> m_now;
    QList<Schedule> m_rows;
    QHash<QUuid, int> m_refusals;
    void replaceEditor(ScheduleEditorModel *editor);

    std::unique_ptr<ScheduleEditorModel, void (*)(ScheduleEditorModel *)> m_editor{nullptr, nullptr};
};
