#pragma once
// The in-process notice "oru-open-conversation": someone (the errand line of
// the status menu, a schedule notice, a note's link) asks the main window to
// show one conversation. Posters call post(); the window side connects to
// openConversation. An errand that belongs to no conversation (a screen
// control notice, a scheduled run) is opened in its own pane through
// postErrand() and openErrand. One hub per process, living on the interface
// thread.
#include <QObject>
#include <QUuid>

class OpenConversationHub : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kName = "oru-open-conversation";

    static OpenConversationHub &shared();
    // Posts the notice with the conversation's identifier. A null identifier
    // names no conversation and is dropped (logged), never delivered.
    static void post(const QUuid &conversationId);
    // Posts the request to show one errand's pane; a null identifier is
    // dropped (logged) the same way.
    static void postErrand(const QUuid &errandId);

signals:
    void openConversation(QUuid conversationId);
    void openErrand(QUuid errandId);
};
