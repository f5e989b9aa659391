#pragma once
// The conversations scheduled runs start and follow, as the runs see them:
// a new conversation, the ask sent in it, its newest messages, the chat
// sessions held while an answer is on its way, and the errand a chat turn
// became. The live one works over the chat store and the errand runners;
// tests use an in-memory one. Interface thread only.
#include "oru/Client/OruTask.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// What the runs read of one message.
struct ScheduleMessageFacts
{
    QUuid id;
    QString role;      // "user" or "assistant"
    QString statusRaw; // "done", "streaming", "error", "queued" (anything else reads as done)
    bool gone = false; // deleted, or no longer in a store
    bool hasClientTurnId = false;
    bool agentTurn = false;
    bool hasAgentRequest = false;

    bool operator==(const ScheduleMessageFacts &) const = default;
};

class ScheduleConversations
{
public:
    virtual ~ScheduleConversations() = default;

    enum class Sent {
        streaming, // an answer is on its way
        answered,  // an answer exists already (the session stays held)
        nothing,   // no answer was even made (refused, or queued while offline)
    };

    // Puts a new conversation with this id and title in the store and saves
    // (a failing save is not the run's concern).
    virtual void insert(const QUuid &conversationId, const QString &title) = 0;
    // Holds a chat session for the conversation and sends the ask in it as
    // a plain typed question.
    virtual Sent send(const QUuid &conversationId, const QString &ask) = 0;
    // The conversation's messages, newest first, at most eight; empty when
    // it is gone or cannot be read.
    virtual QList<ScheduleMessageFacts> recentMessages(const QUuid &conversationId) = 0;
    // A live chat session is streaming this answer.
    virtual bool isLiveAnswer(const QUuid &messageId) = 0;
    // Holds a new session for a stored conversation, which takes up its
    // unfinished answer; false when the conversation is not there.
    virtual bool resume(const QUuid &conversationId) = 0;
    virtual bool holds(const QUuid &conversationId) const = 0;
    virtual QList<QUuid> held() const = 0;
    // Lets the held session go (nothing when none is held).
    virtual void release(const QUuid &conversationId) = 0;
    // The status of the errand the conversation's chat turn became last.
    virtual std::optional<TaskStatus> latestErrandStatus(const QUuid &conversationId) = 0;
    // Stored errands with no scheduled-run flag yet get it, while the
    // schedules still know their conversations.
    virtual void refreshScheduledRunFlags() = 0;
};
