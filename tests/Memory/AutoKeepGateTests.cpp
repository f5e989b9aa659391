// The gate on keeping a suggested note on its own: which situations refuse
// it and why, the first refusal shared by every copy of a gate, and
// remembering a dismissal so later keeps of the same note refuse.
#include "oru/Memory/Turns/AutoKeepGate.h"

#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/SuggestionDismissals.h"
#include "oru/Memory/Turns/SuggestionRecords.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Memory/SuggestionTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace AutoKeepGateTests {

namespace {

using Refusal = AutoKeepGate::Refusal;

// Each case writes its settings under these keys. A key left absent reads as on, so with nothing
// stored Memory and automatic keeps allow the note while the closed lock refuses it.
const QString kOn = QString::fromLatin1(MemorySettings::kMemoryOnKey);
const QString kKeeps = QString::fromLatin1(MemorySettings::kMemoryKeepsKey);
const QString kLock = QString::fromLatin1(MemorySettings::kMemoryLockKey);

// Never asked: the tests open the lock through the prompt override.
class UnusedOwnerCheck final : public OwnerCheck
{
public:
    QCoro::Task<Readiness> readiness() override { co_return Readiness::Unable; }
    QCoro::Task<bool> confirmOwner(QString) override { co_return false; }
};

// The gate is given settings, lock, existing flag and hash but no dismissal list; it finds
// dismissals through state reached outside its arguments, which is why dismiss() changes its
// answer.
struct GateFixture
{
    MemoryUserDefaults settings;
    SuggestionTest::Dismissals dismissals;
    MemoryLock lock{std::make_shared<UnusedOwnerCheck>()};
    // The hash is made from title and text together. "Plan" and "milk" reappear as the suggestion
    // block in SameSuggestionInAnotherAnswerSharesTheDismissal, which must arrive at this same
    // value.
    const QString hash = SuggestionRecords::dismissalHash(QStringLiteral("Plan"), QStringLiteral("milk"));

