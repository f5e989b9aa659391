/*
 * Reads the Memory settings, which count as on when unset, and flips the main switch together with
 * what depends on it. set writes the switch first, retires suggestions under way when Memory goes
 * off, and bumps the store's revision last, so that whoever looks again finds the new values. What
 * it acts on comes in through Effects, where a missing target is skipped or ends the call;
 * standard fills in the process-wide ones.
 */
#include "oru/Memory/MemorySwitch.h"

#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/SuggestionRevision.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

namespace {

const QLoggingCategory &switchLog()
{
    return ORU_LOG_APP("memory.switch");
}

} // namespace

bool boolDefaultingTrue(const QString &key, const UserDefaults &defaults)
{
    return defaults.boolOr(key, true);
}

bool MemorySettings::memoryOn() const
{
    // No settings store at all reads as on, the same as an unset key.
    return !defaults || boolDefaultingTrue(QString::fromLatin1(kMemoryOnKey), *defaults);
}

bool MemorySettings::keeps() const
{
    return !defaults || boolDefaultingTrue(QString::fromLatin1(kMemoryKeepsKey), *defaults);
}

bool MemorySettings::lock() const
{
    return !defaults || boolDefaultingTrue(QString::fromLatin1(kMemoryLockKey), *defaults);
}

namespace SuggestionDismissals {

std::recursive_mutex &lock()
{
    static std::recursive_mutex shared;
    return shared;
}

qint64 generation(const UserDefaults &defaults)
{
    return defaults.int64Or(QString::fromLatin1(kGenerationKey), 0);
}

qint64 raiseGeneration(UserDefaults &defaults)
{
    // Held across the read and the write: otherwise two callers could both read 4 and both store
    // 5, losing one raise. The mutex is recursive, so a caller already holding lock() can call
    // this.
    std::lock_guard guard(lock());
    // Unsigned arithmetic wraps at the top of the range where signed would overflow.
    const qint64 next = qint64(quint64(generation(defaults)) + 1u);
    // After 9223372036854775807 comes the most negative value, so a later generation is not always
    // the larger number.
    defaults.set(QString::fromLatin1(kGenerationKey), DefaultsValue(next));
    return next;
}

} // namespace SuggestionDismissals

namespace MemorySwitch {

Effects Effects::standard()
{
    Effects effects;
    effects.switchDefaults = &UserDefaults::standard();
    effects.generationDefaults = &UserDefaults::standard();
    effects.store = &MemoryStore::shared();
    effects.bumpSuggestionRevision = &SuggestionRevision::bump;
    return effects;
}

void set(bool on, const Effects &effects)
{
    // Returning here also skips the counter and both revision bumps, so nothing announces a change
    // that was not stored.
    if (!effects.switchDefaults) {
        qCWarning(switchLog()) << "no settings store to hold the Memory switch - left as it was";
        return;
    }
    effects.switchDefaults->set(QString::fromLatin1(MemorySettings::kMemoryOnKey), DefaultsValue(on));
    // A demo still writes the switch and bumps the store's revision, but leaves the suggestion
    // counter alone.
    if (!on && !effects.isDemo) {
        // Suggestions of answers already under way were offered while Memory
        // was on; they must not land now that it is off.
        if (effects.generationDefaults)
            SuggestionDismissals::raiseGeneration(*effects.generationDefaults);
        else
            qCWarning(switchLog()) << "no settings store for the suggestion counter - suggestions under way are not retired";
        if (effects.bumpSuggestionRevision)
            effects.bumpSuggestionRevision();
    }
    // Work waiting on Memory (and screens showing the switch) looks again.
    if (effects.store)
        effects.store->bumpRevision();
}

bool toggle(const Effects &effects)
{
    // An unset key reads as on, so the first toggle turns Memory off.
    const bool on = !(effects.switchDefaults
                      && boolDefaultingTrue(QString::fromLatin1(MemorySettings::kMemoryOnKey), *effects.switchDefaults));
    set(on, effects);
    return on;
}

} // namespace MemorySwitch
