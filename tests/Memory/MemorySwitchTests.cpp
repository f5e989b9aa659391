// The Memory switch and its siblings: on while never set or not a yes/no
// value; what flipping the switch does to the suggestion counter, the
// suggestion cards and the notes store's revision; the counter never loses a
// raise to a concurrent one.
#include "oru/Memory/MemorySwitch.h"

#include "oru/Memory/MemoryMigration.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace MemorySwitchTests {

namespace {

// The key names come from the code under test, so what a test stores is what the readers look up.
// The first three go into the switch's settings, while the generation key belongs to the separate
// standard settings.
const QString kOn = QString::fromLatin1(MemorySettings::kMemoryOnKey);
const QString kKeeps = QString::fromLatin1(MemorySettings::kMemoryKeepsKey);
const QString kLock = QString::fromLatin1(MemorySettings::kMemoryLockKey);
const QString kGeneration = QString::fromLatin1(SuggestionDismissals::kGenerationKey);

TEST(MemorySwitchSettings, EachSwitchIsOffOnlyWhenAYesNoFalseIsStoredUnderItsOwnKey)
{
    struct Stored
    {
        // An empty value means the key is left absent, which is a different case from storing
        // something that is not a yes/no value.
        const char *name;
        std::optional<DefaultsValue> value;
        bool reads;
    };
    // Only a stored boolean false reads as off. The text "NO", the number 0 and a list holding
    // false all read as on, so a reader that converted values loosely would fail here.
    const QList<Stored> stored = {
        {"never set", std::nullopt, true},
        {"true", DefaultsValue(true), true},
        {"false", DefaultsValue(false), false},
        {"a text", DefaultsValue(QStringLiteral("NO")), true},
        {"a number", DefaultsValue(qint64(0)), true},
        {"a list", DefaultsValue(DefaultsArray{DefaultsValue(false)}), true},
    };
    struct Key
    {
        QString key;
        // A pointer to the getter lets one loop run the same rows through all three switches.
        bool (MemorySettings::*read)() const;
    };
    const QList<Key> keys = {{kOn, &MemorySettings::memoryOn},
                             {kKeeps, &MemorySettings::keeps},
                             {kLock, &MemorySettings::lock}};
    for (const Key &key : keys) {
        for (const Stored &s : stored) {
            // A new store for each pair keeps the "never set" row truly without a key and leaves
            // the other two switches unset for the check below.
            MemoryUserDefaults defaults;
            if (s.value)
                defaults.set(key.key, *s.value);
            const MemorySettings settings{&defaults};
            EXPECT_EQ(boolDefaultingTrue(key.key, defaults), s.reads) << key.key.toStdString() << ": " << s.name;
            EXPECT_EQ((settings.*key.read)(), s.reads) << key.key.toStdString() << ": " << s.name;
            // The other two switches are not touched by this one.
            for (const Key &other : keys) {
                if (other.key != key.key) {
                    EXPECT_TRUE((settings.*other.read)()) << other.key.toStdString() << " after " << s.name;
                }
            }
        }
    }
    const MemorySettings none{};
    EXPECT_TRUE(none.memoryOn() && none.keeps() && none.lock()) << "no settings store: Memory works as never set";
}

TEST(MemorySwitchSettings, AnOldSwitchCarriedOverReadsTheSameThroughTheOneReader)
{
    MemoryUserDefaults defaults;
    defaults.set(QString::fromLatin1(MemorySettings::kMemoryEnabledLegacyKey), DefaultsValue(false));
    EXPECT_TRUE(MemorySettings{&defaults}.memoryOn()) << "the old key alone is not read";
    MemorySettings::migrateEnabledKey(defaults);
    EXPECT_FALSE(MemorySettings{&defaults}.memoryOn());
}

class MemorySwitchTest : public ::testing::Test
{
public:
    // The store is built from the directory and the settings, so both must stay declared above it:
    // members are initialized in declaration order, whatever the order written here. Destruction
    // runs in reverse, so the store goes before its directory is removed.
    MemorySwitchTest()
        : store(MemoryLocation(m_dir.filePath(QStringLiteral("app")), &settings))
    {
        // The effects point at this fixture's own members, and the two settings stores are kept
        // apart so that a counter written to the wrong one shows up.
        effects.switchDefaults = &settings;
        effects.generationDefaults = &standard;
        effects.store = &store;
        effects.bumpSuggestionRevision = [this] { ++suggestionBumps; };
    }

private:
    QTemporaryDir m_dir;

public:
    MemoryUserDefaults settings;  // the switch
    MemoryUserDefaults standard;  // the suggestion counter
    MemoryStore store;
    MemorySwitch::Effects effects;
    int suggestionBumps = 0;
};

TEST_F(MemorySwitchTest, SwitchingOffRetiresSuggestionsUnderWayAndEveryFlipWakesTheNotesWatchers)
{
    struct Case
    {
        const char *name;
        std::optional<bool> before;  // nothing: never set
        bool on;
        bool demo;
        // How much the counter should rise from its starting value, not the value it should end
        // at.
        qint64 generationRaise;
        int suggestionBumps;
    };
    // Switching off raises the counter even when the switch was off already, so "off again" goes
    // from 41 to 42. In a demonstration it stays at 41, yet the switch is still stored and the
    // store's revision still moves.
    const QList<Case> cases = {
        {"off from never set", std::nullopt, false, false, 1, 1},
        {"off from on", true, false, false, 1, 1},
        {"off again", false, false, false, 1, 1},
        {"on from off", false, true, false, 0, 0},
        {"on from never set", std::nullopt, true, false, 0, 0},
        {"off in a demonstration", true, false, true, 0, 0},
        {"on in a demonstration", false, true, true, 0, 0},
    };
    for (const Case &c : cases) {
        // The rows share one fixture, so the previous row's value must go first or "never set"
        // would not be tested.
        settings.remove(kOn);
        if (c.before)
            settings.set(kOn, DefaultsValue(*c.before));
        // Starting at 41 tells a raise, which gives 42, from a counter started again at 1.
        standard.set(kGeneration, DefaultsValue(qint64(41)));
        suggestionBumps = 0;
        effects.isDemo = c.demo;
        // Read anew for each row, because the shared store's revision keeps climbing from flip to
        // flip.
        const qint64 revision = store.revision();

        MemorySwitch::set(c.on, effects);

        EXPECT_EQ(settings.boolValue(kOn), c.on) << c.name;
        EXPECT_EQ(SuggestionDismissals::generation(standard), 41 + c.generationRaise) << c.name;
        EXPECT_FALSE(settings.contains(kGeneration)) << c.name << ": the counter lives in the standard settings";
        EXPECT_EQ(suggestionBumps, c.suggestionBumps) << c.name;
        EXPECT_EQ(store.revision(), revision + 1) << c.name << ": both ways wake what waits on Memory";
    }
}

TEST_F(MemorySwitchTest, ToggleFlipsWhatTheSwitchReadsNow)
{
    struct Case
    {
        const char *name;
        std::optional<DefaultsValue> stored;
        bool after;
    };
    // The last row stores the text "off", which reads as on, so toggling writes a real false.
    const QList<Case> cases = {
        {"never set reads on, so it goes off", std::nullopt, false},
        {"on", DefaultsValue(true), false},
        {"off", DefaultsValue(false), true},
        {"a text reads on", DefaultsValue(QStringLiteral("off")), false},
    };
    for (const Case &c : cases) {
        settings.remove(kOn);
        if (c.stored)
            settings.set(kOn, *c.stored);
        // The returned state and the stored one are checked separately, since either could be
        // wrong alone.
        EXPECT_EQ(MemorySwitch::toggle(effects), c.after) << c.name;
        EXPECT_EQ(settings.boolValue(kOn), c.after) << c.name;
    }
}

TEST(MemorySwitchGeneration, ConcurrentRaisesEachCountAndTheTopOfTheRangeWraps)
{
    MemoryUserDefaults defaults;
    EXPECT_EQ(SuggestionDismissals::generation(defaults), 0);
    defaults.set(kGeneration, DefaultsValue(QStringLiteral("seven")));
    // This raise leaves the counter at 1, which is the 1 in the sum checked after the threads
    // finish.
    EXPECT_EQ(SuggestionDismissals::raiseGeneration(defaults), 1) << "a value that is not a number counts as 0";

    constexpr int threads = 8;
    constexpr int raises = 200;
    std::vector<std::thread> writers;
    // The threads share one settings store by reference, so their raises can overlap.
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < raises; ++i)
                SuggestionDismissals::raiseGeneration(defaults);
        });
    // All raises must be finished before the total is read, and destroying a thread that was not
    // joined would end the program.
    for (auto &writer : writers)
        writer.join();
    // 8 threads of 200 raises on top of 1 give 1601. Two raises that read the same old value would
    // leave the total lower.
    EXPECT_EQ(SuggestionDismissals::generation(defaults), 1 + threads * raises);

    // One raise from the largest qint64 must land on the smallest. Plain signed addition would be
    // undefined there, so the wrap is a rule to keep when changing how the counter is raised.
    defaults.set(kGeneration, DefaultsValue(std::numeric_limits<qint64>::max()));
    EXPECT_EQ(SuggestionDismissals::raiseGeneration(defaults), std::numeric_limits<qint64>::min());
}

} // namespace

}  // namespace MemorySwitchTests
