#pragma once
// Whether a suggested note that is being kept on its own (without the person
// tapping Keep) may still be written.
//
// Between the decision to keep and the moment the note file is written, the
// situation can change: Memory or automatic keeps can be switched off, the
// person can dismiss the very same suggestion on another card, or the Memory
// lock can stand closed (nothing is kept on its own then, not even a new note). The
// keep asks the gate before its write starts and again inside the write;
// the gate answers afresh each time (nothing is cached) and remembers the
// first refusal it gave, so the keep can be withdrawn the right way after the
// write.
//
// A gate is a small value; its copies share the remembered refusal. refusal()
// belongs to the interface thread; admits() may run on the thread writing the
// note: it only reads settings, the remembered dismissals (under their lock)
// and the Memory lock's flag.
#include "oru/Memory/MemorySwitch.h"

#include <QFuture>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class MemoryLock;
class MemoryStore;
struct SuggestionRecord;

class AutoKeepGate
{
public:
    enum class Refusal {
        withdrawn, // no longer allowed: the suggestion becomes undecided again
        dismissed, // the person dismissed this very suggestion before
    };

    // `lock` is the shared Memory lock (nullptr counts as never unlocked);
    // `existing`: the keep would change a note that already exists; `hash`:
    // the suggestion's dismissal hash.
    AutoKeepGate(MemorySettings settings, const MemoryLock *lock, bool existing, QString hash);

    // Whether a kept suggestion's write would change an existing note: only a
    // step approved as creating a note does not; a step without an approval,
    // or no step, counts as changing one.
    static bool changesExistingNote(const SuggestionRecord &record);

    // Why the keep may not go on now; none when it may. Records nothing.
    std::optional<Refusal> refusal() const;
    // Whether the keep may write now; on "no" remembers the refusal unless
    // one was remembered already (the first one stays).
    bool admits() const;
    // The first refusal admits() gave; none while it never refused.
    std::optional<Refusal> refused() const;

    bool existing() const { return m_existing; }
    const QString &hash() const { return m_hash; }

    // Remembers a dismissed suggestion so that its automatic keeps refuse
    // from now on, then has the suggestion cards look again. Takes the notes
    // store's location lock, then the dismissals lock. A failure to remember
    // is logged and the cards are not told. Blocks: runs on a worker.
    static void rememberDismissal(const MemoryStore &store, const QString &hash);
    // The same on a worker of the global pool; the caller may await it.
    static QFuture<void> startRememberingDismissal(std::shared_ptr<MemoryStore> store, QString hash);

private:
    struct Refused
    {
        std::mutex lock;
        std::optional<Refusal> value;
    };

    MemorySettings m_settings;
    const MemoryLock *m_lock = nullptr;
    bool m_existing = true;
    QString m_hash;
    std::shared_ptr<Refused> m_refused = std::make_shared<Refused>();
};
