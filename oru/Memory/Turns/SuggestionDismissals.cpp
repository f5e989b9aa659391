/*
 * Keeps a list of hashes in a settings store, each with the moment it was remembered, and drops
 * those that have grown too old. Control runs through liveEntries: it loads the list, ages each
 * entry against one reading of the clocks, moves the survivors onto the current boot and saves
 * only if something really changed. The lookup and remember both start from that result, so
 * neither sees an expired entry. The stored list is the only shared state besides the installed
 * environment, and its order, oldest first, is what the size cap relies on.
 */
#include "oru/Memory/Turns/SuggestionDismissals.h"

#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/SuggestionRevision.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ServiceSlot.h"
#include "oru/Platform/UserDefaults.h"

#include <QDateTime>
#include <QFile>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace SuggestionDismissals {

namespace {

const QLoggingCategory &suggestionDismissalsLog()
{
    return ORU_LOG_APP("memory.suggestions");
}

QString keyName()
{
    return QString::fromLatin1(kDismissalsKey);
}

// The kernel's identity of this boot; a new one at every boot.
std::optional<QString> readBootIdentity()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(suggestionDismissalsLog()) << "the boot identity cannot be read:" << file.errorString()
                      << "- dismissals are aged by the wall clock only";
        return std::nullopt;
    }
    // The kernel ends the line with a newline; trimming it keeps the value that is stored and
    // later compared free of it.
    const QString identity = QString::fromUtf8(file.read(128)).trimmed();
    if (identity.isEmpty()) {
        qCInfo(suggestionDismissalsLog()) << "the boot identity is empty - dismissals are aged by the wall clock only";
        return std::nullopt;
    }
    return identity;
}

// Whether a re-stamped entry is the loaded one in all but noise.
bool sameStamp(const Entry &kept, const Entry &loaded)
{
    // Within one boot the elapsed part comes back exactly, but the wall part is recomputed from
    // now and moves whenever the wall clock is adjusted. Set forward by 5000 ms, it differs by
    // 5000, beyond the tolerance of 1000, and the list is rewritten; a 20 ms correction is
    // ignored.
    return kept.stamp.boot == loaded.stamp.boot
           && std::llabs(kept.stamp.wall - loaded.stamp.wall) <= kRestampToleranceMs
           && std::llabs(kept.stamp.elapsed - loaded.stamp.elapsed) <= kRestampToleranceMs;
}

} // namespace

// ---------------------------------------------------------------- coding

Json::Value Entry::toJson() const
{
    Json::Value obj{{"hash", Json::fromQString(hash)}, {"wall", stamp.wall}, {"elapsed", stamp.elapsed}};
    if (stamp.boot)
        obj["boot"] = Json::fromQString(*stamp.boot);
    return obj;
}

Entry Entry::fromJson(const Json::Value &value)
{
    if (!value.is_object())
        throw Json::TypeError("", "a dismissal is not an object");
    Entry entry;
    entry.hash = Json::reqString(value, "hash");
    entry.stamp.wall = Json::reqInt64(value, "wall");
    entry.stamp.elapsed = Json::reqInt64(value, "elapsed");
    entry.stamp.boot = Json::optString(value, "boot");
    return entry;
}

// ---------------------------------------------------------------- environment

UserDefaults &Environment::store() const
{
    return defaults ? *defaults : UserDefaults::standard();
}

Stamp Environment::stamp() const
{
    return now ? now() : systemStamp();
}

const Environment &environment()
{
    return ServiceSlot<const Environment>::get([] { return new const Environment; });
}

void install(const Environment *environment)
{
    ServiceSlot<const Environment>::install(environment);
}

std::optional<QString> bootIdentity()
{
    // A failed read is remembered too, so all stamps taken in one process agree on whether the
    // boot is known.
    static const std::optional<QString> identity = readBootIdentity();
    return identity;
}

Stamp systemStamp()
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    return Stamp{QDateTime::currentMSecsSinceEpoch(),
                 duration_cast<milliseconds>(SystemContinuousClock::bootTimeNow()).count(), bootIdentity()};
}

// ---------------------------------------------------------------- aging

