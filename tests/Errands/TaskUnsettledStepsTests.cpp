/*
 * Checks the bookkeeping for steps that were sent but whose cost is not yet known. An errand lists
 * such steps by key and sending time; a settling pass asks for a receipt for each one except the
 * pending step, applies the answers and saves once if it asked for anything. When steps remain
 * unsettled, the errand is paused with a note, or a follow-up is rolled back. The pass reaches its
 * runner only through hooks, which a fake runner supplies here while counting calls. Clock tests
 * at the end cover how long a pending step may be sent again.
 */
#include "oru/Errands/Runtime/TaskUnsettledSteps.h"

#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

namespace TaskUnsettledStepsTests {

using namespace TaskUnsettledSteps;
using namespace std::chrono_literals;

namespace {

// Counts from a fixed UTC instant, so expected times never depend on the wall clock or the local
// time zone.
QDateTime at(qint64 secondsAfter)
{
    return QDateTime::fromSecsSinceEpoch(1'800'000'000 + secondsAfter, Qt::UTC);
}

OruTask errand()
{
    // The id is random, so whole errands compare equal only when one was copied from the other.
    OruTask task;
    task.id = QUuid::createUuid();
    task.ask = QStringLiteral("Book a table");
    task.title = task.ask;
    task.createdAt = task.updatedAt = at(0);
    return task;
}

TaskUnsettledStep entry(const char *key, qint64 sentAfter) { return {QString::fromLatin1(key), at(sentAfter)}; }

using Entries = QList<TaskUnsettledStep>;

TEST(TaskUnsettledStepsTest, AddKeepsOrderAndListsAKeyOnce)
{
    OruTask task = errand();
    addUnsettledStep(task, QStringLiteral("k1"), at(1));
    addUnsettledStep(task, QStringLiteral("k2"), at(2));
    // Adding a listed key again changes neither its place nor its time: k1 keeps second 1 and does
    // not move to 3.
    addUnsettledStep(task, QStringLiteral("k1"), at(3));
    EXPECT_EQ(task.unsettledSteps, (Entries{entry("k1", 1), entry("k2", 2)}));
}

TEST(TaskUnsettledStepsTest, RemoveTakesEveryEntryOfTheKeyAndNeverStoresAnEmptyList)
{
    OruTask task = errand();
    task.unsettledSteps = Entries{entry("k1", 1), entry("k2", 2), entry("k1", 3), entry("k3", 4)};

    // Without a key nothing is removed, so all four entries must still be there.
    removeUnsettledStep(task, std::nullopt);
    EXPECT_EQ(task.unsettledSteps->size(), 4);

    removeUnsettledStep(task, QStringLiteral("k1"));
    EXPECT_EQ(task.unsettledSteps, (Entries{entry("k2", 2), entry("k3", 4)}));

    removeUnsettledStep(task, QStringLiteral("k2"));
    removeUnsettledStep(task, QStringLiteral("k3"));
    EXPECT_FALSE(task.unsettledSteps) << "an empty list is stored as absent";

    // Removing from an absent list must be harmless and must not create an empty one.
    removeUnsettledStep(task, QStringLiteral("k3"));
    EXPECT_FALSE(task.unsettledSteps);
}

struct AdoptCase
{
    std::string name;
    // An empty optional means that no step is pending.
    std::optional<QString> pendingKey;
    // When this is absent, the time passed to adoptingPendingStep is used as the entry's date.
    std::optional<QDateTime> pendingSentAt;
    std::optional<Entries> before;
    std::optional<Entries> after;
};

std::ostream &operator<<(std::ostream &out, const AdoptCase &c) { return out << c.name; }

class TaskUnsettledStepsAdopt : public testing::TestWithParam<AdoptCase>
{
};

TEST_P(TaskUnsettledStepsAdopt, ListsThePendingStepOnce)
{
    const AdoptCase &c = GetParam();
    OruTask task = errand();
    task.pendingKey = c.pendingKey;
    task.pendingSentAt = c.pendingSentAt;
    task.unsettledSteps = c.before;

    const OruTask adopted = adoptingPendingStep(task, at(500));
    EXPECT_EQ(adopted.unsettledSteps, c.after);
    // The later time makes a repeated adoption visible: an entry dated 500 by the first call must
    // not be dated 900 by the second. The whole errand is compared, so no other field may change
    // either.
    EXPECT_EQ(adoptingPendingStep(adopted, at(900)), adopted) << "making a runner again adds nothing";
}

// An empty pair of braces stands for an absent value, so "NoPendingStep" also shows that no empty
// list is created. In "AlreadyListed" the entry keeps its time of 90 although the pending step
// says 100, because the key alone decides whether it is listed.
INSTANTIATE_TEST_SUITE_P(
    Unsettled, TaskUnsettledStepsAdopt,
    testing::Values(AdoptCase{"NoPendingStep", {}, {}, {}, {}},
                    AdoptCase{"DatedWhenFirstSent", QStringLiteral("p"), at(100), {}, Entries{entry("p", 100)}},
                    AdoptCase{"DatedNowWithoutASendingTime", QStringLiteral("p"), {}, {}, Entries{entry("p", 500)}},
                    AdoptCase{"AppendedAfterEarlierSteps", QStringLiteral("p"), at(100), Entries{entry("k", 50)},
                              Entries{entry("k", 50), entry("p", 100)}},
                    AdoptCase{"AlreadyListed", QStringLiteral("p"), at(100), Entries{entry("p", 90)},
                              Entries{entry("p", 90)}}),
    [](const testing::TestParamInfo<AdoptCase> &info) { return info.param.name; });

// The same list is read twice. The entry for p is left out only once p is the pending key, and the
// list itself is not changed.
TEST(TaskUnsettledStepsTest, StepsToSettleLeaveThePendingStepOut)
{
    OruTask task = errand();
    task.unsettledSteps = Entries{entry("k1", 1), entry("p", 2), entry("k2", 3)};
    EXPECT_EQ(stepsToSettle(task), (Entries{entry("k1", 1), entry("p", 2), entry("k2", 3)}));
    task.pendingKey = QStringLiteral("p");
    EXPECT_EQ(stepsToSettle(task), (Entries{entry("k1", 1), entry("k2", 3)}));
}

struct ReceiptCase
{
    std::string name;
    TaskReceipt receipt;
    // True when the entry for k1 must remain, because its cost is still open.
    bool stays;
    // The expected total, counted from the 1,000 the errand has already spent.
    qint64 spentAfter;
    bool stepAdded;
};

std::ostream &operator<<(std::ostream &out, const ReceiptCase &c) { return out << c.name; }

class TaskUnsettledStepsReceipt : public testing::TestWithParam<ReceiptCase>
{
};

// Only k1 is settled, so k2 must survive whatever the receipt says. A charge of 7,300 brings the
// total to 8,300 and adds one model step, while a charge of zero or less clears the entry without
// adding a step.
TEST_P(TaskUnsettledStepsReceipt, RecordsWhatTheServiceCharged)
{
    const ReceiptCase &c = GetParam();
    OruTask task = errand();
    task.spentMicro = 1'000;
    task.unsettledSteps = Entries{entry("k1", 1), entry("k2", 2)};

    applyReceipt(task, c.receipt, QStringLiteral("k1"));

    const Entries left = c.stays ? Entries{entry("k1", 1), entry("k2", 2)} : Entries{entry("k2", 2)};
    EXPECT_EQ(task.unsettledSteps, left);
    EXPECT_EQ(task.spentMicro, c.spentAfter);
    // Has to stop the test on a mismatch, since steps[0] is read below.
    ASSERT_EQ(task.steps.size(), c.stepAdded ? 1 : 0);
    if (c.stepAdded) {
        TaskStep expected;
        // The id is made when the step is added and cannot be predicted, so it is copied here and
        // only checked for not being null.
        expected.id = task.steps[0].id;
        expected.kind = TaskStep::Kind::model;
        expected.costMicro = c.receipt.costMicro;
        EXPECT_EQ(task.steps[0], expected) << "a bare model step with only its cost";
        EXPECT_FALSE(task.steps[0].id.isNull());
    }
}

INSTANTIATE_TEST_SUITE_P(Unsettled, TaskUnsettledStepsReceipt,
                         testing::Values(ReceiptCase{"Held", TaskReceipt::held(), true, 1'000, false},
                                         ReceiptCase{"Unknown", TaskReceipt::unknown(), false, 1'000, false},
                                         ReceiptCase{"ChargedNothing", TaskReceipt::charged(0), false, 1'000, false},
                                         ReceiptCase{"Charged", TaskReceipt::charged(7'300), false, 8'300, true},
                                         ReceiptCase{"NegativeChargeCountsAsNothing", TaskReceipt::charged(-500), false,
                                                     1'000, false}),
                         [](const testing::TestParamInfo<ReceiptCase> &info) { return info.param.name; });

// A runner stand-in for the settling pass: receipts by key (a missing key
// fails like a dropped connection), counts of what the pass did.
struct FakeRunner
{
    OruTask task = errand();
    bool discarded = false;
    std::map<QString, TaskReceipt> receipts;
    QStringList asked;
    int keepAliveDepth = 0;
    int keepAliveBegun = 0;
    int saves = 0;
    bool saveSucceeds = true;
    // Called in the middle of a request, after the key is noted and before the answer is given, so
    // that a test can discard the runner or cancel the work at that point.
    std::function<void(const QString &)> whileAsking;

    // The hooks capture `this`, so the runner must outlive every use of them. A discarded runner
    // is shown to the pass as a null record, while `task` stays readable for the checks.
    SettleHooks hooks()
    {
        SettleHooks h;
        h.record = [this]() -> OruTask * { return discarded ? nullptr : &task; };
        h.receipt = [this](QString key, CancelToken) { return answer(key); };
        h.beginKeepAlive = [this](const QUuid &id) {
            EXPECT_EQ(id, task.id);
            ++keepAliveDepth;
            ++keepAliveBegun;
        };
        h.endKeepAlive = [this](const QUuid &) { --keepAliveDepth; };
        h.save = [this] {
            ++saves;
            return saveSucceeds;
        };
        return h;
    }

    // Being a coroutine, it delivers the exception for a missing key when the task is awaited. The
    // key is taken by value so that the coroutine holds its own copy.
    QCoro::Task<TaskReceipt> answer(QString key)
    {
        // A depth of exactly one also rules out nested keep-alives: each request has to end its
        // own before the next begins.
        EXPECT_EQ(keepAliveDepth, 1) << "each request runs inside the keep-alive";
        asked.append(key);
        if (whileAsking)
            whileAsking(key);
        const auto found = receipts.find(key);
        if (found == receipts.end())
            throw std::runtime_error("no connection");
        co_return found->second;
    }
};

TEST(TaskUnsettledStepsTest, SpentMoneyNeverWrapsAround)
{
    OruTask task = errand();
    // Only 10 below the largest value, so adding 1,000 would overflow a signed integer, which is
    // undefined in C++. The sum has to stop at the maximum instead.
    task.spentMicro = std::numeric_limits<qint64>::max() - 10;
    task.unsettledSteps = Entries{entry("k1", 1)};
    applyReceipt(task, TaskReceipt::charged(1'000), QStringLiteral("k1"));
    EXPECT_EQ(task.spentMicro, std::numeric_limits<qint64>::max());
}

TEST(TaskUnsettledStepsTest, OnlyThePendingStepNeedsNoRequestAndNoSave)
{
    FakeRunner runner;
    runner.task.pendingKey = QStringLiteral("p");
    runner.task.unsettledSteps = Entries{entry("p", 1)};
    // A pending step still on the list does not count as unsettled here, so the pass reports
    // success.
    EXPECT_TRUE(OruTest::run(settleUnsettledSteps(runner.hooks())));
    EXPECT_TRUE(runner.asked.isEmpty());
    EXPECT_EQ(runner.saves, 0);
    EXPECT_EQ(runner.task.unsettledSteps, Entries{entry("p", 1)});
}

// An unknown receipt settles its step just as a charge does, but adds no cost and no model step.
// Two requests mean two keep-alives, yet the pass saves only once.
TEST(TaskUnsettledStepsTest, ChargedAndUnknownReceiptsSettleEverything)
{
    FakeRunner runner;
    runner.task.unsettledSteps = Entries{entry("k1", 1), entry("k2", 2)};
    runner.receipts = {{QStringLiteral("k1"), TaskReceipt::charged(4'000)}, {QStringLiteral("k2"), TaskReceipt::unknown()}};

    EXPECT_TRUE(OruTest::run(settleUnsettledSteps(runner.hooks())));
    EXPECT_EQ(runner.asked, (QStringList{QStringLiteral("k1"), QStringLiteral("k2")}));
    EXPECT_FALSE(runner.task.unsettledSteps);
    EXPECT_EQ(runner.task.spentMicro, 4'000);
    EXPECT_EQ(runner.task.steps.size(), 1);
    EXPECT_EQ(runner.saves, 1);
    EXPECT_EQ(runner.keepAliveDepth, 0);
    EXPECT_EQ(runner.keepAliveBegun, 2);
}

TEST(TaskUnsettledStepsTest, HeldAndFailedReceiptsStayThenTheErrandPausesWithTheNote)
{
    FakeRunner runner;
    runner.task.pendingKey = QStringLiteral("p");
    runner.task.unsettledSteps = Entries{entry("k1", 1), entry("k2", 2), entry("k3", 3), entry("p", 4)};
    // k3 has no receipt, so its request throws. The failure must neither end the pass with an
    // exception nor lose the entry.
    runner.receipts = {{QStringLiteral("k1"), TaskReceipt::charged(2'500)}, {QStringLiteral("k2"), TaskReceipt::held()}};

    EXPECT_FALSE(OruTest::run(settleUnsettledSteps(runner.hooks())));
    EXPECT_EQ(runner.asked, (QStringList{QStringLiteral("k1"), QStringLiteral("k2"), QStringLiteral("k3")}));
    EXPECT_EQ(runner.task.unsettledSteps, (Entries{entry("k2", 2), entry("k3", 3), entry("p", 4)}));
    EXPECT_EQ(runner.task.spentMicro, 2'500);
    EXPECT_EQ(runner.saves, 1);
    EXPECT_EQ(runner.keepAliveDepth, 0) << "a failed request still ends its keep-alive";

    bool activityCleared = false;
    // The hooks are given in order: roll back a follow-up, clear the activity, save. This errand
    // has no follow-up, so calling the first one is an error.
    HoldHooks hold{[] {
                       ADD_FAILURE() << "no follow-up to roll back";
                       return false;
                   },
                   [&] { activityCleared = true; }, runner.hooks().save};
    EXPECT_TRUE(holdUntilSettled(runner.task, hold));
    EXPECT_EQ(runner.task.status, TaskStatus::paused);
    EXPECT_TRUE(activityCleared);
    EXPECT_EQ(runner.saves, 2);
    // One step comes from the charge for k1 and the other is the note.
    ASSERT_EQ(runner.task.steps.size(), 2);
    EXPECT_EQ(runner.task.steps.last().kind, TaskStep::Kind::note);
    EXPECT_EQ(runner.task.steps.last().text, QString::fromLatin1(kStillSettlingNote));
}

TEST(TaskUnsettledStepsTest, FailedSaveStillReportsWhatIsLeft)
{
    FakeRunner runner;
    runner.saveSucceeds = false;
    runner.task.unsettledSteps = Entries{entry("k1", 1)};
    runner.receipts = {{QStringLiteral("k1"), TaskReceipt::unknown()}};
    // The result tells whether steps are left, not whether saving worked.
    EXPECT_TRUE(OruTest::run(settleUnsettledSteps(runner.hooks())));
    EXPECT_EQ(runner.saves, 1);
}

TEST(TaskUnsettledStepsTest, DiscardedRunnerAsksNoMoreSavesNothingAndReportsUnsettled)
{
    FakeRunner runner;
    runner.task.unsettledSteps = Entries{entry("k1", 1), entry("k2", 2)};
    runner.receipts = {{QStringLiteral("k1"), TaskReceipt::charged(900)}, {QStringLiteral("k2"), TaskReceipt::unknown()}};
    // The runner disappears while k1 is being asked, so the pass has to look up the record again
    // after each request. The charge of 900 must be ignored and k2 never asked.
    runner.whileAsking = [&](const QString &) { runner.discarded = true; };

    EXPECT_FALSE(OruTest::run(settleUnsettledSteps(runner.hooks())));
    EXPECT_EQ(runner.asked, QStringList{QStringLiteral("k1")});
    EXPECT_EQ(runner.saves, 0);
    EXPECT_EQ(runner.task.spentMicro, 0) << "a receipt that comes back to a discarded runner is not applied";
    EXPECT_EQ(runner.keepAliveDepth, 0);
}

// Unlike discarding, cancelling keeps the answer already on its way: k1 is settled and saved. The
// result is still false because k2 was not asked.
TEST(TaskUnsettledStepsTest, CancelledWorkSkipsTheRemainingSteps)
{
    FakeRunner runner;
    runner.task.unsettledSteps = Entries{entry("k1", 1), entry("k2", 2)};
    runner.receipts = {{QStringLiteral("k1"), TaskReceipt::unknown()}, {QStringLiteral("k2"), TaskReceipt::unknown()}};
    CancelSource stop;
    runner.whileAsking = [&](const QString &) { stop.cancel(); };

    EXPECT_FALSE(OruTest::run(settleUnsettledSteps(runner.hooks(), stop.token())));
    EXPECT_EQ(runner.asked, QStringList{QStringLiteral("k1")});
    EXPECT_EQ(runner.task.unsettledSteps, Entries{entry("k2", 2)});
    EXPECT_EQ(runner.saves, 1);
}

TEST(TaskUnsettledStepsTest, AFollowUpIsRolledBackInsteadOfPausing)
{
    OruTask task = errand();
    task.status = TaskStatus::running;
    // A set followUpFrom selects the roll-back instead of the pause.
    task.followUpFrom = TaskStatus::done;
    int undone = 0;
    int saves = 0;
    HoldHooks hold{[&] {
                       ++undone;
                       return false;
                   },
                   [] {},
                   [&] {
                       ++saves;
                       return true;
                   }};
    EXPECT_FALSE(holdUntilSettled(task, hold)) << "the roll-back's own result";
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(saves, 0);
    // The fake roll-back changes nothing, so an unchanged status shows that holdUntilSettled did
    // not pause the errand itself. The note is added in this case too, but the save hook is not
    // called.
    EXPECT_EQ(task.status, TaskStatus::running);
    EXPECT_EQ(task.steps.last().text, QString::fromLatin1(kStillSettlingNote));
}

TEST(TaskUnsettledStepsTest, PendingStepIsSentAgainForExactlyADayOnTheContinuousClock)
{
    ManualClock clock;
    // Ties second 0 of the test to the clock's present reading; from then on its time moves only
    // as the manual clock is advanced.
    const StepClock steps(clock, at(0));
    OruTask task = errand();
    task.pendingKey = QStringLiteral("p");
    task.pendingSentAt = steps.now();

    clock.advance(kResendWindow);
    EXPECT_EQ(steps.now(), at(86'400));
    EXPECT_FALSE(pendingStepTooOld(task, steps.now())) << "exactly a day is still sent again";

    // One second past the window, at 86,401, is the first moment tested at which the step is too
    // old.
    clock.advance(1s);
    EXPECT_TRUE(pendingStepTooOld(task, steps.now()));

    task.pendingSentAt.reset();
    EXPECT_FALSE(pendingStepTooOld(task, steps.now())) << "without a sending time a step is never too old";
    // The time is put back so that the missing key alone explains the next result.
    task.pendingSentAt = at(0);
    task.pendingKey.reset();
    EXPECT_FALSE(pendingStepTooOld(task, steps.now())) << "no pending step";
}

TEST(TaskUnsettledStepsTest, StepClockFollowsTheInstalledClock)
{
    // Starting at five hours shows that only time passed since the StepClock was made counts: 90
    // minutes after second 10 is second 5,410, with no trace of the five hours.
    ManualClock clock(std::chrono::hours(5));
    ContinuousClock::install(&clock);
    const StepClock steps(ContinuousClock::standard(), at(10));
    clock.advance(90min);
    EXPECT_EQ(steps.now(), at(10 + 90 * 60));
    // The manual clock is a local variable, so its pointer must be withdrawn before the test
    // returns, or later users of the installed clock would reach a destroyed object.
    ContinuousClock::install(nullptr);
}

} // namespace

}  // namespace TaskUnsettledStepsTests
