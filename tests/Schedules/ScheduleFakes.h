#pragma once
// In-memory conversations for the scheduled runs' tests: each conversation
// keeps its messages (newest first), the sessions held and the errand a
// test makes its chat turn into.
#include "oru/Schedules/ScheduleConversations.h"

#include <QHash>
#include <QSet>

#include <functional>

namespace ScheduleTest {

class FakeConversations final : public ScheduleConversations
{
public:
    struct Conversation
    {
        QString title;
        QString ask;
        QList<ScheduleMessageFacts> messages; // newest first
    };

    // What a send does to the conversation; by default the answer streams.
    std::function<Sent(const QUuid &, Conversation &)> onSend = [](const QUuid &, Conversation &c) {
        c.messages.prepend({QUuid::createUuid(), QStringLiteral("user"), QStringLiteral("done")});
        c.messages.prepend({QUuid::createUuid(), QStringLiteral("assistant"), QStringLiteral("streaming"), false, true});
        return Sent::streaming;
    };

    void insert(const QUuid &id, const QString &title) override { conversations[id].title = title; order.append(id); }
    Sent send(const QUuid &id, const QString &ask) override
    {
        heldIds.insert(id);
        Conversation &c = conversations[id];
        c.ask = ask;
        return onSend(id, c);
    }
    QList<ScheduleMessageFacts> recentMessages(const QUuid &id) override
    {
        return conversations.contains(id) ? conversations.value(id).messages.mid(0, 8) : QList<ScheduleMessageFacts>{};
    }
    bool isLiveAnswer(const QUuid &messageId) override { return liveAnswers.contains(messageId); }
    bool resume(const QUuid &id) override
    {
        if (!conversations.contains(id))
            return false;
        heldIds.insert(id);
        ++resumes;
        return true;
    }
    bool holds(const QUuid &id) const override { return heldIds.contains(id); }
    QList<QUuid> held() const override { return heldIds.values(); }
    void release(const QUuid &id) override { heldIds.remove(id); }
    std::optional<TaskStatus> latestErrandStatus(const QUuid &id) override
    {
        const auto found = errands.constFind(id);
        return found == errands.cend() ? std::nullopt : std::optional<TaskStatus>(*found);
    }
    void refreshScheduledRunFlags() override { ++flagRefreshes; }

    // The newest answer of the conversation now reads `status`.
    void settleAnswer(const QUuid &id, const QString &status)
    {
        for (ScheduleMessageFacts &m : conversations[id].messages)
            if (m.role == QLatin1String("assistant")) {
                m.statusRaw = status;
                return;
            }
    }

    QHash<QUuid, Conversation> conversations;
    QList<QUuid> order; // in the order they were made
    QSet<QUuid> heldIds;
    QSet<QUuid> liveAnswers;
    QHash<QUuid, TaskStatus> errands;
    int resumes = 0;
    int flagRefreshes = 0;
};

} // namespace ScheduleTest
