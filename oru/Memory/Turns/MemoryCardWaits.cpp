/*
 * Turns a heard reply into an action on an answer's memory card, and what came of it into a
 * sentence to speak. A decision waits for the card to be free, claims it in the process-wide busy
 * set, runs the delete, keep or leave routine and then saves the message's context. The sentence
 * comes mostly from the answer's record as it stands afterwards, so a routine that failed halfway
 * is still reported by what it left there. A separate wait lets an apply settle first, with one
 * deadline shared by its stages. The record is read again after an await, because the apply or the
 * decision may have changed it meanwhile.
 */
#include "oru/Memory/Turns/MemoryCardWaits.h"

#include "oru/Chat/Message.h"
#include "oru/Memory/Store/MemoryConfirmedDeletes.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Memory/Turns/MemoryApplyAnswer.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Memory/Turns/MemoryShrinks.h"
#include "oru/Memory/Turns/MemoryWriteOutcomes.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <QLoggingCategory>

namespace MemoryCardWaits {

namespace {

using Action = MemoryWrite::Action;

const QLoggingCategory &memoryCardWaitsLog()
{
    return ORU_LOG_APP("memory.voice");
}

ContinuousClock::Instant now()
{
    return ContinuousClock::standard().now();
}

// One step of a poll. A sleep cut short (the clock went away) counts as slept:
// the caller looks again and still stops at its deadline.
QCoro::Task<void> pollStep()
{
    try {
        co_await ContinuousClock::standard().sleep(kPollStep);
    } catch (const Cancelled &) {
        qCDebug(memoryCardWaitsLog()) << "a card wait's sleep ended early - looking again";
    }
}

bool inFlight(const Message &message)
{
    return MemoryApply::InFlight::contains(message.id());
}

// Runs the answer's apply to its end and then says so; the waiter polls the
// flag, so the wait stays bounded by its own deadline however long the apply takes.
QCoro::Task<void> runApply(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                           UserDefaults *settings, std::shared_ptr<bool> finished)
{
    // The error ends here so that the flag below is still set. If it escaped, the waiter would
    // poll on to its deadline for an apply that has already ended.
    try {
        co_await MemoryApply::applyAnswer(std::move(message), std::move(store), settings, std::nullopt);
    } catch (const std::exception &error) {
        qCWarning(memoryCardWaitsLog()) << "an answer's memory apply failed before a spoken summary:" << error.what()
                         << "- speaking what the card shows";
    }
    *finished = true;
}

// Leaves the busy cards however the decision ends.
struct BusyCardHold
{
    QUuid id;
    ~BusyCardHold() { MemoryApply::leaveBusyCards(id); }
};

// The actions latestWrite passes over when it is given no set. This keeps a question about a
// note's save or shortening from being answered with a delete of the same title. `alreadyGone` is
// not among them.
const QSet<Action> &deleteFamily()
{
    static const QSet<Action> actions{Action::deletePending, Action::deleteConfirmed, Action::deleted, Action::kept};
    return actions;
}

// Asks for one exact state, so it also finds an older write of the title when a later one carries
// another action.
bool hasWrite(const Message &message, const QString &title, Action action)
{
    return latestWrite(message, title, QSet<Action>{action}).has_value();
}

// Picks the sentence in order of weight: a store that is still finishing asks for another try, a
// confirmation already on record outweighs the error, and only then does the error's own
// description speak, with a general line when it is empty.
QString deleteReplyAfterFailure(const MemoryStoreError &error, const Message &message, const QString &title)
{
    if (error.kind() == MemoryStoreError::Case::finishing)
        return QString::fromUtf16(kCardBusy);
    // The record still says the delete is confirmed, so reporting a failure here would contradict
    // the card.
    if (hasWrite(message, title, Action::deleteConfirmed))
        return replyWillDelete(title);
    const QString description = error.description();
    return description.isEmpty() ? replyCouldNotDelete(title) : description;
}

// The confirmation's result is not returned by the call but read from the answer's record
// afterwards, on the failure paths too.
QCoro::Task<QString> spokenDelete(QString title, std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store)
{
    try {
        co_await MemoryApply::confirmDeletion(title, store, message);
    } catch (const MemoryStoreError &error) {
        qCInfo(memoryCardWaitsLog()) << "a spoken delete was not carried out:" << error.what() << "- saying why";
        co_return deleteReplyAfterFailure(error, *message, title);
    } catch (const std::exception &error) {
        qCWarning(memoryCardWaitsLog()) << "a spoken delete failed:" << error.what() << "- saying the card tells why";
        co_return hasWrite(*message, title, Action::deleteConfirmed) ? replyWillDelete(title)
                                                                      : replyCouldNotDelete(title);
    }
    // The set has to be given: without it latestWrite passes over `deleted` and `deleteConfirmed`,
    // and a delete that worked would find no write to report.
    co_return MemoryWriteOutcomes::memoryOutcomeSummary(
        latestWrite(*message, title, QSet<Action>{Action::deleted, Action::alreadyGone, Action::deleteConfirmed}));
}

// A failed keep is only logged. The checks after it run either way and speak from the state the
// record is in.
QCoro::Task<QString> spokenKeep(QString title, std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                                UserDefaults *settings)
{
    try {
        co_await MessageMemory::keepShrink(message, title, store, settings);
    } catch (const std::exception &error) {
        qCWarning(memoryCardWaitsLog()) << "a spoken keep of a shortening failed:" << error.what() << "- saying where it stands";
    }
    // Read after the keep has ended, since a copy taken before the await could miss what the keep
    // changed.
    const auto record = memoryTurnRecord(*message);
    if (record && record->writes && record->firstShrinkWaitingBlock())
        co_return replyWillSave(title);
    // A write still at `shrinkPending` means the keep did not take hold, so the person is asked to
    // say it again.
    if (shrinkWaiting(*message, title))
        co_return QString::fromUtf16(kCardBusy);
    co_return MemoryWriteOutcomes::memoryOutcomeSummary(latestWrite(*message, title));
}

// Runs without suspending, so nothing else on the interface thread comes between the attempt and
// the look at the record.
QString spokenKeepNote(const QString &title, Message &message)
{
    bool kept = false;
    try {
        kept = MemoryApply::keepNoteDecliningDeletion(title, message);
    } catch (const std::exception &error) {
        qCWarning(memoryCardWaitsLog()) << "a spoken keep of a note failed:" << error.what() << "- saying where it stands";
    }
    // A note kept earlier, by a tap or a first reply, gets the same sentence, so repeating the
    // reply is not answered as a busy card.
    if (kept || hasWrite(message, title, Action::kept))
        return replyKept(title);
    return QString::fromUtf16(kCardBusy);
}

// The counterpart of spokenKeepNote for a shortening: `shrinkDeclined` on record counts as left
// even when this call changed nothing.
QString spokenLeave(const QString &title, Message &message, const std::shared_ptr<MemoryStore> &store)
{
    bool left = false;
    try {
        left = MessageMemory::declineShrink(message, title, store);
    } catch (const std::exception &error) {
        qCWarning(memoryCardWaitsLog()) << "a spoken leave of a shortening failed:" << error.what() << "- saying where it stands";
    }
    if (left || hasWrite(message, title, Action::shrinkDeclined))
        return replyLeft(title);
    return QString::fromUtf16(kCardBusy);
}

// The action a write waits at for this kind of reply.
Action waitingActionFor(SpokenReply reply)
{
    // `keepNote` answers a pending delete, while `keep` accepts a pending shortening. Swapping the
    // two would look for the wrong kind of waiting write.
    switch (reply) {
    case SpokenReply::deleteNote:
    case SpokenReply::keepNote:
        return Action::deletePending;
    case SpokenReply::keep:
    case SpokenReply::leave:
        return Action::shrinkPending;
    }
    return Action::deletePending;
}

// Compares with the title in its spoken form, since that is what a headline would contain. A title
// with nothing speakable must be refused first: every string contains the empty one, so it would
// match any headline.
bool headlineNames(const QString &headline, const QString &title)
{
    const QString spoken = SpokenScan::speakableText(title, true);
    return !spoken.isEmpty() && headline.contains(spoken);
}

} // namespace

// ---------------------------------------------------------------- waits

QCoro::Task<void> waitWhileApplying(std::shared_ptr<Message> message, ContinuousClock::Instant deadline)
{
    // The deadline is tested before each step, not during it. With 120 ms left and steps of 50 ms
    // the looks fall at about 0, 50, 100 and 150 ms, and the last one ends the wait.
    if (!message)
        co_return;
    while (inFlight(*message) && now() < deadline)
        co_await pollStep();
}

QCoro::Task<void> awaitCardSettled(std::chrono::milliseconds limit, std::shared_ptr<MemoryStore> store,
                                   UserDefaults *settings, std::shared_ptr<Message> message)
{
    if (!message)
        co_return;
    // Fixed once, so time spent waiting for a running apply is taken off what the second wait may
    // use.
    const auto deadline = now() + limit;
    co_await waitWhileApplying(message, deadline);
    const auto record = memoryTurnRecord(*message);
    // Nothing is started without a record, once `writes` has a value (even an empty list), or when
    // the first wait has used up the time.
    if (!record || record->writes || now() >= deadline)
        co_return;
    // Shared with the apply, which can outlast this wait: after the deadline has ended this
    // coroutine, runApply still has a valid flag to set.
    auto finished = std::make_shared<bool>(false);
    // Started but not awaited. Awaiting it would bind this wait to the end of the apply and not to
    // the deadline.
    [[maybe_unused]] auto running = runApply(message, store, settings, finished);
    // The apply may hold the answer only after its first step, so the wait
    // also covers the time before it has claimed it.
    while ((!*finished || inFlight(*message)) && now() < deadline)
        co_await pollStep();
}

QCoro::Task<QString> applySpokenDecision(QString title, SpokenReply reply, std::chrono::milliseconds limit,
                                         std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                                         UserDefaults *settings)
{
    if (!message)
        co_return QString::fromUtf16(kUnfinished);
    const QUuid id = message->id();
    const auto deadline = now() + limit;
    // Looks without claiming; the claim follows directly after the loop with no suspension
    // between, so no other interface-thread action can take the card in that gap.
    while (MemoryApply::isCardBusy(id) && now() < deadline)
        co_await pollStep();
    // Decides both ways the loop can end: a free card is claimed, and one still busy at the
    // deadline gives false, leaving the other action's claim alone.
    if (!MemoryApply::joinBusyCards(id))
        co_return QString::fromUtf16(kCardBusy);
    // Must come after the successful join. Made earlier, its destructor would release a claim that
    // belongs to another action on the early return above.
    const BusyCardHold hold{id};
    QString line;
    try {
        line = co_await applySpokenAnswer(title, reply, message, store, settings);
    } catch (const std::exception &error) {
        qCWarning(memoryCardWaitsLog()) << "a spoken memory decision failed:" << error.what() << "- saying the card tells why";
        line = QString::fromUtf16(kUnfinished);
    }
    // Runs after a failed decision too, since part of it may already be on the record. The card
    // stays claimed during the save, and a failed save does not change the sentence.
    if (ModelContext *context = message->modelContext(); context && !context->trySave())
        qCWarning(memoryCardWaitsLog()) << "the answer could not be saved after a spoken memory decision - it is saved later";
    co_return line;
}

// Neither claims the card nor saves; applySpokenDecision does both around this call. The two
// note-changing replies are awaited, while `keepNote` and `leave` finish within the call.
QCoro::Task<QString> applySpokenAnswer(QString title, SpokenReply reply, std::shared_ptr<Message> message,
                                       std::shared_ptr<MemoryStore> store, UserDefaults *settings)
{
    if (!message)
        co_return QString::fromUtf16(kUnfinished);
    switch (reply) {
    case SpokenReply::deleteNote:
        co_return co_await spokenDelete(title, message, store);
    case SpokenReply::keep:
        co_return co_await spokenKeep(title, message, store, settings);
    case SpokenReply::keepNote:
        co_return spokenKeepNote(title, *message);
    case SpokenReply::leave:
        co_return spokenLeave(title, *message, store);
    }
    co_return QString::fromUtf16(kUnfinished);
}

// ---------------------------------------------------------------- the answer's writes

std::optional<MemoryWrite> latestWrite(const Message &message, const QString &title,
                                       const std::optional<QSet<MemoryWrite::Action>> &actions)
{
    const auto record = memoryTurnRecord(message);
    if (!record)
        return std::nullopt;
    const QString key = memoryTitleKey(title);
    const QList<MemoryWrite> writes = record->currentWrites();
    // Walks from the end because later entries are the newer ones. For a title with
    // `shrinkPending` followed by `deleted`, a call without a set gives the `shrinkPending` write,
    // and a call with `deleted` in the set gives the last one.
    for (auto it = writes.crbegin(); it != writes.crend(); ++it) {
        const bool wanted = actions ? actions->contains(it->action) : !deleteFamily().contains(it->action);
        if (wanted && memoryTitleKey(it->title) == key)
            return *it;
    }
    return std::nullopt;
}

bool shrinkWaiting(const Message &message, const QString &title)
{
    return hasWrite(message, title, Action::shrinkPending);
}

std::optional<QString> spokenDecisionTitle(const std::optional<MemoryTurnRecord> &record, const QString &headline,
                                           SpokenReply reply)
{
    if (!record)
        return std::nullopt;
    const QList<MemoryWrite> writes = record->currentWrites();
    const Action waiting = waitingActionFor(reply);
    // One entry per note: two writes of one title wait on the same card.
    QStringList candidates;
    // Titles are compared by key, so two waiting writes of one note count as one candidate and do
    // not make the reply ambiguous.
    QSet<QString> keys;
    for (const MemoryWrite &write : writes)
        if (write.action == waiting && !write.title.isEmpty() && !keys.contains(memoryTitleKey(write.title))) {
            keys.insert(memoryTitleKey(write.title));
            candidates.append(write.title);
        }
    // A single waiting note is taken without asking the headline, so a title that cannot be spoken
    // is still found.
    if (candidates.size() == 1)
        return candidates.first();
    // The match is by substring. If "Work" and "Work trip" both wait and are spoken as written,
    // the headline "Work trip" contains both, so two are named and no note is chosen.
    QStringList named;
    for (const QString &title : std::as_const(candidates))
        if (headlineNames(headline, title))
            named.append(title);
    if (named.size() == 1)
        return named.first();
    // Notes still wait but the headline does not single one out. Going on would let the search
    // below pick a write that is not waiting, so the answer is none.
    if (!candidates.isEmpty())
        return std::nullopt;
    // Decided meanwhile (by a tap, or an earlier reply): the card's newest
    // write the headline names tells what became of it.
    for (auto it = writes.crbegin(); it != writes.crend(); ++it)
        if (headlineNames(headline, it->title))
            return it->title;
    return std::nullopt;
}

// ---------------------------------------------------------------- spoken lines

QString spokenTitle(const QString &title)
{
    const QString spoken = SpokenScan::speakableText(title, true);
    return spoken.isEmpty() ? QStringLiteral("this note") : spoken;
}

namespace {
// The reply lines are the spoken lines of the outcomes they report.
QString spokenAs(MemoryWrite::Action action, const QString &title)
{
    // This write belongs to no record. It only carries title and action to the summary routine, so
    // a reply and a card outcome are worded in one place.
    MemoryWrite write;
    write.title = title;
    write.action = action;
    return MemoryWriteOutcomes::memoryOutcomeSummary(write, SpokenScan::speakableText(title, true));
}
} // namespace

QString replyKept(const QString &title)
{
    return spokenAs(Action::kept, title);
}

QString replyLeft(const QString &title)
{
    return spokenAs(Action::shrinkDeclined, title);
}

QString replyWillSave(const QString &title)
{
    return spokenAs(Action::waiting, title);
}

QString replyWillDelete(const QString &title)
{
    return spokenAs(Action::deleteConfirmed, title);
}

// Worded here and not through spokenAs. An unspeakable title gives "Oru could not delete 'this
// note'. The card says why."
QString replyCouldNotDelete(const QString &title)
{
    return QStringLiteral("Oru could not delete '") + spokenTitle(title) + QStringLiteral("'. The card says why.");
}

} // namespace MemoryCardWaits
