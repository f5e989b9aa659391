// The run_shell tool as the errand's tool table calls it.
#include "oru/Shell/Tools/TaskShellTools.h"

#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace RunShellToolTests {

namespace {

using namespace std::chrono_literals;

TaskArguments arguments(const char *json)
{
    return TaskArguments::parse(QString::fromUtf8(json));
}

TEST(RunShellTool, ReadsTheTimeOutWithinItsBounds)
{
    // Numbers beyond a signed 64-bit integer count as unusable, not as large: 9223372036854775807
    // still fits and gives 600, while 9.223372036854776e18 is one past it and gives 120. Strings
    // must be whole numbers; a plus sign, spaces and a tab around them are accepted, but a
    // trailing newline is not.
    const std::vector<std::pair<const char *, int>> cases = {
        {"{}", 120},
        {R"({"timeout_s": 0})", 120},
        {R"({"timeout_s": -1})", 120},
        {R"({"timeout_s": true})", 120},
        {R"({"timeout_s": "abc"})", 120},
        {R"({"timeout_s": "30.5"})", 120},
        {R"({"timeout_s": "30s"})", 120},
        {R"({"timeout_s": "30\n"})", 120},
        {R"({"timeout_s": 1e300})", 120},
        {R"({"timeout_s": 9.223372036854776e18})", 120},
        {R"({"timeout_s": 18446744073709551615})", 120},
        {R"({"timeout_s": "99999999999999999999"})", 120},
        {R"({"timeout_s": 601})", 600},
        {R"({"timeout_s": "9999"})", 600},
        {R"({"timeout_s": 1e10})", 600},
        {R"({"timeout_s": 600.7})", 600},
        {R"({"timeout_s": 9223372036854775807})", 600},
        {R"({"timeout_s": 1})", 1},
        {R"({"timeout_s": 1.99})", 1},
        {R"({"timeout_s": 0.5})", 120},
        {R"({"timeout_s": " 45\t"})", 45},
        {R"({"timeout_s": "+45"})", 45},
        {R"({"timeout_s": "0"})", 120},
        {R"({"timeout_s": [5]})", 120},
        {R"({"timeout_s": null})", 120},
    };
    for (const auto &[json, seconds] : cases)
        EXPECT_EQ(runShellTimeout(arguments(json)).count(), seconds) << json;
}

// The tool holds pointers into the box and a callback that captures this fixture, so the fixture
// must stay where it was built. The box is declared before the tool and is therefore destroyed
// after it.
struct ToolFixture
{
    ShellTest::LiveSandbox box;
    // Read through the callback whenever the tool asks for it, so a test can change it after the
    // tool is made. No value stands for a person without a row of their own.
    std::optional<TaskPermissionLevel> level;
    TaskTool tool;

