// Running one tool call through an errand's tool table: the level reads, the
// argument checks, the approval card and the person's answer, and the hooks a
// running tool gets.
#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/Contract/TaskPermissions.h"
#include "oru/Errands/Runtime/TaskTools.h"
#include "oru/Platform/UserDefaults.h"
#include "support/EventLoopHelpers.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <memory>

namespace TaskToolsTests {

namespace {

using Level = std::optional<TaskPermissionLevel>;

// What a tool and the approval saw during one call.
struct Seen
{
    // Counts calls of the plain run; streams counts the streaming form, so a test can tell which
    // of the two the table chose.
    int runs = 0;
    int streams = 0;
    int previews = 0;
    int approvals = 0;
    // The card handed to runAllowed, kept apart from the card shown for approval so that a test
    // can compare them.
    std::optional<TaskApproval> allowedCard;
    std::optional<TaskApproval> askedCard;
    // The arguments of the latest run; empty as long as no recording tool has run.
    std::optional<TaskArguments> arguments;
};

// The other members keep their defaults, so a test can compare a whole outcome and not just its
// text.
TaskToolOutcome done(const QString &content)
{
    return TaskToolOutcome{.content = content};
}

// A tool whose members note what they were called with.
TaskTool recordingTool(std::shared_ptr<Seen> seen)
{
    // Only run is set. With no stream, preview, asks or validate of its own, the tool shows what
    // the table does by default.
    TaskTool tool;
    tool.run = [seen](TaskArguments arguments) -> QCoro::Task<TaskToolOutcome> {
        ++seen->runs;
        seen->arguments = arguments;
        co_return done("ran");
    };
    return tool;
}

// A tool table with what surrounds it: the permission level, the person's answer and a record of
// what happened. A test adds tools, sets level and answer, then runs a call with call() or, when
// it expects an error text, with failure().
struct Table
{
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    // Shared with the level function below. Tests change the value it points to; a new pointer put
    // here would leave the table reading the old one.
    std::shared_ptr<Level> level = std::make_shared<Level>(TaskPermissionLevel::always);
    TaskApprovalAnswer answer = TaskApprovalAnswer::allow;
    // Runs while the card is up: the person may change the level meanwhile.
    std::function<void()> whileAsking;
    TaskTools tools;

    Table()
    {
        // The level is read afresh at each question and is the same for all tool names, so a
        // change made while a call is running counts from the next read.
        tools.level = [level = level](const QString &) { return *level; };
    }

    void add(const QString &name, TaskTool tool) { tools.tools.insert(name, std::move(tool)); }

    // Runs the call to its end on the event loop and returns its outcome; whatever the call throws
    // comes out here.
    TaskToolOutcome call(const QString &name, const QString &arguments, CancelToken token = {},
                         const QString &callKey = QStringLiteral("E/3/c1"))
    {
        // A coroutine lambda reads its captures from the closure, not from its own frame, so the
        // closure has to live until the answer is given. It does, as run returns only once the
        // call has ended.
        TaskTools::Approve approve = [this](TaskApproval card) -> QCoro::Task<TaskApprovalAnswer> {
            ++seen->approvals;
            // The card is recorded before whileAsking runs, so it is kept even when that hook
            // stops the call.
            seen->askedCard = card;
            if (whileAsking)
                whileAsking();
            co_return answer;
        };
        return OruTest::run(
            tools.run(TaskToolCall{"c1", name, arguments}, TaskToolLive::quiet(), callKey, approve, token));
    }

