// The screen run and its gate: what is refused before anything is touched,
// the order of the gate's checks, the queue, the approval step and the tool
// table entries.
#include "oru/Screen/Tools/ScreenOffer.h"
#include "oru/Screen/Tools/ScreenTools.h"

#include "Screen/ScreenGateFixture.h"

#include <QCoreApplication>
#include <QThread>

namespace ScreenGateTests {

namespace {

// Adds nothing to the fixture; the class name gives these tests a suite of their own.
class ScreenGateTests : public ScreenGateFixture
{
};

TEST(ScreenCallTests, ErrandKeyIsTheFirstNonEmptyPartOfTheCallKey)
{
    // "/ABC/x" splits into an empty part, "ABC" and "x", and the empty one is skipped. "///" has
    // no part to offer, so the whole key serves as the errand, and an empty key stays empty.
    const struct
    {
        const char *key;
        const char *errand;
    } cases[] = {
        {"ABC/turn/3", "ABC"}, {"ABC", "ABC"}, {"/ABC/x", "ABC"}, {"///", "///"}, {"", ""},
    };
    for (const auto &row : cases)
        EXPECT_EQ(ScreenCall::errandOf(QString::fromLatin1(row.key)), QString::fromLatin1(row.errand)) << row.key;
}

TEST(ScreenCallTests, RefusalIsTheFixedObjectWithTheReasonQuoted)
{
    // The quotes and the newline must come out escaped, or the reply would not be valid JSON. The
    // comparison is on the exact text, spaces after the colon and comma included.
    EXPECT_EQ(ScreenAccess::refusal(QStringLiteral("say \"hi\"\n")).content(),
              QStringLiteral("{\"refused\": true, \"reason\": \"say \\\"hi\\\"\\n\"}"));
}

// Three things are wrong at once: the system is not trusted, the text is broken and the tool's
// check would object. Getting the off text back, with no check counted, shows which is looked at
// first.
TEST_F(ScreenGateTests, ScreenOffIsRefusedBeforeAnyArgumentIsLookedAt)
{
    system->isTrusted = false;
    auto tool = tapTool();
    tool->checking = [](const TaskArguments &) { return QStringLiteral("bad node"); };
    TaskArguments broken = arguments();
    // Written straight into the values as raw bytes, since they encode half a surrogate pair,
    // which UTF-8 does not allow, and a detour through QString would not keep them.
    broken.values["text"] = std::string("\xED\xA0\x80");
    const auto failure = failureOfCall(tool, broken, std::make_shared<LiveRecord>());
    EXPECT_EQ(refusalText(failure), refused(ScreenAccess::offText()));
    EXPECT_EQ(tool->checks, 0);
    EXPECT_EQ(tool->plans, 0);
}

TEST_F(ScreenGateTests, BrokenTextIsRefusedBeforeTheToolsOwnCheck)
{
    auto tool = tapTool();
    tool->checking = [](const TaskArguments &) { return QStringLiteral("bad node"); };
    TaskArguments broken = arguments();
    // The sound letter in front shows that the text is searched beyond its first character.
    broken.values["text"] = std::string("a\xED\xA0\x80");
    EXPECT_EQ(refusalText(failureOfCall(tool, broken, std::make_shared<LiveRecord>())),
              refused(ScreenAccess::brokenText()));
    EXPECT_EQ(tool->checks, 0);

    // The same tool with sound arguments now reaches its own check, so the zero above came from
    // the broken text and not from a check that is never called. Its objection becomes the
    // refusal's reason, and no plan is made.
    EXPECT_EQ(refusalText(failureOfCall(tool, arguments(), std::make_shared<LiveRecord>())),
              refused(QStringLiteral("bad node")));
    EXPECT_EQ(tool->checks, 1);
    EXPECT_EQ(tool->plans, 0);
}

// Each failing row also breaks the checks that come after its own, so the error names the first
// check that failed. The third row, for one, is stopped, untrusted, locked and set to never, and
// must come out as cancelled.
TEST_F(ScreenGateTests, GateChecksStopThenSwitchThenLockThenLevels)
{
    enum class Expect { pass, cancelled, off, locked, never };
    const struct
    {
        bool stopped, trusted, locked;
        TaskPermissionLevel level;
        Expect expect;
    } cases[] = {
        {false, true, false, TaskPermissionLevel::ask, Expect::pass},
        {false, true, false, TaskPermissionLevel::always, Expect::pass},
        {true, false, true, TaskPermissionLevel::never, Expect::cancelled},
        {false, false, true, TaskPermissionLevel::never, Expect::off},
        {false, true, true, TaskPermissionLevel::never, Expect::locked},
        {false, true, false, TaskPermissionLevel::never, Expect::never},
    };
    for (const auto &row : cases) {
        // A new stop for each row, because a stop raised in one row would cancel the rows after
        // it.
        ScreenStop stop;
        if (row.stopped)
            stop.stop();
        system->isTrusted = row.trusted;
        system->isLocked = row.locked;
        // Only the second of the two names gets a level. The last row can then fail only if the
        // gate looks past the first name, and the passing rows show that a name without a level
        // does not block.
        levels.insert(QStringLiteral("screen_type"), row.level);
        std::exception_ptr failure;
        try {
            access->gate({QStringLiteral("screen_read"), QStringLiteral("screen_type")}, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        switch (row.expect) {
        case Expect::pass:
            EXPECT_FALSE(failure);
            break;
        case Expect::cancelled:
            EXPECT_TRUE(OruTest::errorAs<Cancelled>(failure));
            break;
        case Expect::off:
            EXPECT_EQ(refusalText(failure), refused(ScreenAccess::offText()));
            break;
        case Expect::locked:
            EXPECT_EQ(refusalText(failure), refused(ScreenAccess::lockedText()));
            break;
        case Expect::never:
            EXPECT_TRUE(OruTest::errorAs<TaskLevelRefusal>(failure));
            break;
        }
    }
}

// The ids differ from the test's own thread but equal each other, so the steps share one worker
// and cannot overlap.
TEST_F(ScreenGateTests, QueuedStepsRunOnOneWorkerThreadAndNeverOnTheInterfaceThread)
{
    std::function<Qt::HANDLE()> where = [] { return QThread::currentThreadId(); };
    const Qt::HANDLE first = OruTest::run(access->onQueue<Qt::HANDLE>(where));
    const Qt::HANDLE second = OruTest::run(access->onQueue<Qt::HANDLE>(where));
    EXPECT_NE(first, QThread::currentThreadId());
    EXPECT_EQ(first, second);
}

TEST_F(ScreenGateTests, AGateLetGoInsideItsOwnQueuedStepIsTakenDownWithoutWaitingForItself)
{
    // A second gate, held by nothing in the test but this box. Emptying the box from the queued
    // step drops the test's last reference on the gate's own worker thread, where a destructor
    // that waited for that thread would never return.
    auto holder = std::make_shared<std::shared_ptr<ScreenAccess>>(makeAccess());
    // Good only for starting the call; once the step has emptied the box, the pointer must not be
    // used again.
    ScreenAccess *gate = holder->get();
    std::function<bool()> work = [holder] {
        holder->reset(); // the tool table went while its step ran
        // Asked after the reset, so a true answer also shows that the step goes on running on the
        // queue once the gate was let go.
        return ScreenAccess::onScreenQueue();
    };
    EXPECT_TRUE(OruTest::run(gate->onQueue<bool>(work)));
    EXPECT_FALSE(*holder);
    EXPECT_FALSE(ScreenAccess::onScreenQueue());
    // Lets events that are already posted run while the fixture still exists.
    OruTest::drainEvents();
}

TEST_F(ScreenGateTests, ATooSlowStepBecomesARefusalWithItsReason)
{
    // The return type is spelled out because a body that only throws would be deduced as void and
    // would not fit a function returning int.
    std::function<int()> slow = []() -> int { throw ScreenDeadline::TooSlow(QStringLiteral("too slow here")); };
    const auto failure = OruTest::failureOf(access->onQueue<int>(slow));
    EXPECT_EQ(refusalText(failure), refused(QStringLiteral("too slow here")));
}

TEST_F(ScreenGateTests, AStepWhoseScreenLockedMeanwhileIsNotFinished)
{
    auto stop = std::make_shared<ScreenStop>();
    LiveFakeSystem *described = system.get();
    // The screen is unlocked when the step is queued, so the first gate passes and the work
    // returns its 7. Only a second gate, between the work and finish, can give the locked refusal.
    std::function<int()> work = [described] {
        described->isLocked = true; // the person locks the screen during the read
        return 7;
    };
    bool finished = false;
    std::function<int(int)> finish = [&finished](int value) {
        finished = true;
        return value;
    };
    const auto failure =
        OruTest::failureOf(access->onQueueChecked<int, int>({QStringLiteral("screen_read")}, stop, work, finish));
    EXPECT_EQ(refusalText(failure), refused(ScreenAccess::lockedText()));
    EXPECT_FALSE(finished);

    // A stop that came while the work ran wins over the work's own failure.
    described->isLocked = false;
    // The lock flag was put back first, or the gate would refuse before this work began. The work
    // then both raises the stop and throws a refusal, and the caller must see Cancelled.
    std::function<int()> failing = [stop]() -> int {
        stop->stop();
        throw ScreenAccess::refusal(QStringLiteral("gone"));
    };
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(
        OruTest::failureOf(access->onQueueChecked<int, int>({QStringLiteral("screen_read")}, stop, failing, finish))));
}

// No level is set for the tool, and the card is shown all the same. The empty lock at the end
// shows that the screen was given back after the run.
TEST_F(ScreenGateTests, AnAllowedCallShowsItsCardAndRunsUnderThePermissionChecks)
{
    auto tool = tapTool();
    auto record = std::make_shared<LiveRecord>();
    TaskToolOutcome outcome;
    const auto failure = failureOfCall(tool, arguments(), record, &outcome);
    ASSERT_FALSE(failure) << OruTest::whatOf(failure);
    EXPECT_EQ(outcome.content, QStringLiteral("{\"done\":true}"));
    // An assertion that ends the test, because the lines below index the first card.
    ASSERT_EQ(record->cards.size(), 1);
    EXPECT_EQ(record->cards[0].toolName, QStringLiteral("screen_tap"));
    EXPECT_EQ(record->cards[0].heading, QStringLiteral("Oru wants to click"));
    EXPECT_EQ(record->cards[0].detail, QStringLiteral("“Send” in Mail"));
    EXPECT_TRUE(record->cards[0].offersForErrand);
    EXPECT_FALSE(record->cards[0].warning);
    // Before the card, after the answer, and once the screen was taken to act.
    EXPECT_EQ(record->permittedCalls, 3);
    EXPECT_EQ(record->startingCalls, 1);
    EXPECT_FALSE(lock.owner());
}

TEST_F(ScreenGateTests, ADeclinedCardGivesTheDeclinedOutcomeAndNothingRuns)
{
    auto tool = tapTool();
    auto record = std::make_shared<LiveRecord>();
    record->answer = TaskApprovalAnswer::skip;
    TaskToolOutcome outcome;
    // Declining is an ordinary result and not an error: nothing is thrown, and both the status and
    // the content say that the step was skipped.
    ASSERT_FALSE(failureOfCall(tool, arguments(), record, &outcome));
    EXPECT_EQ(outcome.content, QStringLiteral("{\"skipped\":true,\"reason\":\"the person declined\"}"));
    EXPECT_EQ(outcome.status, TaskStepOutcome::skipped);
    EXPECT_EQ(tool->runs, 0);
}

TEST_F(ScreenGateTests, AProtectedPlanIsRefusedWithoutACard)
{
    auto tool = tapTool();
    // The reach is known only from the plan, so planning still takes place and the refusal comes
    // between the plan and the card.
    tool->planning = [this](ScreenCall &, ScreenAccess &) { return sendPlan(ScreenReach::protected_); };
    auto record = std::make_shared<LiveRecord>();
    EXPECT_EQ(refusalText(failureOfCall(tool, arguments(), record)), refused(ScreenApproval::protectedText()));
    EXPECT_TRUE(record->cards.isEmpty());
    EXPECT_EQ(tool->runs, 0);
}

TEST_F(ScreenGateTests, ALevelTurnedToNeverWhileTheCardIsUpStopsTheAction)
{
    // The first permission check comes before the card and passes in both rounds. From 2 the
    // answer's check fails, from 3 the one made with the screen in hand; a new record each round
    // starts the count at zero again.
    for (int from : {2, 3}) { // after the answer; once the screen was taken
        auto tool = tapTool();
        auto record = std::make_shared<LiveRecord>();
        record->neverFrom = from;
        EXPECT_TRUE(OruTest::errorAs<TaskLevelRefusal>(failureOfCall(tool, arguments(), record))) << from;
        EXPECT_EQ(tool->runs, 0);
        // Still zero when the third check throws, so starting is reported only after the last
        // permission check.
        EXPECT_EQ(record->startingCalls, 0);
        // Matters most in the second round, where the screen had already been taken when the check
        // threw.
        EXPECT_FALSE(lock.owner());
    }
}

TEST_F(ScreenGateTests, StoppingTheErrandWhileTheCardIsUpEndsTheCallStopped)
{
    auto tool = tapTool();
    auto record = std::make_shared<LiveRecord>();
    // A copy that cancels the same errand. The hook is stored in the record, so capturing the
    // record's shared pointer instead would make a cycle that is never freed.
    CancelSource source = record->cancel;
    record->whileAsking = [source]() mutable { source.cancel(); };
    // The record's answer is still allow, so this also shows that the cancel outweighs a card that
    // was approved.
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(failureOfCall(tool, arguments(), record)));
    EXPECT_EQ(tool->runs, 0);
}

TEST_F(ScreenGateTests, StoppingTheErrandRaisesTheCallsStopSoQueuedStepsFailAtTheirGate)
{
    auto tool = tapTool();
    auto record = std::make_shared<LiveRecord>();
    CancelSource source = record->cancel;
    bool stopSeen = false;
    std::exception_ptr gateFailure;
    tool->planning = [&, source](ScreenCall &call, ScreenAccess &gate) mutable {
        EXPECT_FALSE(call.stop->isStopped());
        source.cancel();
        // Read straight after the cancel with no turn of the event loop between, so the stop must
        // be raised within cancel() itself. A step on the worker thread then sees it without
        // waiting for the interface thread.
        stopSeen = call.stop->isStopped();
        // Caught here so that planning can return normally. The Cancelled seen by the caller must
        // then come from the call's own check and not from this one.
        try {
            gate.gate({QStringLiteral("screen_tap")}, *call.stop);
        } catch (...) {
            gateFailure = std::current_exception();
        }
        return sendPlan();
    };
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(failureOfCall(tool, arguments(), record)));
    EXPECT_TRUE(stopSeen);
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(gateFailure));
    EXPECT_TRUE(record->cards.isEmpty());
    EXPECT_EQ(tool->runs, 0);
}

