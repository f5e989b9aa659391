// The start race against a stand-in shell whose start the test finishes by
// hand, on a clock the test moves.
#include "support/EventLoopHelpers.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Shell/TaskShellRun.h"
#include "oru/Shell/TaskShellStart.h"

#include <gtest/gtest.h>

#include <atomic>

namespace TaskShellStartTests {

using namespace std::chrono_literals;

namespace {

// Counts what is done to a process that does not exist. The handle's callbacks capture this, so
// the object must outlive any run that may still call them; the tests declare it before the run
// for that reason.
struct FakeProcess
{
    std::atomic<int> kills = 0;
    std::atomic<int> disposals = 0;

    TaskShellProcess handle()
    {
        TaskShellProcess process;
        process.kill = [this] { ++kills; };
        process.dispose = [this]() -> QCoro::Task<void> {
            ++disposals;
            co_return;
        };
        return process;
    }
};

// Records each start and then suspends until the test fulfils pending. This lets a test place the
// arrival of the process before or after a timeout or a cancellation.
class FakeShell : public TaskShell
{
public:
    QString folder() const override { return QStringLiteral("/nowhere"); }
    QCoro::Task<TaskShellProcess> start(QString, QMap<QString, QString> environment,
                                        std::shared_ptr<TaskShellBuffer> buffer) override
    {
        // Counted before the wait, so starts shows that the shell was asked even if no process
        // ever arrives. The kept buffer lets the tests send events as the process would.
        ++starts;
        lastEnvironment = environment;
        lastBuffer = buffer;
        co_return co_await pending;
    }
    QCoro::Task<WashOutcome> wash() override { co_return WashOutcome::complete; }

    int starts = 0;
    QMap<QString, QString> lastEnvironment;
    std::shared_ptr<TaskShellBuffer> lastBuffer;
    OnceBox<TaskShellProcess> pending;
};

// Runs and starts hold plain pointers to the shell, sandbox and clock here, so these must outlive
// the coroutines. One lease is shared with the code under test, and leaseEnds counts how often its
// callback ran.
struct StartFixture : ::testing::Test
{
    TaskShellSandbox sandbox;
    FakeShell shell;
    ManualClock clock;
    int leaseEnds = 0;
    std::shared_ptr<TaskShellLease> lease = std::make_shared<TaskShellLease>([this] { ++leaseEnds; });

    // Builds a start with a 30 s limit on the manual clock. permitted is a last check that may
    // throw to refuse the command; by default there is none.
    TaskShellStart start(std::function<void()> permitted = {})
    {
        return TaskShellStart{&shell, 30s, &sandbox, {}, lease, std::move(permitted), &clock};
    }

    // A run with two seconds of grace, redraws 150 ms apart and 30 s to start.
    TaskShellRun runner() { return TaskShellRun{&shell, &sandbox, 2s, 150ms, 30s, {}, {}, {}, &clock}; }

