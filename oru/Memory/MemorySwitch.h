#pragma once
// The Memory switch and its two siblings, and what flipping the switch does.
//
// "oru-memory-on" (Memory is on), "oru-memory-keeps" (a suggested note may be
// kept without a card) and "oru-memory-lock" (Memory opens only after the
// owner proves who they are) are yes/no settings that read as on while they
// were never set or hold something that is not a yes/no value: a person who
// never touched them has Memory working. Everything that reads them goes
// through boolDefaultingTrue, so no reader can disagree with another.
//
// Reading is safe on any thread (the settings store locks itself); flipping
// the switch belongs to the interface thread, where the store's revision lives.
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

class MemoryStore;
class UserDefaults;

// The setting under `key` as a yes/no value: true when absent or not a stored
// yes/no value (a number or a text reads as on), otherwise what it holds. The
// same rule as every other reader of these settings (UserDefaults::boolOr
// with true), so the chat, the slash popup and the privacy report never
// disagree with Memory about whether Memory is on.
bool boolDefaultingTrue(const QString &key, const UserDefaults &defaults);

// The settings store the three switches are read from.
struct MemorySettings
{
    static constexpr const char *kMemoryOnKey = "oru-memory-on";
    static constexpr const char *kMemoryKeepsKey = "oru-memory-keeps";
    static constexpr const char *kMemoryLockKey = "oru-memory-lock";
    // The switch's key in older versions, read only by migrateEnabledKey.
    static constexpr const char *kMemoryEnabledLegacyKey = "oru-memory-enabled";

    const UserDefaults *defaults = nullptr;

    // A store that is missing reads every switch as on.
    bool memoryOn() const;
    bool keeps() const;
    bool lock() const;

    // Copies the old switch ("oru-memory-enabled") to "oru-memory-on" when the
    // current key holds nothing and the old one holds a yes/no value; the old
    // key is left in place. Any number of runs is harmless.
    static void migrateEnabledKey(UserDefaults &defaults);
};

// The counter that retires suggestions of answers already under way: an
// answer carries the value read when its request was built, and its
// suggestion is applied only while the stored value is still the same.
namespace SuggestionDismissals {

inline constexpr const char *kGenerationKey = "oru-memory-suggestion-generation";

// The one process-wide lock every writer of the counter holds around its
// read-modify-write, so two raises never give one step.
std::recursive_mutex &lock();
// The stored counter; 0 when absent or not a number.
qint64 generation(const UserDefaults &defaults);
// Raises the counter by one under lock(); at the top of the range it wraps
// instead of overflowing (what counts is that it changes). Returns the new value.
qint64 raiseGeneration(UserDefaults &defaults);

} // namespace SuggestionDismissals

// Flipping the Memory switch where the person flips it (the Memory settings
// pane). Switching off retires the suggestions of answers under way; either
// way the notes store's revision is raised, which wakes the work that waits
// on Memory being on.
namespace MemorySwitch {

struct Effects
{
    UserDefaults *switchDefaults = nullptr;      // holds "oru-memory-on"
    UserDefaults *generationDefaults = nullptr;  // holds the suggestion counter
    MemoryStore *store = nullptr;                // whose revision is raised
    std::function<void()> bumpSuggestionRevision;  // suggestion cards look again
    // A demonstration flips the switch without retiring anything.
    bool isDemo = false;

    // The standard settings store for both, the shared notes store and the
    // shared suggestion revision.
    static Effects standard();
};

// Writes the switch and does what a change of it does. Setting the value it
// already has still raises the revision (the reaction is cheap and a screen
// that missed the first change catches up); it retires nothing unless the
// new value is off.
void set(bool on, const Effects &effects);
// Flips the switch as it reads now; returns the new value.
bool toggle(const Effects &effects);

} // namespace MemorySwitch
