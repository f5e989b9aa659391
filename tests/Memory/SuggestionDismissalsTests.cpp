// The remembered dismissals of suggested notes: what they keep, how long (by
// the boot clock within a boot, by the wall clock across boots), pruning,
// what an unreadable list reads as, and the wash forgetting them; and the
// revision the suggestion cards watch.
#include "oru/Memory/Turns/SuggestionDismissals.h"

#include "tests/Memory/SuggestionTestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

namespace SuggestionDismissalsTests {

namespace {

using SuggestionDismissals::Entry;
using SuggestionDismissals::Stamp;
using SuggestionTest::Dismissals;
using SuggestionTest::kBootA;
using SuggestionTest::kBootB;
using SuggestionTest::kDay;

// Rows are written relative to this, so the limit itself and one millisecond below it stay exact.
constexpr qint64 kLifetime = SuggestionDismissals::kLifetimeMs;
// The key the list is stored under, for tests that put raw values there or compare its bytes.
const QString kKey = QString::fromLatin1(SuggestionDismissals::kDismissalsKey);

TEST(SuggestionDismissals, RememberedHashIsContainedAndOthersAreNot)
{
    Dismissals d;
    EXPECT_FALSE(d.contains(QStringLiteral("aa")));
    d.remember(QStringLiteral("aa"));
    EXPECT_TRUE(d.contains(QStringLiteral("aa")));
    EXPECT_FALSE(d.contains(QStringLiteral("bb")));
    // Looking up the unknown hash must not add an entry. ASSERT, because front() on an empty list
    // is undefined.
    ASSERT_EQ(d.stored().size(), 1);
    EXPECT_EQ(d.stored().front(), (Entry{QStringLiteral("aa"), d.now}));
}

// The limit is exclusive: an age of exactly thirty days has expired. Within one boot the wall
// clock has no say in either direction.
TEST(SuggestionDismissals, ExpireAtThirtyDaysOnTheBootClock)
{
    struct Case
    {
        const char *name;
        qint64 elapsed;    // boot-clock time since the dismissal
        qint64 wallShift;  // how far the wall clock moved meanwhile
        bool contained;
    };
    // The last row has 41 days on the wall clock but one on the boot clock and is kept. The
    // set-back row before it has minus ten days on the wall but thirty on the boot clock and is
    // gone.
    const Case cases[] = {
        {"29 days 23 hours", kLifetime - 60 * 60 * 1000, kLifetime - 60 * 60 * 1000, true},
        {"one ms short of 30 days", kLifetime - 1, kLifetime - 1, true},
        {"30 days", kLifetime, kLifetime, false},
        {"a day, wall clock set back a day", kDay, 0, true},
        {"a day, wall clock set back 60 days", kDay, -60 * kDay, true},
        {"30 days, wall clock set back 40 days", kLifetime, kLifetime - 40 * kDay, false},
        {"a day, wall clock set forward 40 days", kDay, 41 * kDay, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dismissals d;
        d.remember(QStringLiteral("aa"));
        // The clocks are moved separately so that a row can set them apart; the boot identity
        // stays the same.
        d.now.elapsed += c.elapsed;
        d.now.wall += c.wallShift;
        EXPECT_EQ(d.contains(QStringLiteral("aa")), c.contained);
        // Must follow contains(), because it is the read that prunes the stored list.
        EXPECT_EQ(d.storedHashes(), c.contained ? QStringList{QStringLiteral("aa")} : QStringList{})
            << "an expired entry is gone from the store after the read";
    }
}

TEST(SuggestionDismissals, WallClockChangesWithinABootDoNotChangeTheAge)
{
    Dismissals d;
    d.remember(QStringLiteral("aa"));
    d.pass(10 * kDay);
    d.now.wall -= kDay; // set back a day
    EXPECT_TRUE(d.contains(QStringLiteral("aa")));
    d.now.wall += 3 * kDay; // then forward two days past where it was
    EXPECT_TRUE(d.contains(QStringLiteral("aa")));
    // On the boot clock this makes 10 days plus 20 days less 1 ms. The two wall clock jumps above
    // add nothing, and the final millisecond reaches the limit.
    d.pass(kLifetime - 10 * kDay - 1);
    EXPECT_TRUE(d.contains(QStringLiteral("aa"))) << "still one ms short of 30 days on the boot clock";
    d.pass(1);
    EXPECT_FALSE(d.contains(QStringLiteral("aa")));
}

// Boot clocks of different boots cannot be subtracted, so the first read after a reboot takes the
// age from the wall clock and rewrites the stamp in terms of the new boot.
TEST(SuggestionDismissals, AfterARebootAgeFollowsTheWallClockAndIsRebased)
{
    Dismissals d;
    d.remember(QStringLiteral("aa"));
    // Rebooted ten days later: the boot clock starts again near zero.
    d.now = Stamp{d.now.wall + 10 * kDay, 2 * 60 * 60 * 1000, kBootB};
    // This read does the rebasing, so it has to come before the stored entry is inspected.
    EXPECT_TRUE(d.contains(QStringLiteral("aa")));
    const QList<Entry> rebased = d.stored();
    ASSERT_EQ(rebased.size(), 1);
    EXPECT_EQ(rebased.front().stamp.boot, kBootB);
    EXPECT_EQ(rebased.front().stamp.wall, d.now.wall - 10 * kDay);
    // Two hours less ten days is minus 238 hours, and subtracting that from the present two hours
    // gives ten days again.
    EXPECT_EQ(rebased.front().stamp.elapsed, d.now.elapsed - 10 * kDay) << "negative: older than this boot";

    // From now on the boot clock measures it, whatever the wall clock does.
    d.now.wall -= 100 * kDay;
    // Ten days before the rebase plus twenty less 1 ms is one short of the limit. The wall clock,
    // set back 100 days, would give an age of zero and keep the entry for too long.
    d.now.elapsed += 20 * kDay - 1;
    EXPECT_TRUE(d.contains(QStringLiteral("aa")));
    d.now.elapsed += 1;
    EXPECT_FALSE(d.contains(QStringLiteral("aa")));
}

TEST(SuggestionDismissals, WithoutABootIdentityAgesFollowTheWallClock)
{
    Dismissals d;
    d.now.boot = std::nullopt;
    d.remember(QStringLiteral("aa"));
    EXPECT_EQ(d.stored().front().stamp.boot, std::nullopt);
    EXPECT_FALSE(Json::write(d.stored().front().toJson()).contains("boot")) << "no key for an unknown boot";

    d.now.wall -= 5 * kDay; // before the stored time: age 0, kept
    // A whole lifetime on the boot clock would expire the entry if that clock were used without an
    // identity.
    d.now.elapsed += kLifetime;
    EXPECT_TRUE(d.contains(QStringLiteral("aa")));
    // The read above moved the stamp to the set-back time, so the age is now the full thirty days.
    // Measured from the first stamp it would be 25 days, and the entry would still be there.
    d.now.wall += kLifetime;
    EXPECT_FALSE(d.contains(QStringLiteral("aa")));
}

TEST(SuggestionDismissals, AgeTakesTheWallClockWhenTheBootClockRanBackwards)
{
    // Same boot identity but a smaller boot clock cannot be the same boot's
    // time line; the wall clock decides, and never below zero.
    const Stamp entry{1000, 5000, kBootA};
    // The boot clock went from 5000 to 4000, so the wall clock counts: 4000 - 1000 = 3000. In the
    // next line it gives 500 - 1000, which is raised to 0.
    EXPECT_EQ(SuggestionDismissals::ageMs(entry, Stamp{4000, 4000, kBootA}), 3000);
    EXPECT_EQ(SuggestionDismissals::ageMs(entry, Stamp{500, 4000, kBootA}), 0);
    // The boot clock moved forward, 7000 - 5000 = 2000, so the wall difference of 899,000 is
    // ignored.
    EXPECT_EQ(SuggestionDismissals::ageMs(entry, Stamp{900'000, 7000, kBootA}), 2000);
}

TEST(SuggestionDismissals, OrdinaryReadsDoNotRewriteTheStore)
{
    Dismissals d;
    d.remember(QStringLiteral("aa"));
    d.pass(kDay);
    const QByteArray before = d.defaults.dataOr(kKey);
    // Created after remember(), so it counts only writes caused by the reads.
    QSignalSpy writes(&d.defaults, &UserDefaults::changed);
    // Re-stamping within one boot moves nothing; a wall clock a little off
    // stays within the tolerance.
    d.now.wall += SuggestionDismissals::kRestampToleranceMs;
    // A difference equal to the tolerance still counts as none, so the bytes stay the same.
    EXPECT_TRUE(d.contains(QStringLiteral("aa")));
    EXPECT_EQ(writes.size(), 0);
    EXPECT_EQ(d.defaults.dataOr(kKey), before);
    // Beyond it the entry is re-stamped onto the wall clock of now.
    d.now.wall += 1;
    // The drift is measured against the stored stamp. The read before wrote nothing, so this one
    // millisecond comes on top of the full tolerance and crosses it.
    EXPECT_TRUE(d.contains(QStringLiteral("aa")));
    EXPECT_EQ(writes.size(), 1);
    // The new wall time is the present one less the age on the boot clock, one day, so the age
    // survives the re-stamping.
    EXPECT_EQ(d.stored().front().stamp.wall, d.now.wall - kDay);
}

TEST(SuggestionDismissals, RememberingAgainMovesTheHashToTheEndWithAFreshStamp)
{
    Dismissals d;
    d.remember(QStringLiteral("aa"));
    d.pass(kDay);
    d.remember(QStringLiteral("bb"));
    d.pass(kDay);
    d.remember(QStringLiteral("aa"));
    // The list runs from oldest to newest and holds a hash once: the earlier entry is removed, not
    // left beside the new one.
    EXPECT_EQ(d.storedHashes(), (QStringList{QStringLiteral("bb"), QStringLiteral("aa")}));
    EXPECT_EQ(d.stored().back().stamp, d.now);
    // Day 31 of the test: aa was stamped again on day 2 and is 29 days old, while bb from day 1
    // has reached 30.
    d.pass(kLifetime - kDay);
    EXPECT_TRUE(d.contains(QStringLiteral("aa"))) << "its 30 days started afresh";
    EXPECT_FALSE(d.contains(QStringLiteral("bb")));
}

TEST(SuggestionDismissals, KeepsTheNewestTwoHundred)
{
    Dismissals d;
    // The bound is inclusive, so this stores one more than the maximum: h0 to h200 are 201
    // entries, and h0 has to go.
    for (int index = 0; index <= SuggestionDismissals::kMaxEntries; ++index) {
        d.remember(QStringLiteral("h%1").arg(index));
        d.pass(1);
    }
    const QStringList hashes = d.storedHashes();
    ASSERT_EQ(hashes.size(), SuggestionDismissals::kMaxEntries);
    EXPECT_EQ(hashes.front(), QStringLiteral("h1")) << "the oldest was pushed out";
    EXPECT_EQ(hashes.back(), QStringLiteral("h200"));
    EXPECT_FALSE(d.contains(QStringLiteral("h0")));
}

TEST(SuggestionDismissals, UnreadableStoreReadsAsEmptyAndIsReplacedByTheNextDismissal)
{
    struct Case
    {
        const char *name;
        std::optional<DefaultsValue> value;
    };
    // The first row starts with a sound entry, so it shows that one bad entry makes the whole list
    // unreadable. The last row holds a sound list too, but as a string and not as bytes.
    const Case cases[] = {
        {"an entry without wall", DefaultsValue(QByteArray(R"([{"hash":"old","wall":1,"elapsed":2},)"
                                                           R"({"hash":"zz","elapsed":2}])"))},
        {"not JSON", DefaultsValue(QByteArray("[{"))},
        {"not a list", DefaultsValue(QByteArray(R"({"hash":"zz"})"))},
        {"a wall that is not an integer", DefaultsValue(QByteArray(R"([{"hash":"zz","wall":1.5,"elapsed":2}])"))},
        {"not data", DefaultsValue(QStringLiteral(R"([{"hash":"zz","wall":1,"elapsed":2}])"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dismissals d;
        d.defaults.set(kKey, *c.value);
        EXPECT_TRUE(d.stored().isEmpty());
        EXPECT_FALSE(d.contains(QStringLiteral("zz")));
        d.remember(QStringLiteral("new"));
        // Only the new hash is left: the unreadable value is overwritten, and nothing is rescued
        // from it.
        EXPECT_EQ(d.storedHashes(), QStringList{QStringLiteral("new")});
    }
}

TEST(SuggestionDismissals, EntryCodingKeepsTheKeysAndAcceptsAMissingBoot)
{
    const Entry entry{QStringLiteral("ab"), Stamp{1'700'000'000'123, -42, kBootA}};
    // Compares exact bytes, key order included. A renamed key would make lists already stored
    // unreadable, as a missing wall does above. The elapsed time is negative here because rebasing
    // after a reboot produces such values.
    EXPECT_EQ(Json::write(entry.toJson()),
              QByteArray(R"({"hash":"ab","wall":1700000000123,"elapsed":-42,"boot":")") + kBootA.toUtf8() + "\"}");
    EXPECT_EQ(Entry::fromJson(entry.toJson()), entry);
    const Entry bootless = Entry::fromJson(Json::parse(R"({"hash":"ab","wall":1,"elapsed":2})"));
    EXPECT_EQ(bootless, (Entry{QStringLiteral("ab"), Stamp{1, 2, std::nullopt}}));
}

TEST(SuggestionDismissals, SystemStampReadsThisBoot)
{
    const Stamp first = SuggestionDismissals::systemStamp();
    const Stamp second = SuggestionDismissals::systemStamp();
    EXPECT_GT(first.elapsed, 0);
    // Two readings can fall in the same millisecond, so equal is allowed.
    EXPECT_GE(second.elapsed, first.elapsed);
    EXPECT_EQ(first.boot, second.boot) << "one identity per process";
    // The identity is optional, and ages then follow the wall clock. A UUID is 32 hex digits and 4
    // hyphens.
    if (first.boot) {
        EXPECT_EQ(first.boot->size(), 36) << "the kernel's boot identity is a UUID";
    }
}

TEST(SuggestionDismissals, WashForgetsThemAndTellsTheCards)
{
    Dismissals d;
    SuggestionTest::StoreAndRevision f;
    // The wash clears the dismissals only through this step, so it must be installed before wash()
    // runs.
    SuggestionDismissals::installWashStep(*f.store);

    d.remember(QStringLiteral("aa"));
    // Without an entry in place, the checks after the wash would pass even if it did nothing.
    ASSERT_TRUE(d.contains(QStringLiteral("aa")));
    EXPECT_TRUE(f.store->wash());
    // Asked before contains(), which can change the stored list itself.
    EXPECT_FALSE(d.anyStored());
    EXPECT_FALSE(d.contains(QStringLiteral("aa")));
    EXPECT_EQ(f.settledRevision(), 1);
}

TEST(SuggestionRevision, SwitchingMemoryOffTellsTheCards)
{
    SuggestionTest::StoreAndRevision f;
    MemoryUserDefaults settings;
    MemorySwitch::Effects effects = MemorySwitch::Effects::standard();
    // The standard effects are pointed at local settings and this test's store before the first
    // switch, so both switches act on those.
    effects.switchDefaults = &settings;
    effects.generationDefaults = &settings;
    effects.store = f.store.get();
    // Switched on first, so that switching off is a real change.
    MemorySwitch::set(true, effects);
    EXPECT_EQ(f.settledRevision(), 0) << "switching on retires nothing";
    MemorySwitch::set(false, effects);
    EXPECT_EQ(f.settledRevision(), 1);
    EXPECT_EQ(SuggestionDismissals::generation(settings), 1);
}

TEST(SuggestionRevision, BumpOnTheInterfaceThreadNotifiesAtOnce)
{
    SuggestionRevision revision;
    SuggestionRevision::install(&revision);
    QSignalSpy changes(&revision, &SuggestionRevision::valueChanged);
    SuggestionRevision::bump();
    // Each bump notifies for itself: two bumps give two signals and are not merged into one.
    SuggestionRevision::bump();
    EXPECT_EQ(revision.value(), 2);
    EXPECT_EQ(changes.size(), 2);
    revision.setValue(2);
    EXPECT_EQ(changes.size(), 2) << "setting the same value tells nobody";
    // The revision is a local object, so it has to be uninstalled before it is destroyed, or a
    // later bump would reach a dead object.
    SuggestionRevision::install(nullptr);
}

TEST(SuggestionRevision, BumpFromAnotherThreadWaitsForTheInterfaceThread)
{
    SuggestionRevision revision;
    SuggestionRevision::install(&revision);
    std::thread worker([] { SuggestionRevision::bump(); });
    // After the join the bump has returned, so a value still at 0 shows that the raise was queued
    // and not carried out by the worker.
    worker.join();
    EXPECT_EQ(revision.value(), 0) << "nothing changes before the interface thread runs the raise";
    // No event loop runs in this test, so the events queued for this object are delivered by hand,
    // on the thread that owns it.
    QCoreApplication::sendPostedEvents(&revision);
    EXPECT_EQ(revision.value(), 1);
    SuggestionRevision::install(nullptr);
}

} // namespace

}  // namespace SuggestionDismissalsTests
