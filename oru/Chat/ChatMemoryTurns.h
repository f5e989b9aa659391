#pragma once
// What the chat session uses of the memory turns: the memory plan of one
// request (MemoryTurn::Plan, MemoryTurn::plan), what a re-asked or resent
// question carries of an earlier answer's memory (CarriedMemory), the applying
// and settling of an answer's memory blocks (MemoryApply, MemoryWriter,
// MessageMemory) and the finishing of pending memory work at launch.
//
// Replaceable: the memory turns install their own object behind this
// interface (MemoryTurnServices::install); tests install fakes. With nothing
// installed memory never rides: every plan is MemoryTurn::Plan::empty(), a
// plan is used as it is, an answer's record is the plan's record, and there
// is no memory work to apply, settle, await or finish.
#include "oru/Platform/ServiceSlot.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatVoice.h"
#include "oru/Chat/MemoryPayload.h"
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Chat/Message.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class ChatIndex;

// What memory an earlier attempt of a re-asked or resent question used; the
// chat session passes it to the turn unchanged. It narrows what the new
// attempt is offered and completes the new answer's record.
struct CarriedMemory
{
    std::optional<QList<RodeNote>> rode; // the notes the earlier answer used; none: nothing carried
    std::optional<QString> folder;       // the earlier record's rodeFolder
    bool selected = false;
    std::optional<QStringList> read;
    std::optional<QList<RecalledConversation>> recalled;
    std::optional<MemoryTurnRecord> line; // the earlier answer's whole record

    bool operator==(const CarriedMemory &) const = default;

    // The titles of `rode`, in its order; none when nothing is carried.
    std::optional<QStringList> rodeTitles() const
    {
        if (!rode)
            return std::nullopt;
        QStringList titles;
        for (const RodeNote &note : *rode)
            titles.append(note.title);
        return titles;
    }

    // CarriedMemory.fromPreviousAnswer (main thread; no effect; never fails).
    static CarriedMemory fromPreviousAnswer(const std::optional<QString> &clientTurnId,
                                            const std::shared_ptr<Message> &earlierQuestion);
    // CarriedMemory.init: the answer's memory record, the plan's record
    // completed with what the question carries and the excerpt count. Pure.
    static std::optional<MemoryTurnRecord> init(const std::optional<MemoryTurnRecord> &planRecord,
                                                std::optional<qint64> excerpts, const CarriedMemory &carried);
};

namespace MemoryTurn {

// What one request carries of memory.
struct Plan
{
    std::optional<MemoryPayload> payload;
    std::optional<MemoryTurnRecord> record;
    std::optional<QString> notice; // shown in the answer's linkNotice
    std::optional<qint64> recallEpoch;

    bool operator==(const Plan &) const = default;

    // No payload, no record, no notice, no recall epoch: memory does not ride.
    static const Plan &empty()
    {
        static const Plan plan;
        return plan;
    }
    // MemoryTurn.Plan.attach: the plan adjusted to the question's carried memory. Pure.
    static Plan attach(const Plan &plan, const CarriedMemory &carried);
};

} // namespace MemoryTurn

class MemoryTurnServices
{
public:
    virtual ~MemoryTurnServices() = default;

    // MemoryTurn.plan (run in a user-initiated task; never fails).
    virtual QCoro::Task<MemoryTurn::Plan> plan(QString question, QUuid conversationId,
                                               std::optional<QString> memoryTitle, bool deepResearch,
                                               std::shared_ptr<ChatIndex> index, std::shared_ptr<ChatMemoryStore> store,
                                               bool keeps)
    {
        Q_UNUSED(question);
        Q_UNUSED(conversationId);
        Q_UNUSED(memoryTitle);
        Q_UNUSED(deepResearch);
        Q_UNUSED(index);
        Q_UNUSED(store);
        Q_UNUSED(keeps);
        co_return MemoryTurn::Plan::empty();
    }
    virtual MemoryTurn::Plan attach(const MemoryTurn::Plan &plan, const CarriedMemory &) const { return plan; }
    virtual std::optional<MemoryTurnRecord> completeRecord(const std::optional<MemoryTurnRecord> &planRecord,
                                                           std::optional<qint64>, const CarriedMemory &) const
    {
        return planRecord;
    }

    // CarriedMemory.fromPreviousAnswer: without the memory turns installed an
    // earlier attempt carries nothing.
    virtual CarriedMemory fromPreviousAnswer(const std::optional<QString> &clientTurnId,
                                             const std::shared_ptr<Message> &earlier) const
    {
        Q_UNUSED(clientTurnId);
        Q_UNUSED(earlier);
        return {};
    }

