#include "oru/Interface/Settings/ErrandSettingsPane.h"

#include "oru/Interface/Settings/ApprovalLevelsSections.h"
#include "oru/Screen/ScreenSettings.h"

TasksSettingsModel::TasksSettingsModel(const ScreenSettingsHost &screen, Openers openers, UserDefaults *defaults,
                                       QObject *parent)
    : QObject(parent)
    , m_openers(std::move(openers))
    , m_permissions(TaskPermissionsSections::forThisDesktop(screen.possible, defaults, this))
    , m_screenRow(new ScreenSettingsRowModel(screen, defaults, this))
{
}

void TasksSettingsModel::learnAboutErrands()
{
    if (m_openers.learnAboutErrands)
        m_openers.learnAboutErrands();
}

void TasksSettingsModel::openSchedules()
{
    if (m_openers.schedules)
        m_openers.schedules();
}
