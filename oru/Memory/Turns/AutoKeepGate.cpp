#include "oru/Memory/Turns/AutoKeepGate.h"

#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/SuggestionDismissals.h"
#include "oru/Memory/Turns/SuggestionRevision.h"
#include "oru/Platform/Log.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QLoggingCategory &autoKeepGateLog()
{
    return ORU_LOG_APP("memory.keepgate");
}

} // namespace

AutoKeepGate::AutoKeepGate(MemorySettings settings, const MemoryLock *lock, bool existing, QString hash)
    : m_settings(settings), m_lock(lock), m_existing(existing), m_hash(std::move(hash))
{
}

bool AutoKeepGate::changesExistingNote(const SuggestionRecord &record)
{
    return !(record.step && record.step->approval
             && record.step->approval->action == MemoryWrite::Action::created);
}

std::optional<AutoKeepGate::Refusal> AutoKeepGate::refusal() const
{
    // A dismissal outranks every switch: the person said no to this note.
    if (SuggestionDismissals::contains(m_hash))
        return Refusal::dismissed;
    if (!m_settings.memoryOn() || !m_settings.keeps())
        return Refusal::withdrawn;
    // While Memory stands locked nothing is written on the assistant's own
    // say, a new note included: it would ride with the next questions before
    // the owner ever opened Memory. The person can still keep it on the card.
    if (!m_settings.lock() || (m_lock && m_lock->unlockedThisLaunch()))
        return std::nullopt;
    return Refusal::withdrawn;
}

bool AutoKeepGate::admits() const
{
    const std::optional<Refusal> now = refusal();
    if (!now)
        return true;
    std::lock_guard guard(m_refused->lock);
    if (!m_refused->value)
        m_refused->value = now;
    return false;
}

std::optional<AutoKeepGate::Refusal> AutoKeepGate::refused() const
{
    std::lock_guard guard(m_refused->lock);
    return m_refused->value;
}

void AutoKeepGate::rememberDismissal(const MemoryStore &store, const QString &hash)
{
    // The notes lock first, the dismissals lock second, as everywhere.
    std::lock_guard notesGuard(*store.location().lock);
    {
        std::lock_guard dismissalsGuard(SuggestionDismissals::lock());
        try {
            SuggestionDismissals::remember(hash);
        } catch (const std::exception &failure) {
            qCWarning(autoKeepGateLog()) << "a dismissed suggestion could not be remembered:" << failure.what()
                             << "- it may be offered again";
            return;
        }
    }
    SuggestionRevision::bump();
}

QFuture<void> AutoKeepGate::startRememberingDismissal(std::shared_ptr<MemoryStore> store, QString hash)
{
    if (!store) {
        qCWarning(autoKeepGateLog()) << "no notes store to remember a dismissal with - it is not remembered";
        return QtFuture::makeReadyFuture();
    }
    return QtConcurrent::run(QThreadPool::globalInstance(),
                             [store = std::move(store), hash = std::move(hash)] { rememberDismissal(*store, hash); });
}