TEST_F(ScreenGateTests, AllowingForTheErrandCoversTheRowInThatAppOfThatErrandOnly)
{
    auto tap = tapTool();
    // One record serves all four calls, so its cards add up: 1 after the first tap, still 1 after
    // the type, 2 after the read and 3 after the tap for another errand.
    auto record = std::make_shared<LiveRecord>();
    record->answer = TaskApprovalAnswer::forErrand;
    ASSERT_FALSE(failureOfCall(tap, arguments(), record));
    ASSERT_EQ(record->cards.size(), 1);

    // Same row, same app, same errand: no card.
    auto type = tapTool();
    // Only the name changes; the row stays screen.act, and the allowance goes by the row.
    type->toolName = QStringLiteral("screen_type");
    ASSERT_FALSE(failureOfCall(type, arguments(), record));
    EXPECT_EQ(record->cards.size(), 1);
    EXPECT_EQ(type->runs, 1);

    // Another row asks.
    auto read = tapTool();
    read->toolName = QStringLiteral("screen_read");
    read->toolRow = QStringLiteral("screen.read");
    ASSERT_FALSE(failureOfCall(read, arguments(), record));
    EXPECT_EQ(record->cards.size(), 2);

    // Another errand asks.
    ASSERT_FALSE(failureOfCall(tap, arguments(QStringLiteral("{}"), QStringLiteral("9B4E28BA-2FA1-11D2-883F-0016D3CCA427")),
                               record));
    EXPECT_EQ(record->cards.size(), 3);
}