    // Gives the started command its process; true once its output is collected.
    bool handOver(FakeProcess &process)
    {
        // Lets the run reach the shell first, which is what sets lastBuffer. The tests dereference
        // that pointer next, so they must assert the result.
        OruTest::drainEvents();
        shell.pending.fulfil(process.handle());
        return OruTest::spinUntil([&] { return shell.lastBuffer != nullptr; });
    }
};

} // namespace

// 29 s is just inside the 30 s limit. The gate pass is held while the start is pending and
// returned once the process is handed over.
TEST_F(StartFixture, ProcessArrivingInTimeIsHandedOver)
{
    FakeProcess process;
    auto outcome = OruTest::start(start()(QStringLiteral("true"), std::make_shared<TaskShellBuffer>()));
    OruTest::drainEvents();
    EXPECT_EQ(sandbox.gate.passes(), 1);
    clock.advance(29s);
    shell.pending.fulfil(process.handle());
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    ASSERT_FALSE(outcome->error) << OruTest::whatOf(outcome->error);
    EXPECT_EQ(sandbox.gate.passes(), 0);
    EXPECT_EQ(process.kills, 0);
    EXPECT_FALSE(sandbox.wedged.isSet());
    // This is the test's own hold. That it ends the lease shows the start has already dropped the
    // hold it took.
    lease->release();
    EXPECT_EQ(leaseEnds, 1);
}

// The caller gets its error at 31 s, but the start itself cannot be taken back and stays pending
// in the shell. Its pass and its hold on the lease must last until it really ends, or a wash or an
// alone command could overlap with a process that is about to appear.
TEST_F(StartFixture, LateStartFailsOnlyItsOwnCommand)
{
    FakeProcess process;
    auto outcome = OruTest::start(start()(QStringLiteral("true"), std::make_shared<TaskShellBuffer>()));
    OruTest::drainEvents();
    clock.advance(31s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    const auto error = OruTest::errorAs<TaskToolError>(outcome->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("The sandbox did not start the command within 30 seconds. Try again."));
    EXPECT_FALSE(sandbox.wedged.isSet()) << "a slow start does not close the sandbox for everyone";

    // The start still holds the gate and the admission until it has ended.
    lease->release();
    // The test has released its hold, so only the unfinished start keeps the lease from ending.
    EXPECT_EQ(sandbox.gate.passes(), 1);
    EXPECT_EQ(leaseEnds, 0);

    // The process arrives after its caller has gone. It is killed and disposed of once, and then
    // the pass and the lease are given back.
    shell.pending.fulfil(process.handle());
    ASSERT_TRUE(OruTest::spinUntil([&] { return process.disposals == 1; }));
    EXPECT_EQ(process.kills, 1) << "the late process is ended, never handed to anyone";
    EXPECT_EQ(sandbox.gate.passes(), 0);
    EXPECT_EQ(leaseEnds, 1);
}

// Same cleanup as for a late start, but triggered by the caller: the Cancelled error comes without
// any clock movement, while the pass stays taken until the process has arrived and been disposed
// of.
TEST_F(StartFixture, CancelledCallerIsAnsweredAtOnceAndLateProcessEnded)
{
    FakeProcess process;
    CancelSource stop;
    auto outcome = OruTest::start(start()(QStringLiteral("true"), std::make_shared<TaskShellBuffer>(), stop.token()));
    OruTest::drainEvents();
    stop.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(outcome->error));
    EXPECT_EQ(sandbox.gate.passes(), 1);
    shell.pending.fulfil(process.handle());
    ASSERT_TRUE(OruTest::spinUntil([&] { return process.disposals == 1; }));
    EXPECT_EQ(sandbox.gate.passes(), 0);
}

// The check throws before the shell is asked, so starts stays 0. The pass is already back, and the
// single release below ends the lease, so no hold was left behind either.
TEST_F(StartFixture, RefusedPermissionStartsNothingAndGivesEverythingBack)
{
    auto outcome = OruTest::start(start([] { throw TaskToolError(QStringLiteral("not now")); })(
        QStringLiteral("true"), std::make_shared<TaskShellBuffer>()));
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    const auto error = OruTest::errorAs<TaskToolError>(outcome->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("not now"));
    EXPECT_EQ(shell.starts, 0);
    EXPECT_EQ(sandbox.gate.passes(), 0);
    lease->release();
    EXPECT_EQ(leaseEnds, 1);
}

TEST_F(StartFixture, ClosedGateAndWedgedSandboxRefuseBeforeAnything)
{
    sandbox.gate.close();
    auto washing = OruTest::finish(start()(QStringLiteral("true"), std::make_shared<TaskShellBuffer>()));
    ASSERT_TRUE(OruTest::errorAs<TaskToolError>(washing->error));
    EXPECT_EQ(OruTest::errorAs<TaskToolError>(washing->error)->message(),
              QStringLiteral("The sandbox is being washed away. Try again in a moment."));
    // Without reopening, the second refusal could come from the closed gate instead of the wedged
    // mark.
    sandbox.gate.reopen();

    sandbox.markWedged();
    auto wedged = OruTest::finish(start()(QStringLiteral("true"), std::make_shared<TaskShellBuffer>()));
    ASSERT_TRUE(OruTest::errorAs<TaskToolError>(wedged->error));
    EXPECT_EQ(OruTest::errorAs<TaskToolError>(wedged->error)->message(), QString::fromUtf8(SandboxWedged::kText));
    EXPECT_EQ(shell.starts, 0);
    EXPECT_EQ(sandbox.gate.passes(), 0);
}

// A command that ended while something it started keeps its output open is
// given the grace period, then killed again; the run ends without waiting
// for the output to close.
TEST_F(StartFixture, OutputHeldOpenAfterExitEndsAfterGrace)
{
    FakeProcess process;
    TaskShellRun run = runner();
    auto outcome = OruTest::start(run.run(QStringLiteral("x"), 60s, lease, {}, {}, {}));
    ASSERT_TRUE(handOver(process));
    shell.lastBuffer->apply(TaskShellEvent::output("partial\n"));
    shell.lastBuffer->apply(TaskShellEvent::exited(TaskShellExit{0, std::nullopt}));
    // The exit alone does not finish the run, because closedOutput has not been sent and more
    // output could still come.
    OruTest::drainEvents();
    EXPECT_FALSE(outcome->done);
    // Exactly the grace period given in runner(). The output is never closed in this test, so only
    // the clock can end the run.
    clock.advance(2s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    ASSERT_FALSE(outcome->error) << OruTest::whatOf(outcome->error);
    EXPECT_TRUE(outcome->value->graceOver);
    EXPECT_EQ(process.kills, 1);
    EXPECT_EQ(process.disposals, 1);
    // The result keeps the real exit code and what was collected; the trailing line break is
    // trimmed.
    EXPECT_EQ(outcome->value->render(), QStringLiteral("[exit code 0]\npartial"));
}

// Neither an exit nor a closed output is sent, so the failure alone has to end the run. Disposal
// must have happened by the time the caller sees the error, and the gate pass must be back.
TEST_F(StartFixture, BufferFailureEndsTheRunWithItsTextAfterDisposal)
{
    FakeProcess process;
    TaskShellRun run = runner();
    auto outcome = OruTest::start(run.run(QStringLiteral("x"), 60s, lease, {}, {}, {}));
    ASSERT_TRUE(handOver(process));
    shell.lastBuffer->apply(TaskShellEvent::failed(QStringLiteral("collecting broke")));
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    const auto error = OruTest::errorAs<TaskToolError>(outcome->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("collecting broke"));
    EXPECT_EQ(process.disposals, 1);
    EXPECT_EQ(sandbox.gate.passes(), 0);
}

// Live output is shown at once, then at most once per redraw interval; what
// came inside the interval is shown when it ends, even with nothing after.
TEST_F(StartFixture, LiveOutputIsShownAtMostOncePerRedraw)
{
    FakeProcess process;
    QStringList shown;
    TaskShellRun run = runner();
    auto outcome = OruTest::start(
        run.run(QStringLiteral("x"), 60s, lease, {}, [&shown](const QString &text) { shown << text; }, {}));
    ASSERT_TRUE(handOver(process));
    OruTest::drainEvents();

    shell.lastBuffer->apply(TaskShellEvent::output("one\n"));
    // The clock has not moved since the hand-over, so the first update cannot depend on a redraw
    // interval passing.
    ASSERT_TRUE(OruTest::spinUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown.last(), QStringLiteral("one\n"));

    // 50 ms into the 150 ms interval: the text is collected but must not be shown yet.
    clock.advance(50ms);
    shell.lastBuffer->apply(TaskShellEvent::output("two\n"));
    OruTest::drainEvents();
    EXPECT_EQ(shown.size(), 1) << "too early for a second update";

    clock.advance(100ms); // 150 ms after the first update
    ASSERT_TRUE(OruTest::spinUntil([&] { return shown.size() == 2; }));
    // Each update carries the whole text so far, not just the new piece, and no further output was
    // needed to trigger it.
    EXPECT_EQ(shown.last(), QStringLiteral("one\ntwo\n"));

    // With both the exit and the closed output reported, the run ends without the grace period;
    // the clock is not moved again.
    shell.lastBuffer->apply(TaskShellEvent::exited(TaskShellExit{0, std::nullopt}));
    shell.lastBuffer->apply(TaskShellEvent::closedOutput());
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    ASSERT_FALSE(outcome->error) << OruTest::whatOf(outcome->error);
    EXPECT_EQ(outcome->value->render(), QStringLiteral("[exit code 0]\none\ntwo"));
}

// A stop once the process is running is not an error, unlike a cancel during the start: the caller
// still gets the collected output, under a status line that leaves the outcome open.
TEST_F(StartFixture, StoppedRunReturnsItsOutputAsInterrupted)
{
    FakeProcess process;
    CancelSource stop;
    TaskShellRun run = runner();
    auto outcome = OruTest::start(run.run(QStringLiteral("x"), 60s, lease, {}, {}, stop.token()));
    ASSERT_TRUE(handOver(process));
    OruTest::drainEvents();
    shell.lastBuffer->apply(TaskShellEvent::output("so far\n"));
    OruTest::drainEvents();
    // The elapsed time in the status line comes from the manual clock, hence exactly 10 seconds.
    clock.advance(10s);
    OruTest::drainEvents();
    stop.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    ASSERT_FALSE(outcome->error) << OruTest::whatOf(outcome->error);
    EXPECT_EQ(outcome->value->render(),
              QStringLiteral("[Interrupted after 10 seconds; the command may have finished or not.]\nso far"));
    // The number of kills is left open as long as there is one, but disposal must happen exactly
    // once.
    EXPECT_GE(process.kills, 1);
    EXPECT_EQ(process.disposals, 1);
}

// Reaching the timeout kills the process but does not finish the run, which goes on to collect the
// exit and the end of the output. The result is a normal value, not an error.
TEST_F(StartFixture, TimeOutKillsAndTheResultSaysSo)
{
    FakeProcess process;
    TaskShellRun run = runner();
    auto outcome = OruTest::start(run.run(QStringLiteral("x"), 1s, lease, {}, {}, {}));
    ASSERT_TRUE(handOver(process));
    // Lets the run begin waiting on its timeout before the clock moves; otherwise the second might
    // pass unnoticed.
    OruTest::drainEvents();
    clock.advance(1s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return process.kills == 1; }));
    // The process takes its time to go; the result still says one second.
    clock.advance(1s);
    // The kill shows up as signal 9, yet the status line names the timeout, since that takes
    // precedence over how the process ended.
    shell.lastBuffer->apply(TaskShellEvent::exited(TaskShellExit{0, 9}));
    shell.lastBuffer->apply(TaskShellEvent::closedOutput());
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    ASSERT_FALSE(outcome->error) << OruTest::whatOf(outcome->error);
    EXPECT_EQ(outcome->value->render(),
              QStringLiteral("[Stopped after 1 seconds: the command ran past its timeout.]\n(no output)"));
}

}  // namespace TaskShellStartTests
