#pragma once
// What the chat window uses of a conversation's errands: the latest errand of
// the conversation and its runner, whether its route is busy, the composer's
// refusal while it works, stopping it and taking its unsent follow-up.
//
// Replaceable: the errand runtime installs its registry behind this interface
// (ChatErrands::install); tests install fakes. With nothing installed no
// conversation has an errand: nothing is busy, nothing is refused, stopping
// does nothing and there is no strip, turn view or progress. Main thread.
#include "oru/Client/OruTask.h"
#include "oru/Platform/ServiceSlot.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

// Told by the installed registry whenever an errand record is added, changed
// or removed, so open chat views read the errand values again. Main thread.
class ChatErrandsNotice : public QObject
{
    Q_OBJECT
public:
    static ChatErrandsNotice &shared();
    void announce() { emit changed(); }
signals:
    void changed();
};

class ChatErrands
{
public:
    virtual ~ChatErrands() = default;

    // The most recently created errand of the conversation, as its runner
    // holds it now (the runner's observable record when there is a runner).
    virtual std::optional<OruTask> latestTask(const QUuid &conversationId) const
    {
        Q_UNUSED(conversationId);
        return std::nullopt;
    }
    // The route of the conversation's latest errand is busy (running,
    // approving or paused and cannot take a new message).
    virtual bool errandRouteIsActive(const QUuid &conversationId) const
    {
        Q_UNUSED(conversationId);
        return false;
    }
    // The refusal sentence for a question the composer is about to send, or none.
    virtual std::optional<QString> composerErrandRefusal(const QUuid &conversationId, const QString &text) const
    {
        Q_UNUSED(conversationId);
        Q_UNUSED(text);
        return std::nullopt;
    }
    // Stops the runner of the conversation's latest errand (see the runtime).
    virtual void stopLatestErrand(const QUuid &conversationId) { Q_UNUSED(conversationId); }
    // Takes and clears the latest errand's unsent follow-up text.
    virtual std::optional<QString> takeUnsentFollowUp(const QUuid &conversationId)
    {
        Q_UNUSED(conversationId);
        return std::nullopt;
    }

    // Derived: the errand exists and its route is busy or it waits for the person.
    bool errandAwaitsPerson(const QUuid &conversationId) const
    {
        const auto task = latestTask(conversationId);
        return task && (errandRouteIsActive(conversationId) || task->status == TaskStatus::waiting);
    }

    // The errand's progress as the transcript follows it: its steps, one more
    // when it has a result and one more while it waits for the person.
    static int progressOf(const OruTask &task)
    {
        return int(task.steps.size()) + (task.result ? 1 : 0) + (task.status == TaskStatus::waiting ? 1 : 0);
    }
    // The strip under the transcript shows for an errand that is neither
    // finished nor paused.
    static bool stripShows(const std::optional<OruTask> &task)
    {
        return task && !isFinished(task->status) && task->status != TaskStatus::paused;
    }

    static std::shared_ptr<ChatErrands> shared() { return InterfaceSlot<ChatErrands>::get(); }
    // Replaces the registry (nullptr restores "no errands") and tells the open views.
    static void install(std::shared_ptr<ChatErrands> errands)
    {
        InterfaceSlot<ChatErrands>::install(std::move(errands));
        ChatErrandsNotice::shared().announce();
    }
};
