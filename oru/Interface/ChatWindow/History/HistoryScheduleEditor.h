#pragma once
// Where the history sidebar sends a schedule it drafted from a conversation:
// the schedule editor, which stores it only when the person saves it there.
//
// Replaceable: the schedules install their editor behind this interface
// (HistoryScheduleEditor::install); tests install fakes. With nothing
// installed there is no editor: open() takes nothing, and the sidebar shows a
// sheet saying that schedules are not available yet. Main thread.
#include "oru/History/Schedule.h"
#include "oru/Platform/ServiceSlot.h"

#include <memory>
#include <utility>

class HistoryScheduleEditor
{
public:
    virtual ~HistoryScheduleEditor() = default;

    // Opens the editor on the schedule; false when there is no editor.
    virtual bool open(const ScheduleEditing &editing)
    {
        Q_UNUSED(editing);
        return false;
    }

    static std::shared_ptr<HistoryScheduleEditor> shared() { return InterfaceSlot<HistoryScheduleEditor>::get(); }
    // Replaces the editor; nullptr restores "no editor".
    static void install(std::shared_ptr<HistoryScheduleEditor> editor)
    {
        InterfaceSlot<HistoryScheduleEditor>::install(std::move(editor));
    }
};
