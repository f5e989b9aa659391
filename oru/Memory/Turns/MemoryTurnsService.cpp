/*
 * Passes the chat's memory calls on to free functions of the planner, apply, card-wait and
 * message-memory parts, adding the notes store and settings given at construction. The chat store
 * that several signatures carry is left unnamed and goes unused; the notes store held here takes
 * its place. The asynchronous calls hand back the callee's own task, except applySpokenDecision,
 * which is a coroutine because it must find the note's title first. Nothing held here changes
 * after construction, so the class itself imposes no order of calls.
 */
#include "oru/Memory/Turns/MemoryTurnsService.h"

#include "oru/Memory/Turns/MemoryApplyAnswer.h"
#include "oru/Memory/Turns/MemoryCardWaits.h"
#include "oru/Memory/Turns/MemoryRevisionWatch.h"
#include "oru/Memory/Turns/MemoryTurnPlanner.h"

MemoryTurnsService::MemoryTurnsService(std::shared_ptr<MemoryStore> store, UserDefaults *settings)
    : m_store(std::move(store)), m_settings(settings)
{
}

QCoro::Task<MemoryTurn::Plan> MemoryTurnsService::plan(QString question, QUuid conversationId,
                                                       std::optional<QString> memoryTitle, bool deepResearch,
                                                       std::shared_ptr<ChatIndex> index, std::shared_ptr<ChatMemoryStore>,
                                                       bool keeps)
{
    // There is no co_await here, so the arguments move straight into the planner's call and no
    // extra coroutine frame keeps a copy of them.
    return MemoryTurnPlanner::plan(std::move(question), conversationId, std::move(memoryTitle), deepResearch,
                                   std::move(index), keeps, m_store, m_settings);
}

MemoryTurn::Plan MemoryTurnsService::attach(const MemoryTurn::Plan &plan, const CarriedMemory &carried) const
{
    return MemoryTurnPlanner::attach(plan, carried);
}

std::optional<MemoryTurnRecord> MemoryTurnsService::completeRecord(const std::optional<MemoryTurnRecord> &planRecord,
                                                                   std::optional<qint64> excerpts,
                                                                   const CarriedMemory &carried) const
{
    return MemoryTurnPlanner::completeRecord(planRecord, excerpts, carried);
}

CarriedMemory MemoryTurnsService::fromPreviousAnswer(const std::optional<QString> &clientTurnId,
                                                     const std::shared_ptr<Message> &earlier) const
{
    return MemoryTurnPlanner::fromPreviousAnswer(clientTurnId, earlier);
}

QCoro::Task<void> MemoryTurnsService::finishPendingMessages(ModelContext &context, std::shared_ptr<ChatMemoryStore>)
{
    return MemoryApply::sweepPending(context, m_store, m_settings);
}

QCoro::Task<void> MemoryTurnsService::awaitCardSettled(std::chrono::milliseconds limit,
                                                       std::shared_ptr<ChatMemoryStore>, UserDefaults *defaults,
                                                       std::shared_ptr<Message> answer)
{
    // A null `defaults` falls back to the settings from construction; a caller that passes its own
    // has them used for this wait alone.
    return MemoryCardWaits::awaitCardSettled(limit, m_store, defaults ? defaults : m_settings, std::move(answer));
}

QCoro::Task<QString> MemoryTurnsService::applySpokenDecision(std::shared_ptr<Message> answer, QString headline,
                                                             SpokenReply reply, QString)
{
    // The chat hands over the spoken headline of the card, not the note:
    // the answer's writes tell which note it asked about.
    const auto title = answer ? MemoryCardWaits::spokenDecisionTitle(memoryTurnRecord(*answer), headline, reply)
                              : std::nullopt;
    // Without an answer, or when its writes yield no title for this headline and reply, the person
    // hears the fixed unfinished line and no decision is applied.
    if (!title)
        co_return QString::fromUtf16(MemoryCardWaits::kUnfinished);
    // The answer is moved away only here, after the title lookup has read its record; moving it
    // earlier would leave that lookup with a null pointer.
    co_return co_await MemoryCardWaits::applySpokenDecision(*title, reply, MemoryWriter::kCardSettleLimit,
                                                            std::move(answer), m_store, m_settings);
}

void MemoryTurnsService::settleUnfinishedMemoryPlan(Message &answer)
{
    MessageMemory::settleUnfinishedMemoryPlan(answer, m_store);
}

void MemoryTurnsService::holdMemoryBlocksWhileMemoryOff(UserDefaults &defaults, Message &answer)
{
    // Works from the settings passed in rather than m_settings, and needs no notes store. The
    // callee takes the two arguments in the opposite order.
    MessageMemory::holdMemoryBlocksWhileMemoryOff(answer, defaults);
}

QCoro::Task<void> MemoryTurnsService::applyAnswer(std::shared_ptr<ChatMemoryStore>, UserDefaults *defaults, bool,
                                                  std::shared_ptr<Message> answer)
{
    // The same fallback as in awaitCardSettled picks the settings. The bool of the interface has
    // no effect here.
    return MemoryApply::applyAnswer(std::move(answer), m_store, defaults ? defaults : m_settings, std::nullopt);
}