    // The returned gate holds pointers into this fixture, so neither it nor its copies may outlive
    // the fixture.
    AutoKeepGate gate(bool existing) { return AutoKeepGate(MemorySettings{&settings}, &lock, existing, hash); }
    void dismiss(const QString &which) { dismissals.remember(which); }
    void unlockLock()
    {
        // The override answers yes before it returns, so the lock is already open when the
        // assertion looks. A failed ASSERT leaves only this helper, not the calling test.
        lock.setAskOverride([](std::function<void(bool)> done) { done(true); });
        lock.unlock();
        ASSERT_TRUE(lock.unlockedThisLaunch());
    }
};

TEST(AutoKeepGate, DecidesByDismissalSwitchesAndTheLock)
{
    struct Case
    {
        const char *name;
        bool dismissed = false;
        // An empty optional means the key is never written, which is a different case from a
        // stored false.
        std::optional<DefaultsValue> on, keeps, lockSetting;
        bool existing = true;
        bool unlocked = false;
        // nullopt means the gate admits the note.
        std::optional<Refusal> refusal;
    };
    // Values are positional: dismissed, on, keeps, lock setting, existing, unlocked, refusal. Only
    // a stored bool false switches something off: the number 0 for Memory and the text "no" for
    // the lock both still read as on. Where a dismissal meets another reason, dismissed is the
    // expected answer.
    const Case cases[] = {
        {"everything absent, new note: the lock reads on and refuses it too", false, {}, {}, {}, false, false,
         Refusal::withdrawn},
        {"new note, lock opened this launch", false, {}, {}, {}, false, true, std::nullopt},
        {"new note, lock setting off", false, {}, {}, DefaultsValue(false), false, false, std::nullopt},
        {"everything absent, existing note: the lock reads on", false, {}, {}, {}, true, false, Refusal::withdrawn},
        {"existing note, lock opened this launch", false, {}, {}, {}, true, true, std::nullopt},
        {"existing note, lock setting off", false, {}, {}, DefaultsValue(false), true, false, std::nullopt},
        {"lock setting not a yes/no reads on", false, {}, {}, DefaultsValue(QStringLiteral("no")), true, false,
         Refusal::withdrawn},
        {"Memory off", false, DefaultsValue(false), {}, {}, false, true, Refusal::withdrawn},
        {"Memory not a yes/no reads on", false, DefaultsValue(0), {}, {}, false, true, std::nullopt},
        {"automatic keeps off", false, {}, DefaultsValue(false), {}, false, true, Refusal::withdrawn},
        {"dismissed before", true, {}, {}, {}, false, true, Refusal::dismissed},
        {"dismissed outranks Memory off", true, DefaultsValue(false), {}, {}, false, false, Refusal::dismissed},
        {"dismissed outranks keeps off", true, {}, DefaultsValue(false), {}, true, false, Refusal::dismissed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps an opened lock, a stored setting or a dismissal from
        // reaching the next row.
        GateFixture f;
        if (c.dismissed)
            f.dismiss(f.hash);
        // Every row also has a foreign dismissal, so the admitted rows show that only the gate's
        // own hash counts.
        f.dismiss(QStringLiteral("another suggestion"));
        if (c.on)
            f.settings.set(kOn, *c.on);
        if (c.keeps)
            f.settings.set(kKeeps, *c.keeps);
        if (c.lockSetting)
            f.settings.set(kLock, *c.lockSetting);
        if (c.unlocked)
            f.unlockLock();
        const AutoKeepGate gate = f.gate(c.existing);
        // The order of these four checks matters. refusal() works out the answer without storing
        // it, so refused() must still be empty; admits() then records the reason, and only after
        // it may refused() match the row.
        EXPECT_EQ(gate.refusal(), c.refusal);
        EXPECT_EQ(gate.refused(), std::nullopt) << "asking why records nothing";
        EXPECT_EQ(gate.admits(), !c.refusal.has_value());
        EXPECT_EQ(gate.refused(), c.refusal);
    }
}

TEST(AutoKeepGate, ReadsTheSettingsAfreshAtEveryCheck)
{
    GateFixture f;
    const AutoKeepGate gate = f.gate(true);
    // The lock setting is absent and reads on, so without this step the first admits() would
    // refuse already. The gate was built before the unlock, so it must also see the lock's current
    // state.
    f.unlockLock();
    EXPECT_TRUE(gate.admits());
    f.settings.set(kKeeps, DefaultsValue(false)); // switched off while the write runs
    EXPECT_FALSE(gate.admits());
    EXPECT_EQ(gate.refused(), Refusal::withdrawn);
}

TEST(AutoKeepGate, FirstRefusalIsKeptAndSharedByEveryCopy)
{
    GateFixture f;
    // The lock stays closed in this test, so the gate would answer withdrawn even before the
    // setting below changes.
    const AutoKeepGate gate = f.gate(false);
    const AutoKeepGate copy = gate; // e.g. the one the write's liveness check holds
    f.settings.set(kKeeps, DefaultsValue(false));
    EXPECT_FALSE(copy.admits());
    EXPECT_EQ(gate.refused(), Refusal::withdrawn) << "the copy's refusal is the gate's";

    // Then the same suggestion is dismissed on another card.
    f.dismiss(f.hash);
    // refusal() judges the present state, where a dismissal outranks the switched-off setting,
    // while refused() goes on returning what was recorded first.
    EXPECT_EQ(gate.refusal(), Refusal::dismissed) << "the check itself says dismissed now";
    EXPECT_FALSE(gate.admits());
    EXPECT_EQ(gate.refused(), Refusal::withdrawn) << "the first refusal wins";
    EXPECT_EQ(copy.refused(), Refusal::withdrawn);

    // A gate built anew shares nothing with the old one.
    EXPECT_EQ(f.gate(false).refused(), std::nullopt);
}

TEST(AutoKeepGate, RefusalsFromManyThreadsRecordOne)
{
    GateFixture f;
    f.settings.set(kOn, DefaultsValue(false));
    // Memory is switched off before the gate is built, so the expected reason is fixed before the
    // threads start.
    const AutoKeepGate gate = f.gate(false);
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([gate] {
            // Each thread captures its own copy of the gate, and the copies share one recorded
            // refusal: 4 threads times 50 calls make 200 competing attempts to record it.
            for (int j = 0; j < 50; ++j)
                EXPECT_FALSE(gate.admits());
        });
    // Joining first makes the read below see a finished result. It is also needed because
    // destroying a std::thread that is still joinable ends the program.
    for (std::thread &writer : writers)
        writer.join();
    EXPECT_EQ(gate.refused(), Refusal::withdrawn);
}

TEST(AutoKeepGate, OnlyAStepApprovedAsCreatingCountsAsANewNote)
{
    const auto recordWith = [](std::optional<MemoryWrite::Action> approved, bool withStep) {
        SuggestionRecord record{SuggestionRecord::Answer::kept, QStringLiteral("f")};
        // Without a step the approved argument is ignored, since the approval lives inside the
        // step.
        if (withStep) {
            record.step = PlannedBlock{};
            if (approved)
                record.step->approval = SuggestionApproval{*approved, QString(), QStringLiteral("app")};
        }
        return record;
    };
    // Only an approval as created gives false. Appended, replaced, a missing approval and a
    // missing step all count as changing an existing note.
    EXPECT_FALSE(AutoKeepGate::changesExistingNote(recordWith(MemoryWrite::Action::created, true)));
    EXPECT_TRUE(AutoKeepGate::changesExistingNote(recordWith(MemoryWrite::Action::appended, true)));
    EXPECT_TRUE(AutoKeepGate::changesExistingNote(recordWith(MemoryWrite::Action::replaced, true)));
    EXPECT_TRUE(AutoKeepGate::changesExistingNote(recordWith(std::nullopt, true))) << "no approval";
    EXPECT_TRUE(AutoKeepGate::changesExistingNote(recordWith(std::nullopt, false))) << "no step";
}

TEST(AutoKeepGate, SameSuggestionInAnotherAnswerSharesTheDismissal)
{
    GateFixture f;
    const QString answer = QStringLiteral("Sure.\n<<<ORUSUGGEST Plan>>>\nmilk\n<<<ORUENDSUGGEST>>>");
    // The record's fingerprint covers the text "milk" alone, whereas the gate's hash also takes in
    // the title.
    SuggestionRecord record{SuggestionRecord::Answer::kept, SuggestionRecords::fingerprint(QStringLiteral("milk"))};
    record.step = PlannedBlock{};
    record.step->approval = SuggestionApproval{MemoryWrite::Action::created, QString(), QStringLiteral("app")};
    const std::optional<AutoKeepGate> gate =
        SuggestionRecords::keepGate(answer, record, MemorySettings{&f.settings}, &f.lock);
    ASSERT_TRUE(gate);
    EXPECT_EQ(gate->hash(), f.hash);
    // The approval says created, so keepGate builds the gate for a new note.
    EXPECT_FALSE(gate->existing());
    f.unlockLock();
    EXPECT_TRUE(gate->admits());
    // The gate has admitted once by now; a later dismissal still turns its next answer.
    f.dismiss(f.hash); // dismissed under another answer
    EXPECT_EQ(gate->refusal(), Refusal::dismissed);
    EXPECT_FALSE(SuggestionRecords::keepGate(QStringLiteral("No suggestion here."), record,
                                             MemorySettings{&f.settings}, &f.lock))
        << "nothing to keep, no gate";
}

TEST(AutoKeepGate, RememberDismissalRemembersAndTellsTheCards)
{
    GateFixture f;
    SuggestionTest::StoreAndRevision s;

    // The notes lock is held meanwhile: remembering waits for it, since it
    // always comes first.
    std::unique_lock notes(*s.store->location().lock);
    // The notes lock must be released before waiting on the future. The other way round, this
    // thread would wait for work that is itself waiting for the lock held here.
    QFuture<void> remembering = AutoKeepGate::startRememberingDismissal(s.store, f.hash);
    notes.unlock();
    remembering.waitForFinished();
    EXPECT_TRUE(SuggestionDismissals::contains(f.hash));
    EXPECT_EQ(f.gate(false).refusal(), Refusal::dismissed);
    // One remembered dismissal moves the revision exactly once.
    EXPECT_EQ(s.settledRevision(), 1);
}

TEST(AutoKeepGate, AFailedRememberIsNotReportedToTheCards)
{
    GateFixture f;
    SuggestionTest::StoreAndRevision s;

    // The clock cannot be read, so nothing can be stamped.
    f.dismissals.environment.now = []() -> SuggestionDismissals::Stamp { throw std::runtime_error("the clock broke"); };
    // This form runs in the calling thread and must not let the clock's exception out, or the test
    // would end here.
    AutoKeepGate::rememberDismissal(*s.store, f.hash);
    EXPECT_EQ(s.settledRevision(), 0);
    EXPECT_FALSE(f.dismissals.anyStored()) << "nothing half-stored";
    // Both locks were let go.
    EXPECT_TRUE(s.store->location().lock->try_lock());
    // Gives back the lock that the successful try_lock above has just taken.
    s.store->location().lock->unlock();
    // The probe runs on another thread because a try_lock by a thread that already owns the mutex
    // would prove nothing: it is undefined for a plain mutex and succeeds for a recursive one.
    std::thread other([] {
        std::unique_lock dismissals(SuggestionDismissals::lock(), std::try_to_lock);
        EXPECT_TRUE(dismissals.owns_lock());
    });
    other.join();
}

} // namespace

}  // namespace AutoKeepGateTests
