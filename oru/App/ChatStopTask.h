#pragma once
// Keeps a main window's stop-errand action published while what the window
// shows has an errand that can be stopped, and withdrawn otherwise. The host
// says which: the errand pane's action while the pane shows (none once its
// errand is finished), else the chat's for its conversation's errand. So
// the chat's action is withdrawn while the pane shows and comes back with
// the chat.
#include <QObject>

class ChatWindowHost;
class FocusedStopTask;
class QWindow;

class ChatStopTask : public QObject
{
    Q_OBJECT
public:
    // Lives as long as `window` (its parent); `slot` and `host` outlive it.
    ChatStopTask(FocusedStopTask &slot, ChatWindowHost &host, QWindow &window);

private:
    void publish();

    FocusedStopTask &m_slot;
    ChatWindowHost &m_host;
    QWindow &m_window;
};
