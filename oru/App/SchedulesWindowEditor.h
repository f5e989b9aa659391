#pragma once
// The history's way into the schedule editor: the schedules window opens (or
// comes forward) with the editor on the drafted schedule, stored only when
// the person saves it there. Interface thread.
#include "oru/Interface/ChatWindow/History/HistoryScheduleEditor.h"

#include <QPointer>

class AppScenes;

class SchedulesWindowEditor final : public HistoryScheduleEditor
{
public:
    explicit SchedulesWindowEditor(AppScenes *scenes) : m_scenes(scenes) {}
    bool open(const ScheduleEditing &editing) override;

private:
    QPointer<AppScenes> m_scenes;
};
