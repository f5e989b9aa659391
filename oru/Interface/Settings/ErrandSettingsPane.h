#pragma once
// The Errands pane of the Agent tab: the way to the errand guide, to the
// schedules and to the screen-control switch, then the approval levels of the
// tools this computer offers. The screen tools' rows are listed whenever
// screen control can work here, whether or not its switch is on.
// The schedules list shows in a sheet of the Settings window; whenever the
// sheet opens or closes, no schedule is being edited.
// Interface thread.
#include "oru/Interface/Schedules/SchedulesListModel.h"
#include "oru/Interface/Settings/ApprovalLevelsSections.h"
#include "oru/Screen/ScreenSettings.h"
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ScheduledRunsService;
class UserDefaults;

class TasksSettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString footer READ footer CONSTANT)
    Q_PROPERTY(QString learnTitle READ learnTitle CONSTANT)
    Q_PROPERTY(QString schedulesLabel READ schedulesLabel CONSTANT)
    Q_PROPERTY(QString schedulesButton READ schedulesButton CONSTANT)
    Q_PROPERTY(TaskPermissionsSections *permissions READ permissions CONSTANT)
    Q_PROPERTY(ScreenSettingsRowModel *screenRow READ screenRow CONSTANT)
    Q_PROPERTY(bool showingSchedules READ showingSchedules NOTIFY showingSchedulesChanged)
    Q_PROPERTY(SchedulesListModel *schedules READ schedules CONSTANT)
    Q_PROPERTY(QString schedulesDone READ schedulesDone CONSTANT)
    Q_PROPERTY(int schedulesMinimumWidth READ schedulesMinimumWidth CONSTANT)
    Q_PROPERTY(int schedulesMinimumHeight READ schedulesMinimumHeight CONSTANT)

public:
    struct Openers
    {
        // Opens the errand guide window; the Settings window stays open.
        std::function<void()> learnAboutErrands;
    };

    // `runs` (not owned; may be null: the list is empty and nothing saves)
    // are the schedules the sheet lists. `defaults` null: the standard settings.
    TasksSettingsModel(const ScreenSettingsHost &screen, Openers openers, ScheduledRunsService *runs,
                       UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    QString footer() const { return QStringLiteral("Choose below what Oru may do without a card."); }
    QString learnTitle() const { return QStringLiteral("Learn about errands"); }
    QString schedulesLabel() const { return QStringLiteral("Schedules"); }
    QString schedulesButton() const { return QStringLiteral("Open\u2026"); }
    TaskPermissionsSections *permissions() const { return m_permissions; }
    ScreenSettingsRowModel *screenRow() const { return m_screenRow; }
    bool showingSchedules() const { return m_showingSchedules; }
    SchedulesListModel *schedules() const { return m_schedules; }
    QString schedulesDone() const { return QStringLiteral("Done"); }
    static constexpr int schedulesMinimumWidth() { return 520; }
    static constexpr int schedulesMinimumHeight() { return 480; }

    Q_INVOKABLE void learnAboutErrands();
    // "Open…": the sheet shows the list, nothing being edited.
    Q_INVOKABLE void openSchedules();
    // "Done", or the sheet closed any other way: the sheet goes, and an
    // editor still open is cancelled (nothing it held is stored).
    Q_INVOKABLE void closeSchedules();

signals:
    void showingSchedulesChanged();

private:
    void showSchedules(bool on);

    Openers m_openers;
    TaskPermissionsSections *m_permissions = nullptr;
    ScreenSettingsRowModel *m_screenRow = nullptr;
    SchedulesListModel *m_schedules = nullptr;
    bool m_showingSchedules = false;
};