    // MemoryApply.finishPendingMessages (main thread; `context` outlives the call).
    virtual QCoro::Task<void> finishPendingMessages(ModelContext &context, std::shared_ptr<ChatMemoryStore> store)
    {
        Q_UNUSED(context);
        Q_UNUSED(store);
        co_return;
    }
    // MemoryWriter.awaitCardSettled: returns when the answer's memory work is
    // recorded, it has no record, or `limit` passed on the continuous clock.
    virtual QCoro::Task<void> awaitCardSettled(std::chrono::milliseconds limit, std::shared_ptr<ChatMemoryStore> store,
                                               UserDefaults *defaults, std::shared_ptr<Message> answer)
    {
        Q_UNUSED(limit);
        Q_UNUSED(store);
        Q_UNUSED(defaults);
        Q_UNUSED(answer);
        co_return;
    }
    // MemoryWriter.applySpokenDecision: applies a heard reply to the answer's
    // memory card and gives the line to say back. With no card to take it the
    // card is busy.
    virtual QCoro::Task<QString> applySpokenDecision(std::shared_ptr<Message> answer, QString headline,
                                                     SpokenReply reply, QString heard)
    {
        Q_UNUSED(answer);
        Q_UNUSED(headline);
        Q_UNUSED(reply);
        Q_UNUSED(heard);
        co_return QStringLiteral("The card is busy. Say it again in a moment.");
    }
    // Message.settleUnfinishedMemoryPlan (main thread; never fails).
    virtual void settleUnfinishedMemoryPlan(Message &answer) { Q_UNUSED(answer); }
    // Message.holdMemoryBlocksWhileMemoryOff (main thread).
    virtual void holdMemoryBlocksWhileMemoryOff(UserDefaults &defaults, Message &answer)
    {
        Q_UNUSED(defaults);
        Q_UNUSED(answer);
    }
    // MemoryApply.applyAnswer (main thread; never throws to the caller).
    virtual QCoro::Task<void> applyAnswer(std::shared_ptr<ChatMemoryStore> store, UserDefaults *defaults, bool flag,
                                          std::shared_ptr<Message> answer)
    {
        Q_UNUSED(store);
        Q_UNUSED(defaults);
        Q_UNUSED(flag);
        Q_UNUSED(answer);
        co_return;
    }

    static std::shared_ptr<MemoryTurnServices> shared() { return InterfaceSlot<MemoryTurnServices>::get(); }
    // Replaces the memory turns; nullptr restores "memory never rides".
    static void install(std::shared_ptr<MemoryTurnServices> services) { InterfaceSlot<MemoryTurnServices>::install(std::move(services)); }
};

// ---------------------------------------------------------------- the named operations

inline CarriedMemory CarriedMemory::fromPreviousAnswer(const std::optional<QString> &clientTurnId,
                                                       const std::shared_ptr<Message> &earlierQuestion)
{
    return MemoryTurnServices::shared()->fromPreviousAnswer(clientTurnId, earlierQuestion);
}
inline std::optional<MemoryTurnRecord> CarriedMemory::init(const std::optional<MemoryTurnRecord> &planRecord,
                                                           std::optional<qint64> excerpts,
                                                           const CarriedMemory &carried)
{
    return MemoryTurnServices::shared()->completeRecord(planRecord, excerpts, carried);
}
inline MemoryTurn::Plan MemoryTurn::Plan::attach(const Plan &plan, const CarriedMemory &carried)
{
    return MemoryTurnServices::shared()->attach(plan, carried);
}

namespace MemoryTurn {
inline QCoro::Task<Plan> plan(QString question, QUuid conversationId, std::optional<QString> memoryTitle,
                              bool deepResearch, std::shared_ptr<ChatIndex> index, std::shared_ptr<ChatMemoryStore> store,
                              bool keeps)
{
    return MemoryTurnServices::shared()->plan(std::move(question), conversationId, std::move(memoryTitle),
                                              deepResearch, std::move(index), std::move(store), keeps);
}
} // namespace MemoryTurn

namespace MemoryApply {
inline QCoro::Task<void> finishPendingMessages(ModelContext &context, std::shared_ptr<ChatMemoryStore> store)
{
    return MemoryTurnServices::shared()->finishPendingMessages(context, std::move(store));
}
inline QCoro::Task<void> applyAnswer(std::shared_ptr<ChatMemoryStore> store, UserDefaults *defaults, bool flag,
                                     std::shared_ptr<Message> answer)
{
    return MemoryTurnServices::shared()->applyAnswer(std::move(store), defaults, flag, std::move(answer));
}
} // namespace MemoryApply

namespace MemoryWriter {
// The chat session waits this long for an answer's memory card.
inline constexpr std::chrono::milliseconds kCardSettleLimit{5000};
inline QCoro::Task<void> awaitCardSettled(std::chrono::milliseconds limit, std::shared_ptr<ChatMemoryStore> store,
                                          UserDefaults *defaults, std::shared_ptr<Message> answer)
{
    return MemoryTurnServices::shared()->awaitCardSettled(limit, std::move(store), defaults, std::move(answer));
}
inline QCoro::Task<QString> applySpokenDecision(std::shared_ptr<Message> answer, QString headline, SpokenReply reply,
                                                QString heard)
{
    return MemoryTurnServices::shared()->applySpokenDecision(std::move(answer), std::move(headline), reply,
                                                             std::move(heard));
}
} // namespace MemoryWriter

// The memory operations on one Message.
namespace MessageMemory {
inline void settleUnfinishedMemoryPlan(Message &answer)
{
    MemoryTurnServices::shared()->settleUnfinishedMemoryPlan(answer);
}
inline void holdMemoryBlocksWhileMemoryOff(UserDefaults &defaults, Message &answer)
{
    MemoryTurnServices::shared()->holdMemoryBlocksWhileMemoryOff(defaults, answer);
}
} // namespace MessageMemory
