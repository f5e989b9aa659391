/*
 * Builds the parts of the Errands pane as children of one model and keeps track of whether its
 * schedules sheet is open. Opening and closing both go through `showSchedules`, so the editor is
 * closed either way.
 */
#include "oru/Interface/Settings/ErrandSettingsPane.h"

#include "oru/Interface/Settings/ApprovalLevelsSections.h"
#include "oru/Screen/ScreenSettings.h"

TasksSettingsModel::TasksSettingsModel(const ScreenSettingsHost &screen, Openers openers, ScheduledRunsService *runs,
                                       UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_openers(std::move(openers))
    , m_permissions(TaskPermissionsSections::forThisDesktop(screen.possible, defaults, this))
    , m_screenRow(new ScreenSettingsRowModel(screen, defaults, this))
    , m_schedules(new SchedulesListModel(runs, QLocale(), {}, this))
{
}

void TasksSettingsModel::learnAboutErrands()
{
    if (m_openers.learnAboutErrands)
        m_openers.learnAboutErrands();
}

void TasksSettingsModel::openSchedules()
{
    showSchedules(true);
}

void TasksSettingsModel::closeSchedules()
{
    showSchedules(false);
}

void TasksSettingsModel::showSchedules(bool on)
{
    // The list never opens, nor stays behind, on a schedule being edited.
    m_schedules->closeEditor();
    // Checked after the editor is closed, so a repeated open or close still cancels an edit. It
    // only spares QML a signal when the flag stays the same.
    if (m_showingSchedules == on)
        return;
    m_showingSchedules = on;
    emit showingSchedulesChanged();
}