    // Gives the message of a TaskToolError. An exception of an unrelated type is not caught and
    // fails the test, and a call that went through gives a text no real error has.
    QString failure(const QString &name, const QString &arguments)
    {
        try {
            call(name, arguments);
        } catch (const TaskToolError &error) {
            return error.message();
        }
        return QStringLiteral("(no error)");
    }
};

TEST(TaskToolsTest, UnknownToolsFailWithTheirName)
{
    // A tool must be both in the catalogue and in the table. The first call lacks the catalogue
    // entry, the second the table entry, and both get the same message.
    Table table;
    table.add("not_in_catalogue", recordingTool(table.seen));
    EXPECT_EQ(table.failure("not_in_catalogue", "{}"), "There is no tool named not_in_catalogue.");
    EXPECT_EQ(table.failure("web_search", R"({"query":"x"})"), "There is no tool named web_search.");
    EXPECT_EQ(table.seen->runs, 0);
}

TEST(TaskToolsTest, LevelNeverRefusesWithoutReadingTheArguments)
{
    Table table;
    table.add("web_search", recordingTool(table.seen));
    *table.level = TaskPermissionLevel::never;
    // Parsing this text would have ended in an error about JSON, so a plain refusal shows that the
    // level is read first. The refusal is a normal outcome and not an exception.
    EXPECT_EQ(table.call("web_search", "not json at all"), TaskToolOutcome::refused());
    EXPECT_EQ(table.seen->runs, 0);
}

TEST(TaskToolsTest, ArgumentsAreLimitedToOneHundredThousandUnits)
{
    Table table;
    table.add("web_search", recordingTool(table.seen));
    const QString head = QStringLiteral(R"({"query":")");
    const QString tail = QStringLiteral(R"("})");
    // The head has 10 units and the tail 2, so 99,988 letters fill the text to exactly 100,000,
    // the largest size allowed.
    const QString exact = head + QString(100000 - head.size() - tail.size(), QLatin1Char('q')) + tail;
    ASSERT_EQ(exact.size(), 100000);
    EXPECT_EQ(table.call("web_search", exact).content, "ran");
    // One trailing space makes 100,001. The JSON means the same, so it is the raw text that is
    // measured.
    EXPECT_EQ(table.failure("web_search", exact + QLatin1Char(' ')),
              "The arguments for web_search were over 100,000 characters, so it did not run. Send less at once, or "
              "file_write the text in parts.");
}

TEST(TaskToolsTest, RequiredKeysMustBeText)
{
    Table table;
    table.add("file_write", recordingTool(table.seen));
    // Blank text counts as an object without keys. The keys are checked in order, path before
    // text, and a number, null, list or boolean counts as missing. An empty string is still text,
    // so those calls run.
    const struct
    {
        const char *arguments;
        const char *failure; // null: the call runs
    } cases[] = {
        {"", "Missing required field: path."},
        {"  \n ", "Missing required field: path."},
        {R"({"path":"a.txt"})", "Missing required field: text."},
        {R"({"path":7,"text":"x"})", "Missing required field: path."},
        {R"({"path":null,"text":"x"})", "Missing required field: path."},
        {R"({"path":["a"],"text":"x"})", "Missing required field: path."},
        {R"({"path":"a.txt","text":true})", "Missing required field: text."},
        {"[1]", "The arguments were not a JSON object. Send them again as one."},
        {R"({"path":"a.txt","text":""})", nullptr},
        {R"(  {"path":"","text":"x"}  )", nullptr},
    };
    for (const auto &c : cases) {
        if (c.failure)
            EXPECT_EQ(table.failure("file_write", c.arguments), c.failure) << c.arguments;
        else
            EXPECT_EQ(table.call("file_write", c.arguments).content, "ran") << c.arguments;
    }
    // The title is required in the schema but never enforced.
    ASSERT_TRUE(table.seen->arguments);
    EXPECT_FALSE(table.seen->arguments->values.contains("tool_title"));
    // The raw text is kept as it was sent, outer spaces included. It comes from the last case, the
    // latest one to run.
    EXPECT_EQ(table.seen->arguments->raw, R"(  {"path":"","text":"x"}  )");
    EXPECT_EQ(table.seen->arguments->callKey, "E/3/c1");
    // The path was an empty string, which passed the required check but reads as no value here. A
    // tool that needs a non-empty text must test for that itself.
    EXPECT_EQ(table.seen->arguments->string("path"), std::nullopt);
}

TEST(TaskToolsTest, ValidationComesBeforeTheRequiredKeys)
{
    Table table;
    TaskTool tool = recordingTool(table.seen);
    tool.validate = [](const TaskArguments &) { throw TaskToolError("bad call"); };
    table.add("web_search", tool);
    // The empty object has no query either, yet the error that comes out is the tool's own.
    EXPECT_EQ(table.failure("web_search", "{}"), "bad call");
}

TEST(TaskToolsTest, AnUnavailableToolFailsWithItsReason)
{
    Table table;
    TaskTool tool = recordingTool(table.seen);
    tool.unavailable = [] { return std::optional<QString>("Bluetooth is off."); };
    table.add("bluetooth_scan", tool);
    *table.level = TaskPermissionLevel::ask;
    const TaskToolOutcome outcome = table.call("bluetooth_scan", "{}");
    EXPECT_EQ(outcome, TaskToolOutcome::unavailable("Bluetooth is off."));
    EXPECT_EQ(outcome.status, TaskStepOutcome::failed);
    // With the level at ask, a card would have gone up had the reason been checked later. Neither
    // count can be negative, so a sum of zero means the tool did not run and nobody was asked.
    EXPECT_EQ(table.seen->runs + table.seen->approvals, 0);
}

TEST(TaskToolsTest, WhoAsksFollowsTheLevelUnlessTheToolDecides)
{
    // A missing level behaves like always and raises no card. A decision by the tool overrides the
    // level both ways: false skips the card at ask, true raises one at always.
    const struct
    {
        Level level;
        std::optional<bool> asks; // the tool's own decision, when it has one
        bool expectAsked;
    } cases[] = {
        {TaskPermissionLevel::always, std::nullopt, false},
        {std::nullopt, std::nullopt, false},
        {TaskPermissionLevel::ask, std::nullopt, true},
        {TaskPermissionLevel::ask, false, false},
        {TaskPermissionLevel::always, true, true},
    };
    for (const auto &c : cases) {
        Table table;
        TaskTool tool = recordingTool(table.seen);
        // Leaving asks empty is what hands the decision to the level.
        if (c.asks)
            tool.asks = [asks = *c.asks](const TaskArguments &) { return asks; };
        table.add("web_search", tool);
        *table.level = c.level;
        EXPECT_EQ(table.call("web_search", R"({"query":"tea"})").content, "ran");
        EXPECT_EQ(table.seen->approvals, c.expectAsked ? 1 : 0);
        EXPECT_EQ(table.seen->runs, 1);
    }
}

TEST(TaskToolsTest, StreamIsPreferredAndGetsGuardedHooks)
{
    Table table;
    TaskTool tool = TaskTool::make([seen = table.seen](TaskArguments, TaskToolLive live) -> QCoro::Task<TaskToolOutcome> {
        ++seen->streams;
        // The level is always, so both hooks let the tool go on. The first is a plain call that
        // throws on refusal; the second has to be awaited.
        live.permitted();
        co_await live.starting();
        co_return done("streamed");
    });
    table.add("run_shell", tool);
    EXPECT_EQ(table.call("run_shell", R"({"command":"ls"})").content, "streamed");
    EXPECT_EQ(table.seen->streams, 1);

    // The tool's `run` is the stream with quiet hooks.
    EXPECT_EQ(OruTest::run(tool.run(TaskArguments::parse("{}"))).content, "streamed");
}

TEST(TaskToolsTest, HooksRefuseOnceTheLevelTurnsNever)
{
    Table table;
    // Counts the starts that get through to the runner's own hook, which lies behind the table's
    // level check.
    auto runnerStarts = std::make_shared<int>(0);
    TaskToolLive runner = TaskToolLive::quiet();
    runner.starting = [runnerStarts]() -> QCoro::Task<void> {
        ++*runnerStarts;
        co_return;
    };
    // The tool turns its own level to never half-way, as the person might.
    auto level = table.level;
    TaskTool tool;
    tool.stream = [level](TaskArguments, TaskToolLive live) -> QCoro::Task<TaskToolOutcome> {
        // This start is made while the level still allows it and is the one that reaches the
        // runner.
        co_await live.starting();
        *level = TaskPermissionLevel::never;
        // The two refusals are caught separately, so that the first does not keep the second hook
        // from being tried. The result travels back in the outcome's text.
        bool permittedRefused = false;
        try {
            live.permitted();
        } catch (const TaskLevelRefusal &) {
            permittedRefused = true;
        }
        bool startingRefused = false;
        try {
            co_await live.starting();
        } catch (const TaskLevelRefusal &) {
            startingRefused = true;
        }
        co_return done(permittedRefused && startingRefused ? "both refused" : "not refused");
    };
    // The plain run would throw, so an outcome at all shows that the stream was taken.
    tool.run = TaskTool::runsOnlyWhenAllowed;
    table.add("run_shell", tool);
    // The approval function is left empty because, at level always and without a card of its own,
    // this tool asks nobody.
    const TaskToolOutcome outcome = OruTest::run(table.tools.run(
        TaskToolCall{"c1", "run_shell", R"({"command":"ls"})"}, runner, "k", TaskTools::Approve{}));
    // The tool caught the refusals and returned normally, so its outcome stands although the level
    // is never by now.
    EXPECT_EQ(outcome.content, "both refused");
    EXPECT_EQ(*runnerStarts, 1); // only the start made while still allowed reached the runner

    // The same check without a tool running: never throws, while a missing level lets the call
    // pass.
    EXPECT_THROW(table.tools.ensurePermitted("run_shell"), TaskLevelRefusal);
    *table.level = std::nullopt;
    EXPECT_NO_THROW(table.tools.ensurePermitted("run_shell"));
}

TEST(TaskToolsTest, ARunAllowedToolAlwaysGetsItsCard)
{
    // Such a tool works from its card, so the card is made by preview on each call. The level
    // decides only whether the person sees it before runAllowed receives it.
    Table table;
    TaskTool tool;
    tool.run = TaskTool::runsOnlyWhenAllowed;
    tool.preview = [seen = table.seen](TaskArguments arguments) -> QCoro::Task<TaskApproval> {
        ++seen->previews;
        TaskApproval card;
        card.toolName = "clipboard_write";
        card.heading = "Put text on the clipboard";
        // The snapshot holds the text as it was when the card was made.
        card.snapshot = arguments.string("text");
        co_return card;
    };
    tool.runAllowed = [seen = table.seen](TaskArguments, TaskApproval card) -> QCoro::Task<TaskToolOutcome> {
        seen->allowedCard = card;
        co_return done("written");
    };
    table.add("clipboard_write", tool);

    *table.level = TaskPermissionLevel::always;
    EXPECT_EQ(table.call("clipboard_write", R"({"text":"hello"})").content, "written");
    EXPECT_EQ(table.seen->previews, 1);
    // At level always the card is made but not shown.
    EXPECT_EQ(table.seen->approvals, 0);
    ASSERT_TRUE(table.seen->allowedCard);
    EXPECT_EQ(table.seen->allowedCard->snapshot, QString("hello"));

    *table.level = TaskPermissionLevel::ask;
    EXPECT_EQ(table.call("clipboard_write", R"({"text":"again"})").content, "written");
    // One in all: the first call, at level always, added none.
    EXPECT_EQ(table.seen->approvals, 1);
    // The card that was approved equals the card the tool then works from, so what the person saw
    // is what gets done.
    EXPECT_EQ(table.seen->askedCard, table.seen->allowedCard);

    // Called directly, its plain run refuses.
    try {
        OruTest::run(tool.run(TaskArguments::parse("{}")));
        ADD_FAILURE() << "the plain run ran";
    } catch (const TaskToolError &error) {
        EXPECT_EQ(error.message(), "This tool runs only after the person allows it.");
    }
}

TEST(TaskToolsTest, ThePersonsAnswerDecides)
{
    // The level is read again after the answer and comes first: once it is never, both allow and
    // skip end as refused, not as declined. For the call at hand, forErrand runs the tool just as
    // allow does.
    const struct
    {
        TaskApprovalAnswer answer;
        bool turnsNever; // the level turns never while the card is up
        TaskToolOutcome expected;
    } cases[] = {
        {TaskApprovalAnswer::allow, false, done("ran")},
        {TaskApprovalAnswer::forErrand, false, done("ran")},
        {TaskApprovalAnswer::skip, false, TaskToolOutcome::declined()},
        {TaskApprovalAnswer::allow, true, TaskToolOutcome::refused()},
        {TaskApprovalAnswer::skip, true, TaskToolOutcome::refused()},
    };
    for (const auto &c : cases) {
        Table table;
        table.add("web_search", recordingTool(table.seen));
        *table.level = TaskPermissionLevel::ask;
        table.answer = c.answer;
        // The change happens inside the approval, after the level had already been read as ask.
        if (c.turnsNever)
            table.whileAsking = [level = table.level] { *level = TaskPermissionLevel::never; };
        EXPECT_EQ(table.call("web_search", R"({"query":"tea"})"), c.expected);
        EXPECT_EQ(table.seen->approvals, 1);
    }
}

TEST(TaskToolsTest, AStopWhileTheCardIsUpEndsTheCall)
{
    Table table;
    table.add("web_search", recordingTool(table.seen));
    *table.level = TaskPermissionLevel::ask;
    CancelSource stop;
    // The approval still answers allow after the stop, so the call has to notice the cancellation
    // before it acts on that answer.
    table.whileAsking = [&stop] { stop.cancel(); };
    EXPECT_THROW(table.call("web_search", R"({"query":"tea"})", stop.token()), Cancelled);
    EXPECT_EQ(table.seen->runs, 0);
}

TEST(TaskToolsTest, TheDefaultCardNamesTheRowActionAndTheArguments)
{
    Table table;
    table.add("web_search", recordingTool(table.seen));
    *table.level = TaskPermissionLevel::ask;
    table.call("web_search", R"({"tool_title":"Look it up","query":"green tea","limit":3})");
    ASSERT_TRUE(table.seen->askedCard);
    const TaskApproval &card = *table.seen->askedCard;
    const std::optional<TaskPermissionRow> row = TaskPermissionRow::forTool("web_search");
    ASSERT_TRUE(row);
    // The heading puts the row's action in the middle of a sentence, so its first letter is
    // lowered before comparing.
    QString action = row->action;
    action[0] = action[0].toLower();
    EXPECT_EQ(card.heading, "Oru wants to " + action);
    EXPECT_EQ(card.toolName, "web_search");
    // The tool_title is left out and the rest is listed by key, limit before query, although the
    // call sent them the other way round.
    EXPECT_EQ(card.detail, "limit: 3\nquery: green tea");
    EXPECT_FALSE(card.offersForErrand);
    EXPECT_FALSE(card.snapshot || card.warning);

    // A tool no row governs is named by its tool name.
    for (const TaskToolSpec &spec : TaskContract::catalogue()) {
        // One tool without a row is enough, so the loop stops at the first.
        if (!TaskPermissionRow::forTool(spec.name)) {
            EXPECT_EQ(TaskTools::defaultCard(spec.name, TaskArguments{}).heading, "Oru wants to " + spec.name);
            break;
        }
    }
    // Two cards made from the same input still get different ids, so one can be told from the
    // other.
    EXPECT_NE(TaskTools::defaultCard("web_search", {}).id, TaskTools::defaultCard("web_search", {}).id);
}

TEST(TaskToolsTest, StoredLevelsComeFromSettingsAtEveryRead)
{
    MemoryUserDefaults defaults;
    // The function keeps reading the settings it was given here, so they have to outlive it. It is
    // made once, before the value changes, which shows that no level is kept between reads.
    const auto level = TaskTools::storedLevel(&defaults);
    const std::optional<TaskPermissionRow> row = TaskPermissionRow::forTool("web_search");
    ASSERT_TRUE(row);
    // Nothing is stored yet, so the row's default applies.
    EXPECT_EQ(level("web_search"), row->defaultLevel);
    defaults.set(TaskPermissions::key(*row), QStringLiteral("never"));
    EXPECT_EQ(level("web_search"), TaskPermissionLevel::never);
    // A name that no row governs has no level at all, which is different from a default.
    EXPECT_EQ(level("not_a_tool"), std::nullopt);
}

TEST(TaskToolsTest, FixedOutcomesHaveTheirTexts)
{
    EXPECT_EQ(TaskToolOutcome::stopped().content, "Stopped before this tool finished.");
    EXPECT_TRUE(TaskToolOutcome::stopped().interrupted);
    // A stopped tool has the status done; the interrupted flag is what sets it apart from one that
    // finished.
    EXPECT_EQ(TaskToolOutcome::stopped().status, TaskStepOutcome::done);
    EXPECT_EQ(TaskToolOutcome::refused().content,
              R"({"refused": true, "reason": "not allowed; the person can change this in Settings"})");
    EXPECT_EQ(TaskToolOutcome::refused().rowTitle, QString("Not allowed. Change it in Settings."));
    EXPECT_EQ(TaskToolOutcome::refused().status, TaskStepOutcome::skipped);
    EXPECT_EQ(TaskToolOutcome::declined().content, R"({"skipped":true,"reason":"the person declined"})");
    EXPECT_EQ(TaskToolOutcome::declined().status, TaskStepOutcome::skipped);
    // Refused and declined share the status skipped. Only a refusal has a row title, the one that
    // points to Settings.
    EXPECT_EQ(TaskToolOutcome::declined().rowTitle, std::nullopt);

    // The quiet hooks stand for a call with nobody watching: permitted lets it go on, but a
    // question gets skip, so nothing is approved without a person.
    const TaskToolLive &quiet = TaskToolLive::quiet();
    EXPECT_NO_THROW(quiet.permitted());
    EXPECT_EQ(OruTest::run(quiet.answer(TaskApproval{})), TaskApprovalAnswer::skip);
}

} // namespace

}  // namespace TaskToolsTests