// Both rows use the askEveryTime reach and differ only in whether the app's signed identity is
// known, which decides the warning's text.
TEST_F(ScreenGateTests, AnEveryTimeAppWarnsAndItsAnswerNeverAllowsMore)
{
    const struct
    {
        bool verified;
        QString warning;
    } cases[] = {
        {true, ScreenApproval::everyTimeWarning()},
        {false, ScreenApproval::unverifiedWarning()},
    };
    for (const auto &row : cases) {
        auto tool = tapTool();
        const bool verified = row.verified;
        tool->planning = [this, verified](ScreenCall &, ScreenAccess &) {
            ScreenPlan plan = sendPlan(ScreenReach::askEveryTime);
            if (!verified)
                plan.app.signedIdentity.reset();
            return plan;
        };
        // Stays empty if the tool never runs, so the comparison at the end also fails when the run
        // was skipped.
        std::optional<TaskApprovalAnswer> seen;
        tool->running = [&seen](ScreenCall &call, const ScreenPlan &plan, ScreenAccess &gate) {
            seen = call.answer;
            // Offers the allowance on purpose, so that the second call would pass without a card
            // if the gate kept it for such an app.
            gate.recordAllowance(call, ScriptedScreenTool{}, plan);
            return TaskToolOutcome{};
        };
        auto record = std::make_shared<LiveRecord>();
        // An answer that the card did not offer. It must be narrowed to a plain allow before the
        // tool sees it.
        record->answer = TaskApprovalAnswer::forErrand;
        ASSERT_FALSE(failureOfCall(tool, arguments(), record));
        ASSERT_FALSE(failureOfCall(tool, arguments(), record));
        // Two identical calls for the same errand give two cards, where an ordinary app would have
        // given one.
        ASSERT_EQ(record->cards.size(), 2);
        EXPECT_EQ(record->cards[0].warning, row.warning);
        EXPECT_FALSE(record->cards[0].offersForErrand);
        EXPECT_EQ(seen, TaskApprovalAnswer::allow);
    }
}

