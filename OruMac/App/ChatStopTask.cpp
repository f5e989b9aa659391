#include "OruMac/App/ChatStopTask.h"

#include "OruMac/App/ChatWindowHost.h"
#include "OruMac/App/FocusedStopTask.h"
#include "OruMac/Interface/ChatWindow/MacChatView.h"

#include <QWindow>

ChatStopTask::ChatStopTask(FocusedStopTask &slot, ChatWindowHost &host, QWindow &window)
    : QObject(&window)
    , m_slot(slot)
    , m_host(host)
    , m_window(window)
{
    connect(&host, &ChatWindowHost::chatViewChanged, this, &ChatStopTask::followView);
    followView();
}

void ChatStopTask::followView()
{
    disconnect(m_viewConnection);
    m_view = m_host.chatView();
    if (m_view)
        m_viewConnection = connect(m_view, &MacChatView::errandStateChanged, this, &ChatStopTask::publish);
    publish();
}

void ChatStopTask::publish()
{
    if (!m_view || !m_view->canStopErrand()) {
        m_slot.publish(&m_window, {});
        return;
    }
    // The view may be replaced before the command runs: the action stops
    // only the errand of the view it was published for, and only while it
    // still can be stopped.
    m_slot.publish(&m_window, [view = m_view] {
        if (view)
            view->stopErrand();
    });
}
