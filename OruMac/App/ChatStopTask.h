#pragma once
// Keeps a main window's stop-errand action published while its chat shows an
// errand that can be stopped, and withdrawn otherwise: the chat view says
// when (canStopErrand) and does the stopping (stopErrand). Follows the chat
// view the host shows, so a newly chosen conversation is looked at afresh.
#include <QMetaObject>
#include <QObject>
#include <QPointer>

class ChatWindowHost;
class FocusedStopTask;
class MacChatView;
class QWindow;

class ChatStopTask : public QObject
{
    Q_OBJECT
public:
    // Lives as long as `window` (its parent); `slot` and `host` outlive it.
    ChatStopTask(FocusedStopTask &slot, ChatWindowHost &host, QWindow &window);

private:
    void followView();
    void publish();

    FocusedStopTask &m_slot;
    ChatWindowHost &m_host;
    QWindow &m_window;
    QPointer<MacChatView> m_view;
    QMetaObject::Connection m_viewConnection;
};