// Each failing row switches off just one of the three facts, so every fact is shown to be needed
// by itself. The static check and the offer object must agree.
TEST_F(ScreenGateTests, ToolsAreOfferedOnlyWithTheSwitchTrustAndHelperFacts)
{
    const struct
    {
        bool enabled, trusted, helpers, offered;
    } cases[] = {
        {true, true, true, true},
        {false, true, true, false},
        {true, false, true, false},
        {true, true, false, false},
    };
    for (const auto &row : cases) {
        system->isEnabled = row.enabled;
        system->isTrusted = row.trusted;
        const bool helpers = row.helpers;
        EXPECT_EQ(ScreenAccess::toolsOffered(*system, [helpers] { return helpers; }), row.offered);
        EXPECT_EQ(ScreenLiveOffer(system, [helpers] { return helpers; }).toolsOffered(), row.offered);
    }
    // The last row left the system enabled and trusted, so the refusal here comes from the empty
    // function alone: with no way to ask about the helpers, nothing is offered.
    EXPECT_FALSE(ScreenAccess::toolsOffered(*system, {}));
}

TEST_F(ScreenGateTests, TableEntriesAskNothingThemselvesAndStreamTheScreenRun)
{
    auto tool = tapTool();
    const TaskToolFamily family = makeScreenTools(access, {tool}, {});
    ASSERT_TRUE(family.contains(QStringLiteral("screen_tap")));
    const TaskTool &entry = family.value(QStringLiteral("screen_tap"));
    // The screen run raises its own card once it has a plan. If the entry asked as well, the
    // person would see two cards for one call, hence the count of one at the end.
    EXPECT_FALSE(entry.asks(arguments()));
    // The preview has no plan behind it, so it carries the tool's name but no heading and no offer
    // for the errand.
    const TaskApproval bare = OruTest::run(entry.preview(arguments()));
    EXPECT_EQ(bare.toolName, QStringLiteral("screen_tap"));
    EXPECT_TRUE(bare.heading.isEmpty());
    EXPECT_FALSE(bare.offersForErrand);
    auto record = std::make_shared<LiveRecord>();
    const TaskToolOutcome outcome = OruTest::run(entry.stream(arguments(), liveFor(record)));
    EXPECT_EQ(outcome.content, QStringLiteral("{\"done\":true}"));
    EXPECT_EQ(record->cards.size(), 1);
}