    explicit ToolFixture(std::optional<TaskPermissionLevel> rowLevel = std::nullopt)
        : level(rowLevel)
    {
        TaskShellTools tools;
        tools.shell = &box.sandbox->shell();
        tools.sandbox = &box.sandbox->state();
        tools.level = [this](const QString &) { return level; };
        tool = makeShellTools(tools).value(QStringLiteral("run_shell"));
    }
};

// Without a row the command itself decides whether to ask: "ls -la" does not, the other three do.
// The preview is built in both cases, so a heading is expected even where no question is put.
TEST(RunShellTool, CardsFollowTheRuleAndTheRow)
{
    ToolFixture fixture;
    struct Case
    {
        const char *json;
        const char *heading;
        bool asks;
    };
    const std::vector<Case> cases = {
        {R"({"command": "ls -la"})", "Run a command in the sandbox folder", false},
        {R"({"command": "rm -rf /etc/x"})", "Change files outside the sandbox folder", true},
        {R"({"command": "pip install requests"})", "Install or remove packages", true},
        {R"({"command": "kill -9 -1"})", "Stop every process", true},
    };
    for (const Case &c : cases) {
        const TaskArguments args = arguments(c.json);
        const TaskApproval card = OruTest::run(fixture.tool.preview(args));
        EXPECT_EQ(card.heading, QString::fromUtf8(c.heading)) << c.json;
        EXPECT_EQ(card.toolName, QStringLiteral("run_shell"));
        EXPECT_FALSE(card.offersForErrand);
        EXPECT_EQ(fixture.tool.asks(args), c.asks) << c.json;
    }
    // While the person's row says to ask each time, every command has a card.
    fixture.level = TaskPermissionLevel::ask;
    EXPECT_TRUE(fixture.tool.asks(arguments(R"({"command": "ls -la"})")));
}

// Leading spaces and the line break must survive in both the detail and the snapshot. A blank
// command gives an empty card here instead of an error; it is refused only when run.
TEST(RunShellTool, TheCardShowsTheCommandAsSent)
{
    ToolFixture fixture;
    const TaskApproval sent = OruTest::run(fixture.tool.preview(arguments(R"({"command": "  ls\n  pwd"})")));
    EXPECT_EQ(sent.detail, QStringLiteral("  ls\n  pwd"));
    EXPECT_EQ(sent.snapshot, QStringLiteral("  ls\n  pwd"));
    const TaskApproval blank = OruTest::run(fixture.tool.preview(arguments(R"({"command": "   "})")));
    EXPECT_EQ(blank.detail, QString());
    EXPECT_EQ(blank.snapshot, QString());
}

// A command that exits with 3 or runs out of time still returns an outcome, marked failed, and
// does not throw. The status line opens the content, so the model text begins with how the command
// ended.
TEST(RunShellTool, RunsTheCommandAndJudgesHowItEnded)
{
    ToolFixture fixture;
    struct Case
    {
        const char *json;
        TaskStepOutcome status;
        // Only the start is compared, which leaves the rest of the status line free to vary.
        const char *startsWith;
    };
    const std::vector<Case> cases = {
        {R"({"command": "echo hello"})", TaskStepOutcome::done, "[exit code 0"},
        {R"({"command": "echo nope; exit 3"})", TaskStepOutcome::failed, "[exit code 3"},
        {R"({"command": "sleep 30", "timeout_s": 1})", TaskStepOutcome::failed, "[Stopped after 1"},
    };
    for (const Case &c : cases) {
        const TaskToolOutcome outcome = OruTest::run(fixture.tool.run(arguments(c.json)), 60000);
        EXPECT_EQ(outcome.status, c.status) << c.json;
        EXPECT_TRUE(outcome.content.startsWith(QString::fromUtf8(c.startsWith))) << c.json << ": "
                                                                                   << outcome.content.toStdString();
    }
    // The content begins with the status line, so this checks that the command's own output is
    // carried along with it.
    const TaskToolOutcome hello = OruTest::run(fixture.tool.run(arguments(R"({"command": "echo hello"})")), 60000);
    EXPECT_TRUE(hello.content.contains(QStringLiteral("hello")));
}

TEST(RunShellTool, RefusesAMissingCommandAndAWedgedSandbox)
{
    ToolFixture fixture;
    // A missing command, a blank one and one of the wrong type all end in the same error.
    for (const char *json : {"{}", R"({"command": "   "})", R"({"command": 5})"}) {
        try {
            OruTest::run(fixture.tool.run(arguments(json)));
            // Without this line a command that ran without throwing would pass unnoticed. It does
            // not end the test, so the remaining inputs are still tried.
            ADD_FAILURE() << json << " ran";
        } catch (const TaskToolError &error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("Missing required field: command.")) << json;
        }
    }
    // The tool was given a pointer to this same state, so marking it here reaches the tool already
    // built. The command that follows is valid, which leaves the mark as the only reason to
    // refuse.
    fixture.box.sandbox->state().wedged.mark();
    try {
        OruTest::run(fixture.tool.run(arguments(R"({"command": "echo hi"})")));
        ADD_FAILURE() << "a wedged sandbox ran a command";
    } catch (const TaskToolError &error) {
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QStringLiteral("The sandbox could not stop a command. Restart O.ru to use it again."));
    }
}

TEST(RunShellTool, StoppingTheErrandInterruptsARunningCommand)
{
    ToolFixture fixture;
    CancelSource stop;
    TaskToolLive live = TaskToolLive::quiet();
    live.cancel = stop.token();
    bool sawOutput = false;
    // Once true the flag stays true, whatever later progress texts hold.
    live.progress = [&sawOutput](const QString &text) { sawOutput = sawOutput || text.contains(QStringLiteral("up")); };
    // Started without waiting for the end, because the test has to act while the command is still
    // running.
    auto outcome = OruTest::start(fixture.tool.stream(arguments(R"({"command": "echo up; sleep 60"})"), live));
    // Seeing "up" proves that the command has begun; cancelling earlier might not test an
    // interruption at all.
    ASSERT_TRUE(OruTest::spinUntil([&sawOutput] { return sawOutput; }, 30000));
    stop.cancel();
    // The command sleeps for 60 seconds and this wait lasts at most 30, so a finish in time has to
    // come from the cancel.
    ASSERT_TRUE(OruTest::spinUntil([&outcome] { return outcome->done; }, 30000));
    // An interruption comes back as a failed outcome, not as an exception, so there must be a
    // value to read.
    ASSERT_TRUE(outcome->value.has_value());
    const TaskToolOutcome result = *outcome->value;
    EXPECT_EQ(result.status, TaskStepOutcome::failed);
    EXPECT_TRUE(result.content.startsWith(QStringLiteral("[Interrupted after "))) << result.content.toStdString();
}

} // namespace

}  // namespace RunShellToolTests
