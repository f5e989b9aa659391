#pragma once
// The suggested note of an answer, from the offer on its card to the note
// written: what the card can offer right now, recording the person's Keep or
// "Not now" (or an automatic keep when the person allows them), writing a
// kept note through the same block application an answer's own writes use,
// and undoing that write from the kept line.
//
// The operations are static and run on the interface thread; the notes are
// read and written on workers after the store's launch recovery. Every
// refusal is silent: an empty offer, false, or a record left as it was.
// Every change of a record first holds the answer (MemoryApply::InFlight):
// automatic work as `apply`, the person's decisions and undo as `action`.
//
// One SuggestionKeeper is installed as the memory turns' SuggestionKeeping at
// start; its `settling` set tells the cards which answers are being kept on
// their own right now.
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryCardCheck.h"
#include "oru/Memory/Turns/SuggestionKeeping.h"
#include "oru/Memory/Turns/SuggestionRecords.h"

#include <QObject>
#include <QSet>
#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

class MemoryLock;
class MemoryStore;
class Message;
class UserDefaults;

class SuggestionKeeper : public QObject, public SuggestionKeeping
{
    Q_OBJECT
public:
    explicit SuggestionKeeper(QObject *parent = nullptr);
    ~SuggestionKeeper() override;

    // The installed keeper; none while another SuggestionKeeping (or none) is installed.
    static SuggestionKeeper *installed();

    // ---- the memory turns' seam
    QCoro::Task<void> keep(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                           std::shared_ptr<Message> answer) override;
    QCoro::Task<bool> keepOnItsOwn(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                   std::shared_ptr<Message> answer) override;
    bool startSettling(const QUuid &messageId) override;
    void stopSettling(const QUuid &messageId) override;

    // The answers whose suggestion is being kept on their own now; never stored.
    const QSet<QUuid> &settling() const { return m_settling; }
    bool isSettling(const QUuid &messageId) const { return m_settling.contains(messageId); }
    // Notifies only when the set changes.
    void setSettling(QSet<QUuid> settling);

    // ---- offers and decisions
    // What the answer's card can offer now: a finished answer, not removed,
    // with Memory on, a live suggestion still waiting for a decision, not
    // dismissed, whose note can be read. `settings` none: the standard ones.
    static QCoro::Task<std::optional<SuggestionOffer>> offer(std::shared_ptr<Message> message,
                                                             std::shared_ptr<MemoryStore> store,
                                                             UserDefaults *settings);
    // Records `decision` as the answer's suggestion record. With `shown`, the
    // offer computed afresh must equal it (and a keep on its own must still be
    // allowed). True when the record now holds the decision.
    static QCoro::Task<bool> decide(SuggestionRecord decision, std::optional<SuggestionOffer> shown,
                                    std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                    const MemoryLock *lock, std::shared_ptr<Message> message);
    // "Not now": records the dismissal and remembers it, so the same note is
    // not offered again for a while.
    static QCoro::Task<bool> dismiss(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                     std::shared_ptr<Message> message);
    // The automatic keep after the answer's own blocks were applied; true
    // when it was decided (the keep has then run).
    static QCoro::Task<bool> keepSuggestionOnItsOwn(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                                    const MemoryLock *lock, std::shared_ptr<Message> message);
    // Whether `offer` may be kept without the person: Memory and automatic
    // keeps on, never while the Memory lock stands closed, and never a
    // replacement that drops a line of the note.
    static bool mayKeepOnItsOwn(const SuggestionOffer &offer, MemorySettings settings, const MemoryLock *lock);

    // ---- keeping
    // Writes a kept suggestion whose step is not done, storing every state
    // of the step in the answer's record.
    static QCoro::Task<void> keepSuggestion(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                            const MemoryLock *lock, std::shared_ptr<Message> message);
    // Why the kept note cannot be undone; none when it can.
    static QCoro::Task<std::optional<MemoryWriter::UndoBlocker>> undoBlocker(std::shared_ptr<MemoryStore> store,
                                                                            std::shared_ptr<Message> message);
    // True: undone; false: nothing undone; none: the answer is busy.
    static QCoro::Task<std::optional<bool>> undo(std::shared_ptr<MemoryStore> store,
                                                 std::shared_ptr<Message> message);

    // Copies the step of `stepRecord` into the answer's suggestion record and
    // stores it. Throws Cancelled (and changes nothing) when `gate` refused,
    // the answer is gone or has no record, or the record could not be saved.
    static void recordOutcome(const MemoryTurnRecord &stepRecord, const AutoKeepGate *gate, Message &message);
    // An automatic keep the gate refused: withdrawn or dismissed when no
    // write could have landed, else the landed write is kept.
    static QCoro::Task<void> settleRefusal(MemoryTurnRecord record, bool dismissed,
                                           std::shared_ptr<MemoryStore> store, std::shared_ptr<Message> message);
    // The suggestion undecided again (offered anew), or dismissed.
    static void withdraw(const MemoryTurnRecord &record, bool dismissed, Message &message);
    // Stores the record and saves the answer's context; a failed save puts
    // the earlier record and pending flag back and answers false.
    static bool storeRecord(const MemoryTurnRecord &record, Message &message);

    // Whether the record's suggestion is still live: asked for, under the
    // current wash and suggestion generations.
    static bool isLive(const MemoryTurnRecord &record, qint64 washGeneration, qint64 suggestionGeneration);

signals:
    void settlingChanged();

private:
    QSet<QUuid> m_settling;
};