qint64 ageMs(const Stamp &entry, const Stamp &now)
{
    // Two unknown boots must not count as the same one, hence the checks before the comparison. An
    // entry at elapsed 5000 read at 65000 is 60000 ms old, whatever the wall clock did meanwhile.
    if (entry.boot && now.boot && *entry.boot == *now.boot && now.elapsed >= entry.elapsed)
        return now.elapsed - entry.elapsed;
    // Another boot, an unknown one, or a boot clock that ran backwards: the
    // wall clock is all there is. A wall clock set back before the entry
    // counts as no time at all, so the dismissal is kept rather than lost.
    return std::max<qint64>(0, now.wall - entry.wall);
}

// ---------------------------------------------------------------- storage

QList<Entry> load(const UserDefaults &defaults)
{
    const std::optional<QByteArray> data = defaults.dataValue(keyName());
    if (!data)
        return {};
    try {
        const Json::Value array = Json::parse(*data);
        if (!array.is_array())
            throw Json::TypeError("", "the dismissals are not a list");
        QList<Entry> entries;
        entries.reserve(qsizetype(array.size()));
        for (std::size_t index = 0; index < array.size(); ++index)
            entries.append(Json::nested(index, [&] { return Entry::fromJson(array[index]); }));
        return entries;
    } catch (const std::exception &failure) {
        qCWarning(suggestionDismissalsLog()) << "the remembered dismissals do not read:" << failure.what()
                         << "- they count as none and the next dismissal replaces them";
        return {};
    }
}

bool save(UserDefaults &defaults, const QList<Entry> &entries)
{
    try {
        Json::Value array = Json::Value::array();
        for (const Entry &entry : entries)
            array.push_back(entry.toJson());
        defaults.set(keyName(), DefaultsValue(Json::write(array)));
        return true;
    } catch (const std::exception &failure) {
        qCWarning(suggestionDismissalsLog()) << "the dismissals could not be encoded:" << failure.what()
                         << "- the stored list is removed rather than left stale";
        defaults.remove(keyName());
        return false;
    }
}

QList<Entry> liveEntries(const Environment &environment)
{
    // Read once, so that all entries are aged and re-stamped against the same moment.
    const Stamp now = environment.stamp();
    UserDefaults &defaults = environment.store();
    const QList<Entry> loaded = load(defaults);

    QList<Entry> kept;
    // Stays true for an empty list, so data that load could not read is not overwritten here.
    bool unchanged = true;
    for (const Entry &entry : loaded) {
        const qint64 age = ageMs(entry.stamp, now);
        // An entry exactly at the lifetime is already expired.
        if (age >= kLifetimeMs) {
            unchanged = false;
            continue;
        }
        // Re-stamped onto this boot with its age kept, so from now on the
        // boot clock measures it.
        Entry rebased{entry.hash, Stamp{now.wall - age, now.elapsed - age, now.boot}};
        // Compared with the stored stamp, not the last computed one, so small shifts add up until
        // they pass the tolerance and are saved.
        unchanged = unchanged && sameStamp(rebased, entry);
        kept.append(std::move(rebased));
    }
    if (!unchanged)
        save(defaults, kept);
    return kept;
}

bool contains(const QString &hash, const Environment &environment)
{
    // Even this lookup needs the lock, since liveEntries may rewrite the store.
    std::lock_guard guard(lock());
    const QList<Entry> entries = liveEntries(environment);
    return std::any_of(entries.begin(), entries.end(), [&](const Entry &entry) { return entry.hash == hash; });
}

void remember(const QString &hash, const Environment &environment)
{
    // Expired entries go first, so they take no place under the cap.
    QList<Entry> entries = liveEntries(environment);
    entries.removeIf([&](const Entry &entry) { return entry.hash == hash; });
    entries.append(Entry{hash, environment.stamp()});
    // New entries are appended, so the front is the oldest: 200 live entries and a new hash make
    // 201, and the first one is removed.
    if (entries.size() > kMaxEntries)
        entries.remove(0, entries.size() - kMaxEntries);
    if (!save(environment.store(), entries))
        throw std::runtime_error("the dismissals could not be stored");
}

void clear(const Environment &environment)
{
    environment.store().remove(keyName());
}

void installWashStep(MemoryStore &store)
{
    store.addWashStep([](qint64) {
        {
            std::lock_guard guard(lock());
            // The environment is looked up when the wash runs, not when the step is added, so one
            // installed in between is the one cleared.
            clear();
        }
        // Outside the dismissals lock, as every bump of the revision is.
        SuggestionRevision::bump();
        return true;
    });
}

} // namespace SuggestionDismissals
