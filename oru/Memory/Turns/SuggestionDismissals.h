#pragma once
// The suggestions the person dismissed, remembered for 30 days so that the
// same suggested note (same title and text) is neither offered again nor kept
// on its own meanwhile.
//
// Each entry holds the suggestion's dismissal hash and when it was
// remembered, stamped three ways: the wall clock, the time elapsed since boot
// (CLOCK_BOOTTIME, which keeps counting while the computer sleeps) and the
// boot's identity. Within one boot the age is measured on the boot clock, so
// setting the wall clock back or forward changes nothing; after a reboot the
// wall clock is all there is, and each entry is re-stamped onto the new boot
// the first time it is read. No timer runs: expired entries go when the list
// is next read.
//
// The entries live, JSON-coded as data, under "oru-memory-suggestion-
// dismissals" in the dismissals' own settings store. Every read-modify-write
// happens under SuggestionDismissals::lock() (the process-wide recursive lock
// of MemorySwitch.h, which also guards the suggestion generation); contains()
// takes it itself, the other operations expect the caller to hold it. A
// caller that also holds the notes store's location lock takes that first.
#include "oru/Memory/MemorySwitch.h"
#include "oru/Platform/Json.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class UserDefaults;

namespace SuggestionDismissals {

inline constexpr const char *kDismissalsKey = "oru-memory-suggestion-dismissals";
// How long a dismissal is remembered: 30 days.
inline constexpr qint64 kLifetimeMs = 2'592'000'000;
// The most dismissals remembered; the oldest go first.
inline constexpr qsizetype kMaxEntries = 200;
// Stamps that moved less than this are not worth rewriting the settings for.
inline constexpr qint64 kRestampToleranceMs = 1'000;

// The moment a dismissal was remembered (or now).
struct Stamp
{
    qint64 wall = 0;                    // wall-clock ms since 1970-01-01 UTC
    qint64 elapsed = 0;                 // boot-clock ms of `boot`; negative after rebasing
    std::optional<QString> boot;        // the boot's identity; none when unknown

    bool operator==(const Stamp &) const = default;
};

struct Entry
{
    QString hash;
    Stamp stamp;

    bool operator==(const Entry &) const = default;
    // Keys "hash", "wall", "elapsed" and "boot" (left out when unknown).
    Json::Value toJson() const;
    // Throws Json::TypeError without "hash", "wall" or "elapsed".
    static Entry fromJson(const Json::Value &value);
};

// Where the dismissals live and how "now" is read. The live one (nothing
// installed) uses the standard settings store at the moment of each call and
// the system's clocks; tests install their own settings and a hand-moved now.
struct Environment
{
    UserDefaults *defaults = nullptr;   // nullptr: UserDefaults::standard()
    std::function<Stamp()> now;         // empty: systemStamp()

    UserDefaults &store() const;
    Stamp stamp() const;
};
const Environment &environment();
// Not owned; nullptr goes back to the live environment.
void install(const Environment *environment);

// This boot's identity (/proc/sys/kernel/random/boot_id), read once per
// process; none when it cannot be read, and ages then follow the wall clock.
std::optional<QString> bootIdentity();
// The wall clock, the boot clock and this boot's identity, read now.
Stamp systemStamp();

// How old `entry` is at `now`, in ms: on the boot clock when both belong to
// the same boot and that clock did not run backwards, otherwise on the wall
// clock; never negative. Pure.
qint64 ageMs(const Stamp &entry, const Stamp &now);

// The stored entries, oldest first; empty when absent, not data, or when any
// entry does not decode.
QList<Entry> load(const UserDefaults &defaults);
// Stores the entries; when they cannot be encoded the key is removed rather
// than left holding an older list, and the answer is false.
bool save(UserDefaults &defaults, const QList<Entry> &entries);

// The entries still in force, each re-stamped onto the current boot with its
// age kept; the store is rewritten only when that changed something beyond
// the tolerance (an expiry, a reboot, a real change of stamps). Caller holds lock().
QList<Entry> liveEntries(const Environment &environment = SuggestionDismissals::environment());
// Whether the hash is among the dismissals in force; takes lock() itself.
bool contains(const QString &hash, const Environment &environment = SuggestionDismissals::environment());
// Remembers the hash now, moving an earlier dismissal of it to the end, and
// drops the oldest beyond kMaxEntries. Caller holds lock(). Throws
// std::runtime_error when the list could not be stored (nothing is then
// remembered).
void remember(const QString &hash, const Environment &environment = SuggestionDismissals::environment());
// Forgets every dismissal. Caller holds lock().
void clear(const Environment &environment = SuggestionDismissals::environment());

} // namespace SuggestionDismissals

class MemoryStore;

namespace SuggestionDismissals {

// Has every wash of `store` forget the dismissals (under lock()) and then
// raise the suggestion revision, so the cards look again.
void installWashStep(MemoryStore &store);

} // namespace SuggestionDismissals
