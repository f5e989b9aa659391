#pragma once
// What the chat uses of the chat index, recall and history: the shared index
// (its `inert` state and recall epoch), the indexing of a finished answer, a
// conversation's new title, the forgetting of conversations and messages, and
// the check of a memory plan's recall against the index.
//
// Replaceable: the chat index installs its own object behind this interface
// (ChatIndex::install); tests install fakes. With nothing installed the index
// is inert in what it does: every operation returns at once and changes
// nothing, and no recall can be confirmed against it (recall epoch 0). Its
// `inert` state reads false all the same unless a link-background launch
// made it so (beginInert), because that state means such a launch that has not
// been promoted, and while it is true the launch clean-up of expired
// conversations would not run at all.
//
// Operations return at once and never fail; the index's own work runs on its
// own queue. Called on the main thread, except what the memory planner reads
// (state, databasePath, makeRecall and the made pick), which any thread may
// call.
//
// Recall with nothing installed: the index reads as untrusted, so no earlier
// conversation is ever recalled and no plan carries a recall epoch.
#include "oru/Platform/ServiceSlot.h"
#include "oru/Chat/ChatMemoryTurns.h"

#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class Message;
class ChatIndex;

// The index's state as the memory planner reads it: one copy taken under the
// index's state lock. `epoch` moves on whenever the index is rebuilt,
// `recallEpoch` whenever conversations or messages are forgotten.
struct ChatIndexState
{
    qint64 epoch = 0;
    qint64 recallEpoch = 0;
    bool failed = false;
    bool untrusted = false;
    bool inert = false;
    bool awaitingBind = false;
    qint64 pending = 0; // rows queued and not yet written

    bool operator==(const ChatIndexState &) const = default;
};

namespace RecallPlan {

// One earlier conversation picked for a question: what the request tells the
// model of it and what the answer's record keeps of it.
struct Picked
{
    RecallItem item;
    RecalledConversation conversation;

    bool operator==(const Picked &) const = default;
};

// The index's matches for one question (its query words and phrases, the
// index rows and the titles they hit), made without the state lock. The
// index that made it turns it into picks.
class Made
{
public:
    virtual ~Made() = default;
    // The picks in recall order; may be empty.
    virtual QList<Picked> pick(const QString &question, const std::optional<QUuid> &conversation,
                               const QTimeZone &zone) const = 0;
};

} // namespace RecallPlan

class ChatIndex
{
public:
    virtual ~ChatIndex() = default;

    // The `inert` state (read under the index's state lock): true in a
    // link-background launch until the index is promoted.
    virtual bool isInert() const
    {
        std::lock_guard lock(m_stateMutex);
        return m_inert;
    }

    // A link-background launch makes the index inert before any window can
    // exist; the launch work parked until a person asks for a window waits in
    // the promoter.
    void beginInert()
    {
        std::lock_guard lock(m_stateMutex);
        m_inert = true;
    }
    // The callback promote() runs; replaces any set before.
    void setPromoter(std::function<void()> promoter)
    {
        std::lock_guard lock(m_stateMutex);
        m_promoter = std::move(promoter);
    }
    // Leaves the inert state and then runs the promoter. Does nothing when the
    // index is not inert, so parked work runs at most once. Main thread.
    void promote()
    {
        {
            std::lock_guard lock(m_stateMutex);
            if (!m_inert)
                return;
        }
        // The index readies itself while still inert, so no read slips in
        // between leaving the inert state and waiting for the bind.
        promoting();
        std::function<void()> promoter;
        {
            std::lock_guard lock(m_stateMutex);
            if (!m_inert)
                return;
            m_inert = false;
            promoter = m_promoter;
        }
        if (promoter)
            promoter();
    }
    // The recall epoch (read under the state lock); moves on whenever
    // conversations are forgotten.
    virtual qint64 recallEpoch() const { return 0; }