TEST_F(ScreenGateTests, TheFamilyIsTheFiveScreenToolsUnderTheirRows)
{
    const struct
    {
        const char *name;
        const char *row;
    } table[] = {
        {"screen_read", "screen.read"}, {"screen_tap", "screen.act"},   {"screen_type", "screen.act"},
        {"screen_scroll", "screen.act"}, {"screen_wait", "screen.read"},
    };
    // The tools are compared by position, so their order in the set counts as well as their names.
    const QList<ScreenToolRef> tools = screenToolSet();
    ASSERT_EQ(tools.size(), 5);
    for (int index = 0; index < 5; ++index) {
        EXPECT_EQ(tools[index]->name(), QString::fromLatin1(table[index].name));
        EXPECT_EQ(tools[index]->row(), QString::fromLatin1(table[index].row));
        // The permission table is asked by tool name and must give the same row as the tool
        // itself; otherwise the level a person sets and the row the gate uses would drift apart.
        const auto row = TaskPermissionRow::forTool(tools[index]->name());
        ASSERT_TRUE(row) << table[index].name;
        EXPECT_EQ(row->id, QString::fromLatin1(table[index].row));
    }
    int made = 0;
    // A local copy, because a lambda cannot capture a member by name; the maker then shares
    // ownership of the gate.
    std::shared_ptr<ScreenAccess> gate = access;
    const TaskToolFamilies::Maker maker = screenFamilyMaker(
        [&made, gate] {
            ++made;
            return gate;
        },
        {});
    const TaskToolFamily family = maker(TaskErrandToolSources{});
    // One gate serves the whole family: the maker is called once for five tools, not once for
    // each.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(family.size(), 5);
    for (const auto &row : table)
        EXPECT_TRUE(family.contains(QString::fromLatin1(row.name))) << row.name;
    // Without a gate maker the family is empty. Calling the empty function would throw instead.
    EXPECT_TRUE(screenFamilyMaker({}, {})(TaskErrandToolSources{}).isEmpty());
}

} // namespace

}  // namespace ScreenGateTests
