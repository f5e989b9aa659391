#pragma once
// The schedule editor: its own copy of one schedule (label, ask, time,
// repeat, days), changed only there until the person saves, runs it now or
// deletes it, each through the scheduled runs. A sentence the runs return
// shows under the actions and the editor stays open; Cancel drops the copy.
// The editor never switches a schedule on or off. Interface thread.
#include "oru/History/Schedule.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class ScheduledRunsService;

class ScheduleEditorModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the schedules list or the history")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool isNew READ isNew CONSTANT)
    // The fixed texts of the form.
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(QString saveText READ saveText CONSTANT)
    Q_PROPERTY(QString labelHeader READ labelHeader CONSTANT)
    Q_PROPERTY(QString labelPlaceholder READ labelPlaceholder CONSTANT)
    Q_PROPERTY(QString askHeader READ askHeader CONSTANT)
    Q_PROPERTY(QString timeText READ timeText CONSTANT)
    Q_PROPERTY(QString repeatText READ repeatText CONSTANT)
    Q_PROPERTY(QString runNowText READ runNowText CONSTANT)
    Q_PROPERTY(QString deleteText READ deleteText CONSTANT)
    Q_PROPERTY(QString deleteTitle READ deleteTitle CONSTANT)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY scheduleChanged)
    Q_PROPERTY(QString ask READ ask WRITE setAsk NOTIFY scheduleChanged)
    Q_PROPERTY(int hour READ hour NOTIFY scheduleChanged)
    Q_PROPERTY(int minute READ minute NOTIFY scheduleChanged)
    // The four repeats in order: "Once", "Daily", "Weekdays", "Days".
    Q_PROPERTY(QStringList repeatNames READ repeatNames CONSTANT)
    Q_PROPERTY(int repeatIndex READ repeatIndex WRITE setRepeatIndex NOTIFY scheduleChanged)
    Q_PROPERTY(bool showsDays READ showsDays NOTIFY scheduleChanged)
    // Monday to Sunday: {name (the locale's full weekday name), on}.
    Q_PROPERTY(QVariantList days READ days NOTIFY scheduleChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY confirmingDeleteChanged)

public:
    // `runs` is not owned; with it gone every action is refused.
    ScheduleEditorModel(ScheduledRunsService *runs, const ScheduleEditing &editing, QLocale locale = QLocale(),
                        QObject *parent = nullptr);

    QString title() const;
    bool isNew() const { return m_isNew; }
    QString cancelText() const { return QStringLiteral("Cancel"); }
    QString saveText() const { return QStringLiteral("Save"); }
    QString labelHeader() const { return QStringLiteral("Label"); }
    QString labelPlaceholder() const { return QStringLiteral("Morning news"); }
    QString askHeader() const { return QStringLiteral("Ask"); }
    QString timeText() const { return QStringLiteral("Time"); }
    QString repeatText() const { return QStringLiteral("Repeat"); }
    QString runNowText() const { return QStringLiteral("Run now"); }
    QString deleteText() const { return QStringLiteral("Delete schedule"); }
    QString deleteTitle() const { return QStringLiteral("Delete schedule?"); }
    QString deleteMessage() const { return QStringLiteral("This deletes the schedule. Its past conversations stay in History."); }
    const Schedule &schedule() const { return m_schedule; }

    QString label() const { return m_schedule.label; }
    // Keeps the first sixty characters of what was typed or pasted.
    void setLabel(const QString &label);
    QString ask() const { return m_schedule.ask; }
    void setAsk(const QString &ask);
    int hour() const { return m_schedule.hour; }
    int minute() const { return m_schedule.minute; }
    // A component out of range keeps its old value.
    Q_INVOKABLE void setTime(int hour, int minute);
    QStringList repeatNames() const;
    int repeatIndex() const { return int(m_schedule.repeat); }
    // The chosen days stay in the copy whatever the repeat.
    void setRepeatIndex(int index);
    bool showsDays() const { return m_schedule.repeat == Schedule::Repeat::days; }
    QVariantList days() const;
    // `index` 0 = Monday … 6 = Sunday. On: the day moves to the end of the
    // list, once; off: every mention goes.
    Q_INVOKABLE void setDay(int index, bool on);

    QString problem() const { return m_problem; }
    bool confirmingDelete() const { return m_confirmingDelete; }

    // Each returns true when the editor closes.
    Q_INVOKABLE bool save();
    Q_INVOKABLE bool runNow();
    Q_INVOKABLE void askToDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE bool confirmDelete();
    Q_INVOKABLE void cancel();

signals:
    void scheduleChanged();
    void problemChanged();
    void confirmingDeleteChanged();
    // The editor is done (saved, run, deleted or cancelled).
    void closed();

private:
    void setProblem(const std::optional<QString> &problem);
    void close();

    QPointer<ScheduledRunsService> m_runs;
    Schedule m_schedule;
    bool m_isNew = true;
    QLocale m_locale;
    QString m_problem;
    bool m_confirmingDelete = false;
};
