/*
 * Passes the host's current stop action to the slot, keyed by window, at construction and on every
 * change signal.
 */
#include "oru/App/ChatStopTask.h"

#include "oru/App/ChatWindowHost.h"
#include "oru/App/FocusedStopTask.h"

#include <QWindow>

ChatStopTask::ChatStopTask(FocusedStopTask &slot, ChatWindowHost &host, QWindow &window)
    : QObject(&window)
    , m_slot(slot)
    , m_host(host)
    , m_window(window)
{
    connect(&host, &ChatWindowHost::stopTaskChanged, this, &ChatStopTask::publish);
    // An action already due at construction sends no signal.
    publish();
}

void ChatStopTask::publish()
{
    m_slot.publish(&m_window, m_host.stopTask());
}
