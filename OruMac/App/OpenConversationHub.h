#pragma once
// The in-process request to show one conversation in the main window: the
// status menu, schedule notices and a note's conversation link post it with
// the conversation's id; the main window's root view opens that conversation.
#include <QObject>
#include <QUuid>

class OpenConversationHub : public QObject
{
    Q_OBJECT
public:
    // The name the request is known by between screens.
    static constexpr const char *kNotificationName = "oru-open-conversation";

    static OpenConversationHub &shared();

signals:
    // Posting is emitting: every main window listening shows the conversation.
    void openConversation(QUuid id);
};
