#pragma once
// What the tests of the suggestion keeping share: remembered dismissals over
// a settings store of their own with a "now" the test moves by hand, and a
// notes store with a suggestion revision of its own.
#include "oru/Memory/Store/MemoryLocation.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/SuggestionDismissals.h"
#include "oru/Memory/Turns/SuggestionRevision.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Memory/MemoryTestSupport.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace SuggestionTest {

inline constexpr qint64 kDay = 24LL * 60 * 60 * 1000;
inline const QString kBootA = QStringLiteral("6a0f2c7e-0000-4000-8000-00000000000a");
inline const QString kBootB = QStringLiteral("6a0f2c7e-0000-4000-8000-00000000000b");

// The dismissals, installed for the fixture's lifetime.
struct Dismissals
{
    MemoryUserDefaults defaults;
    SuggestionDismissals::Stamp now{1'800'000'000'000, 5 * kDay, kBootA};
    SuggestionDismissals::Environment environment{&defaults, [this] { return now; }};

    Dismissals() { SuggestionDismissals::install(&environment); }
    ~Dismissals() { SuggestionDismissals::install(nullptr); }
    Dismissals(const Dismissals &) = delete;
    Dismissals &operator=(const Dismissals &) = delete;

    void remember(const QString &hash)
    {
        std::lock_guard guard(SuggestionDismissals::lock());
        SuggestionDismissals::remember(hash);
    }
    bool contains(const QString &hash) { return SuggestionDismissals::contains(hash); }
    QList<SuggestionDismissals::Entry> stored() const { return SuggestionDismissals::load(defaults); }
    QStringList storedHashes() const
    {
        QStringList hashes;
        for (const SuggestionDismissals::Entry &entry : stored())
            hashes << entry.hash;
        return hashes;
    }
    bool anyStored() const { return defaults.contains(QString::fromLatin1(SuggestionDismissals::kDismissalsKey)); }
    // Time passes on both clocks alike within one boot.
    void pass(qint64 ms)
    {
        now.wall += ms;
        now.elapsed += ms;
    }
};

// A notes store in a folder of its own (starting above every wash an earlier
// test made) and the suggestion revision the cards would watch.
struct StoreAndRevision
{
    SuggestionRevision revision;
    QTemporaryDir root;
    MemoryUserDefaults storeDefaults;
    std::shared_ptr<MemoryStore> store;

    StoreAndRevision()
    {
        SuggestionRevision::install(&revision);
        storeDefaults.set(QString::fromLatin1(MemoryLocation::kWashGenerationKey),
                          DefaultsValue(MemoryTest::freshWashGeneration()));
        store = std::make_shared<MemoryStore>(MemoryLocation(root.path() + QStringLiteral("/Memory"), &storeDefaults));
    }
    ~StoreAndRevision() { SuggestionRevision::install(nullptr); }

    // The revision once raises queued from other threads have run.
    qint64 settledRevision()
    {
        QCoreApplication::sendPostedEvents(&revision);
        return revision.value();
    }
};

} // namespace SuggestionTest
