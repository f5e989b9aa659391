#pragma once
// Bounded waits that let spoken answers follow an answer's memory card: wait
// until the answer's memory work has settled, and carry out a spoken keep or
// delete decision on the card as a tap would. Interface thread.
//
// Every wait polls in 50 ms steps on the continuous clock
// (ContinuousClock::standard(), so tests drive it with a ManualClock) and
// ends at its deadline whatever the state; the interface thread never blocks.
#include "oru/Chat/ChatVoice.h"
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Platform/ContinuousClock.h"

#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class Message;
class MemoryStore;
class UserDefaults;

namespace MemoryCardWaits {

// How long a wait sleeps between two looks.
inline constexpr std::chrono::milliseconds kPollStep{50};

// Waits while the answer's memory apply runs; when the answer has a record
// whose writes are not settled yet, runs its memory apply once and waits for
// it. Returns by the deadline (now + `limit`).
QCoro::Task<void> awaitCardSettled(std::chrono::milliseconds limit, std::shared_ptr<MemoryStore> store,
                                   UserDefaults *settings, std::shared_ptr<Message> message);

// Carries out a heard reply on the card of the note `title` and gives the
// sentence to speak back. Waits at most `limit` for another action on the
// same card to end; the card still busy then: "The card is busy…" and
// nothing done. Saves the message's context afterwards (a failed save is
// logged and dropped).
QCoro::Task<QString> applySpokenDecision(QString title, SpokenReply reply, std::chrono::milliseconds limit,
                                         std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                                         UserDefaults *settings);

// Returns when the answer's apply is no longer in flight or at `deadline`.
QCoro::Task<void> waitWhileApplying(std::shared_ptr<Message> message, ContinuousClock::Instant deadline);

// The reply acted on at once (no wait for the card), with its sentence.
QCoro::Task<QString> applySpokenAnswer(QString title, SpokenReply reply, std::shared_ptr<Message> message,
                                       std::shared_ptr<MemoryStore> store, UserDefaults *settings);

// The newest current write of the title whose action is in `actions`; with
// no set, every action but the delete family's waiting and ended ones
// (deletePending, deleteConfirmed, deleted, kept).
std::optional<MemoryWrite> latestWrite(const Message &message, const QString &title,
                                       const std::optional<QSet<MemoryWrite::Action>> &actions = std::nullopt);
// Whether a current write of the title waits for the person to keep a shortening.
bool shrinkWaiting(const Message &message, const QString &title);

// Which note a heard reply is about: the answer's one write waiting for that
// kind of reply (several: the one the spoken headline names); with none
// waiting any more, the newest write the headline names. None when the
// answer no longer tells.
std::optional<QString> spokenDecisionTitle(const std::optional<MemoryTurnRecord> &record, const QString &headline,
                                           SpokenReply reply);

// ---- the spoken lines

inline constexpr char16_t kCardBusy[] = u"The card is busy. Say it again in a moment.";
inline constexpr char16_t kUnfinished[] = u"Oru could not finish that. The card says why.";

// The title as it is spoken; "this note" when nothing of it can be said.
QString spokenTitle(const QString &title);
// (The spoken line of a write outcome: MemoryWriteOutcomes::memoryOutcomeSummary.)
QString replyKept(const QString &title);
QString replyLeft(const QString &title);
QString replyWillSave(const QString &title);
QString replyWillDelete(const QString &title);
QString replyCouldNotDelete(const QString &title);

} // namespace MemoryCardWaits