    // A copy of the state, taken under the state lock. Without an index
    // there is nothing to trust: the copy reads untrusted.
    virtual ChatIndexState state() const
    {
        ChatIndexState copy;
        copy.untrusted = true;
        copy.inert = isInert();
        copy.recallEpoch = recallEpoch();
        return copy;
    }
    // The index's database file; none while it has no file (in memory).
    virtual std::optional<QString> databasePath() const { return std::nullopt; }
    // RecallPlan.make: the matches for `question`, leaving out the conversation
    // `exclude`; none when the index cannot recall. Runs without the state lock.
    virtual std::shared_ptr<const RecallPlan::Made> makeRecall(const QString &question,
                                                               const std::optional<QUuid> &exclude) const
    {
        Q_UNUSED(question);
        Q_UNUSED(exclude);
        return nullptr;
    }

    // ChatIndex.isTrusted: whether recall may use the index whose state this
    // is. A failed, untrusted, inert or unbound index, or one with rows still
    // queued, is not; nor is one whose database file was left marked dirty
    // (a write was under way when the app stopped).
    static bool isTrusted(const ChatIndexState &state, const ChatIndex &index)
    {
        if (state.failed || state.untrusted || state.inert || state.awaitingBind || state.pending != 0)
            return false;
        if (const auto path = index.databasePath())
            return !QFileInfo::exists(*path + QStringLiteral(".dirty"));
        return true;
    }

    // ChatIndex.indexFinishedMessage: queues the rows of the finished turn
    // (the answer's question partner, then the answer) for insertion.
    virtual void indexFinishedMessage(const Message &answer) { Q_UNUSED(answer); }
    // ChatIndex.retitle: queues a title change of the conversation (nothing while inert).
    virtual void retitle(const QUuid &conversationId, const QString &title)
    {
        Q_UNUSED(conversationId);
        Q_UNUSED(title);
    }
    // ChatIndex.forgetConversations: remembers them as forgotten, moves the
    // recall epoch on, writes the tombstones and deletes their rows.
    virtual void forgetConversations(const QSet<QUuid> &conversationIds) { Q_UNUSED(conversationIds); }
    // ChatIndex.forgetMessages: deletes the rows of these messages.
    virtual void forgetMessages(const QSet<QUuid> &messageIds) { Q_UNUSED(messageIds); }
    // Empties the index after the wash of local data emptied the
    // conversation store (main thread; not while inert).
    virtual void wash() {}

    // ChatIndex.shared.
    static std::shared_ptr<ChatIndex> shared() { return InterfaceSlot<ChatIndex>::get(); }
    // Replaces the shared index; nullptr restores the inert one.
    static void install(std::shared_ptr<ChatIndex> index) { InterfaceSlot<ChatIndex>::install(std::move(index)); }

protected:
    // Runs once when an inert index is about to be promoted, before the
    // promoter; the installed index loads what an earlier run left on disk
    // and waits for its bind.
    virtual void promoting() {}

private:
    mutable std::mutex m_stateMutex;
    bool m_inert = false;
    std::function<void()> m_promoter;
};

namespace RecallPlan {

// The index's matches for a question; none when the index cannot recall.
inline std::shared_ptr<const Made> make(const QString &question, const std::optional<QUuid> &exclude,
                                        const ChatIndex &index)
{
    return index.makeRecall(question, exclude);
}
// The earlier conversations a made pick gives, in recall order; empty without one.
inline QList<Picked> pick(const QString &question, const std::shared_ptr<const Made> &made,
                          const std::optional<QUuid> &conversation, const QTimeZone &zone)
{
    return made ? made->pick(question, conversation, zone) : QList<Picked>();
}

// The plan's payload with its recalled conversations (and the recurring hint
// that rests on them) kept only while the index's recall epoch still equals
// the plan's recallEpoch (a plan without an epoch never matches); nothing
// when the plan has no payload. Reads the index
// state only; never fails.
inline std::optional<MemoryPayload> confirmedAgainstIndex(const MemoryTurn::Plan &plan, const ChatIndex &index)
{
    if (!plan.payload)
        return std::nullopt;
    MemoryPayload payload = *plan.payload;
    // The recurring-topic hint rests on the recalled conversations, so it
    // goes with them.
    if (payload.recall && !(plan.recallEpoch && *plan.recallEpoch == index.recallEpoch())) {
        payload.recall.reset();
        payload.recurring.reset();
    }
    return payload;
}

} // namespace RecallPlan
