/*
 * Opens the schedules window and passes the draft to the model in its "schedules" property; false
 * means the scenes, the window or that model was absent.
 */
#include "oru/App/SchedulesWindowEditor.h"

#include "oru/App/AppScenes.h"
#include "oru/Interface/Schedules/SchedulesListModel.h"

#include <QQuickWindow>

bool SchedulesWindowEditor::open(const ScheduleEditing &editing)
{
    if (!m_scenes)
        return false;
    QQuickWindow *window = m_scenes->open(QString::fromLatin1(SceneId::schedules));
    auto *list = window ? window->property("schedules").value<SchedulesListModel *>() : nullptr;
    if (!list)
        return false;
    list->open(editing);
    return true;
}
