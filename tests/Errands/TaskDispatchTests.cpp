// Dealing with the tool calls of an errand's reply, one at a time: the level
// "never", the refusals the reply's admission stored, calls interrupted by an
// earlier stop, the repeat guard, questions to the person, and runs with the
// tool table's approval, whose failures all become recorded outcomes.
#include "oru/Client/TaskAPI.h"
#include "oru/Errands/Runtime/TaskWebUnsettled.h"
#include "tests/Errands/TaskDispatchFixture.h"

#include <gtest/gtest.h>

namespace TaskDispatchTests {

namespace {

using namespace DispatchTest;

const QString kRefusalJson =
    QStringLiteral(R"({"refused": true, "reason": "not allowed; the person can change this in Settings"})");
const QString kRepeatStop = QStringLiteral("I kept repeating a step, so I stopped.");

TaskToolCall call(const QString &id, const QString &name, const QString &arguments = QStringLiteral("{}"))
{
    return TaskToolCall{id, name, arguments};
}

TEST(TaskDispatchTest, ARunIsRecordedWithItsTitleMoneyAndCallKey)
{
    Errand errand;
    auto runs = std::make_shared<int>(0);
    std::optional<TaskArguments> seen;
    TaskTool tool;
    tool.run = [&](TaskArguments arguments) -> QCoro::Task<TaskToolOutcome> {
        ++*runs;
        seen = arguments;
        errand.clock = errand.clock.addMSecs(1500);
        co_return TaskToolOutcome{.content = QStringLiteral("3 results"), .costMicro = 24600,
                                  .sent = QStringLiteral("opening hours"), .resultLine = QStringLiteral("3 found")};
    };
    errand.add("web_search", tool);
    errand.reply({call("c1", "web_search", R"({"tool_title":"Searching the web","query":"opening hours"})")});
    const QDateTime start = errand.clock;

    EXPECT_TRUE(errand.next());

    EXPECT_EQ(*runs, 1);
    EXPECT_EQ(errand.awakeBrackets, 1);
    EXPECT_EQ(errand.keptAwake, 0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->callKey, taskIdText(errand.task.id) + QStringLiteral("/1/c1"));
    EXPECT_EQ(errand.activity, QStringLiteral("Searching the web"));
    ASSERT_GE(errand.runningSeen.size(), 2);
    EXPECT_EQ(errand.runningSeen.first(),
              (TaskRunningCall{QStringLiteral("web_search"), QStringLiteral("Searching the web"), start, QString()}));
    EXPECT_FALSE(errand.running);

    EXPECT_EQ(errand.lastMessage(), "3 results");
    EXPECT_EQ(errand.task.transcript.last().toolCallID, "c1");
    const TaskStep &step = errand.lastStep();
    EXPECT_EQ(step.kind, TaskStep::Kind::tool);
    EXPECT_EQ(step.toolTitle, "Searching the web");
    EXPECT_EQ(step.outcome, TaskStepOutcome::done);
    EXPECT_EQ(step.durationMs, 1500);
    EXPECT_EQ(step.resultLine, "3 found");
    EXPECT_EQ(step.sentSummary, "opening hours");
    EXPECT_EQ(step.resultIndex, errand.task.transcript.size() - 1);
    EXPECT_EQ(errand.task.spentMicro, 24600);
    EXPECT_EQ(errand.task.callCounts.value(R"(web_search {"query":"opening hours"})"), 1);
    EXPECT_GE(errand.saves, 1);
}

TEST(TaskDispatchTest, AnUntitledCallShowsWorking)
{
    Errand errand;
    errand.add("file_list", answering(std::make_shared<int>(0), done("a.txt")));
    errand.reply({call("c1", "file_list")});
    EXPECT_TRUE(errand.next());
    EXPECT_EQ(errand.activity, QString::fromUtf16(u"Working\u2026"));
    EXPECT_EQ(errand.lastStep().toolTitle, "file_list");
}

// The fifth identical call stops the errand whether the calls ran or were refused.
TEST(TaskDispatchTest, TheFifthIdenticalCallStopsTheErrand)
{
    for (const Level level : {Level(TaskPermissionLevel::always), Level(TaskPermissionLevel::never)}) {
        SCOPED_TRACE(level == TaskPermissionLevel::never ? "never" : "always");
        Errand errand;
        auto runs = std::make_shared<int>(0);
        errand.add("file_list", answering(runs, done("a.txt")));
        errand.levels->insert("file_list", level);
        const QString base = level == TaskPermissionLevel::never ? kRefusalJson : QStringLiteral("a.txt");

        for (int i = 1; i <= 4; ++i) {
            // Titles, key order and spacing do not make a call different.
            errand.reply({call(QStringLiteral("c%1").arg(i), "file_list",
                               QStringLiteral(R"({ "tool_title" : "List %1" })").arg(i))});
            EXPECT_TRUE(errand.next());
            const QString expected = i >= 3 ? base + QStringLiteral("\n\nYou have called this tool with these "
                                                                    "arguments %1 times. Change approach or finish.")
                                                         .arg(i)
                                            : base;
            EXPECT_EQ(errand.lastMessage(), expected) << "call " << i;
        }
        errand.reply({call("c5", "file_list")});
        EXPECT_FALSE(errand.next());

        EXPECT_EQ(*runs, level == TaskPermissionLevel::never ? 0 : 4);
        EXPECT_EQ(errand.task.status, TaskStatus::stopped);
        EXPECT_EQ(errand.lastStep().text, kRepeatStop);
        EXPECT_EQ(errand.task.callCounts.value("file_list {}"), 4);
    }
}

TEST(TaskDispatchTest, LevelNeverIsASkippedStepWithoutDuration)
{
    Errand errand;
    auto runs = std::make_shared<int>(0);
    errand.add("web_search", answering(runs, done("x")));
    errand.levels->insert("web_search", TaskPermissionLevel::never);
    errand.reply({call("c1", "web_search", R"({"query":"q","tool_title":"Search"})")});

    EXPECT_TRUE(errand.next());

    EXPECT_EQ(*runs, 0);
    EXPECT_EQ(errand.lastMessage(), kRefusalJson);
    const TaskStep &step = errand.lastStep();
    EXPECT_EQ(step.outcome, TaskStepOutcome::skipped);
    EXPECT_EQ(step.toolTitle, "Not allowed. Change it in Settings.");
    EXPECT_FALSE(step.durationMs);
    EXPECT_FALSE(step.resultLine);
}

// What the reply's admission refused is replayed at dispatch, unless the
// tool is now at "never" (the level refusal wins) or the call was journaled.
// Thirty-one different calls, all with the id "a" from the model.
QList<TaskToolCall> thirtyOneCalls()
{
    QList<TaskToolCall> calls;
    for (int i = 0; i < 31; ++i)
        calls.append(call("a", "file_list", QStringLiteral(R"({"n":%1})").arg(i)));
    return calls;
}

TEST(TaskDispatchTest, StoredRefusalsOfTheReplyLimitsAreReplayed)
{
    const QString tooMuch = QString::fromLatin1(TaskAdmission::kTooMuchAtOnce);
    const QString big = QStringLiteral(R"({"query":")") + QString(100000, QLatin1Char('q')) + QStringLiteral(R"("})");
    const QString sixty = QStringLiteral(R"({"query":")") + QString(60000 - 12, QLatin1Char('q')) + QStringLiteral(R"("})");
    ASSERT_EQ(sixty.size(), 60000);
    const struct
    {
        const char *name;
        QList<TaskToolCall> calls; // the last one is dealt with
        QString message;
    } cases[] = {
        {"31st call", thirtyOneCalls(), tooMuch},
        {"over the reply total", {call("a", "web_search", sixty), call("b", "web_search", sixty),
                                  call("c", "web_search", sixty), call("d", "file_list")}, tooMuch},
        {"one call over 100,000 units", {call("a", "web_search", big)},
         TaskToolError::argumentsTooLong("web_search").message()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Errand errand;
        auto runs = std::make_shared<int>(0);
        errand.add("web_search", answering(runs, done("ran")));
        errand.add("file_list", answering(runs, done("ran")));
        errand.reply(c.calls);
        const TaskToolCall last = errand.task.transcript.last().toolCalls->last();
        ASSERT_TRUE(errand.task.refusedCalls && errand.task.refusedCalls->contains(last.id));
        // Deal with the earlier calls first, as the loop does.
        while (openToolCalls(errand.task.transcript).size() > 1)
            errand.next();
        const int ranBefore = *runs;
        const QMap<QString, qint64> countsBefore = errand.task.callCounts;

        EXPECT_TRUE(errand.next());

        EXPECT_EQ(*runs, ranBefore);
        EXPECT_EQ(errand.lastMessage(), c.message);
        const TaskStep &step = errand.lastStep();
        EXPECT_EQ(step.outcome, TaskStepOutcome::failed);
        EXPECT_EQ(step.arguments, "{}");
        EXPECT_EQ(step.toolTitle, last.name);
        EXPECT_EQ(step.resultCut, false);
        EXPECT_FALSE(step.startedAt);
        EXPECT_EQ(errand.task.callCounts, countsBefore);
    }
}

TEST(TaskDispatchTest, ExactlyOneHundredThousandUnitsRuns)
{
    Errand errand;
    auto runs = std::make_shared<int>(0);
    errand.add("web_search", answering(runs, done("ran")));
    const QString head = QStringLiteral(R"({"query":")");
    const QString exact = head + QString(100000 - head.size() - 2, QLatin1Char('q')) + QStringLiteral(R"("})");
    ASSERT_EQ(exact.size(), 100000);
    errand.reply({call("a", "web_search", exact)});
    EXPECT_TRUE(errand.next());
    EXPECT_EQ(*runs, 1);
    EXPECT_EQ(errand.lastMessage(), "ran");
}

TEST(TaskDispatchTest, TheLevelRefusalWinsOverAStoredRefusal)
{
    Errand errand;
    auto runs = std::make_shared<int>(0);
    errand.add("web_search", answering(runs, done("ran")));
    errand.levels->insert("web_search", TaskPermissionLevel::never);
    errand.reply({call("a", "web_search",
                       QStringLiteral(R"({"query":")") + QString(100000, QLatin1Char('q')) + QStringLiteral(R"("})"))});
    ASSERT_TRUE(errand.task.refusedCalls && errand.task.refusedCalls->contains("a"));

    EXPECT_TRUE(errand.next());

    EXPECT_EQ(*runs, 0);
    EXPECT_EQ(errand.lastMessage(), kRefusalJson);
    EXPECT_EQ(errand.lastStep().outcome, TaskStepOutcome::skipped);
}

// A journaled call is never made a second time: it is closed with its note,
// also when its tool is now at "never" or admission refused it.
TEST(TaskDispatchTest, InterruptedCallsAreClosedWithoutRunning)
{
    const struct
    {
        const char *name;
        bool paid;
        Level level;
        QString message;
    } cases[] = {
        {"started", false, TaskPermissionLevel::always,
         "[Interrupted before the command reported back. It may have finished or not.]"},
        {"started, now never", false, TaskPermissionLevel::never,
         "[Interrupted before the command reported back. It may have finished or not.]"},
        {"paid in flight", true, TaskPermissionLevel::always,
         "The task stopped before this call's reply came. The call may have been charged."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Errand errand;
        auto runs = std::make_shared<int>(0);
        errand.add("read_page", answering(runs, done("page")));
        errand.levels->insert("read_page", c.level);
        errand.reply({call("c1", "read_page", R"({"url":"https://example.org"})")});
        errand.task.unconfirmedMicro = 10250;
        if (c.paid)
            errand.task.inFlight = TaskPaidCall{"c1", 10250};
        else
            errand.task.startedCall = QStringLiteral("c1");

        EXPECT_TRUE(errand.next());

        EXPECT_EQ(*runs, 0);
        EXPECT_EQ(errand.lastMessage(), c.message);
        EXPECT_EQ(errand.lastStep().outcome, TaskStepOutcome::failed);
        EXPECT_FALSE(errand.task.startedCall);
        EXPECT_FALSE(errand.task.inFlight);
        // The possible charge stays counted as unconfirmed.
        EXPECT_EQ(errand.task.unconfirmedMicro, 10250);
        EXPECT_EQ(errand.task.callCounts.value(R"(read_page {"url":"https://example.org"})"), 1);
    }
}

TEST(TaskDispatchTest, AQuestionPausesTheErrandAndClosesTheOtherCalls)
{
    Errand errand;
    auto runs = std::make_shared<int>(0);
    errand.add("file_list", answering(runs, done("a.txt")));
    errand.activity = QStringLiteral("Thinking");
    errand.reply({call("q", "ask_user", R"({"question":"Which shop?"})"), call("b", "file_list"),
                  call("c", "web_search", R"({"query":"x"})")});

    EXPECT_FALSE(errand.next());

    EXPECT_EQ(*runs, 0);
    EXPECT_EQ(errand.task.status, TaskStatus::waiting);
    EXPECT_FALSE(errand.activity);
    const QString notRun =
        QStringLiteral("Not run: the task paused for the person's answer. Call it again if you still need it.");
    ASSERT_EQ(errand.task.transcript.size(), 4);
    EXPECT_EQ(errand.task.transcript[2].toolCallID, "b");
    EXPECT_EQ(errand.task.transcript[2].content, notRun);
    EXPECT_EQ(errand.task.transcript[3].toolCallID, "c");
    EXPECT_EQ(errand.task.transcript[3].content, notRun);
    EXPECT_EQ(openToolCalls(errand.task.transcript), QList<TaskToolCall>{call("q", "ask_user", R"({"question":"Which shop?"})")});
    const TaskStep &step = errand.lastStep();
    EXPECT_EQ(step.kind, TaskStep::Kind::question);
    EXPECT_EQ(step.text, "Which shop?");
    EXPECT_FALSE(step.outcome);
    EXPECT_FALSE(step.startedAt);
    EXPECT_EQ(errand.task.callCounts.value(R"(ask_user {"question":"Which shop?"})"), 1);
}

TEST(TaskDispatchTest, QuestionsAndStoredRefusalsAreShownWithoutSecrets)
{
    Errand errand;
    errand.secrets->noteSkillRead(QStringLiteral("shop"));
    errand.reply({call("big", "web_search",
                       QStringLiteral(R"({"query":"%1%2"})").arg(kSecret, QString(100000, QLatin1Char('q')))),
                  call("q", "ask_user", QStringLiteral(R"({"question":"Use the key %1?"})").arg(kSecret))});
    // The reply's refused arguments are already "{}"; the stored refusal is
    // shown as it is.
    EXPECT_TRUE(errand.next());
    EXPECT_FALSE(errand.next());

    const TaskStep &question = errand.lastStep();
    EXPECT_EQ(question.kind, TaskStep::Kind::question);
    EXPECT_FALSE(question.text->contains(kSecret));
    EXPECT_TRUE(question.text->contains(QString::fromUtf8(SecretScrubber::mask())));
    for (const QString &key : errand.task.callCounts.keys())
        EXPECT_FALSE(key.contains(kSecret));
}

TEST(TaskDispatchTest, AQuestionWithoutTextIsAnsweredForTheModel)
{
    for (const QString &arguments : {QStringLiteral("{}"), QStringLiteral(R"({"question":"   "})"),
                                    QStringLiteral("not json")}) {
        SCOPED_TRACE(arguments.toStdString());
        Errand errand;
        errand.reply({call("q", "ask_user", arguments)});
        EXPECT_TRUE(errand.next());
        EXPECT_EQ(errand.lastMessage(), "Missing required field: question.");
        EXPECT_EQ(errand.task.status, TaskStatus::running);
        EXPECT_TRUE(errand.task.steps.isEmpty());
    }
}

// The tool table's approval step: the card goes up through the runner and
// the gate; "for the rest of the errand" counts as allow there.
TEST(TaskDispatchTest, ApprovalAnswersDecideTheRun)
{
    const struct
    {
        TaskApprovalAnswer pressed;
        int runs;
        TaskStepOutcome outcome;
    } cases[] = {
        {TaskApprovalAnswer::allow, 1, TaskStepOutcome::done},
        {TaskApprovalAnswer::forErrand, 1, TaskStepOutcome::done},
        {TaskApprovalAnswer::skip, 0, TaskStepOutcome::skipped},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pressed));
        Errand errand;
        auto runs = std::make_shared<int>(0);
        errand.add("file_list", answering(runs, done("a.txt")));
        errand.levels->insert("file_list", TaskPermissionLevel::ask);
        errand.reply({call("c1", "file_list")});

        auto outcome = OruTest::start(errand.dispatch().dispatchCall(call("c1", "file_list")));
        ASSERT_TRUE(OruTest::spinUntil([&] { return errand.gate.hasPending(); }));
        EXPECT_EQ(errand.task.status, TaskStatus::approving);
        errand.gate.resolve(c.pressed);
        ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));

        EXPECT_EQ(outcome->value, true);
        EXPECT_EQ(*runs, c.runs);
        EXPECT_EQ(errand.approvalHeadings.size(), 1);
        EXPECT_EQ(errand.task.status, TaskStatus::running);
        EXPECT_EQ(errand.lastStep().outcome, c.outcome);
    }
}

// A tool asking in the middle of its run gets the gate's answer unchanged,
// forErrand included when the card offered it.
TEST(TaskDispatchTest, TheLiveApprovalHookPassesForErrand)
{
    Errand errand;
    std::optional<TaskApprovalAnswer> heard;
    TaskTool tool = TaskTool::make([&](TaskArguments, TaskToolLive live) -> QCoro::Task<TaskToolOutcome> {
        TaskApproval card;
        card.toolName = QStringLiteral("file_list");
        card.heading = QStringLiteral("Use key ") + kSecret;
        card.offersForErrand = true;
        heard = co_await live.answer(card);
        co_return done("asked");
    });
    errand.add("file_list", tool);
    errand.secrets->noteSkillRead(QStringLiteral("shop"));
    errand.reply({call("c1", "file_list")});

    auto outcome = OruTest::start(errand.dispatch().dispatchCall(call("c1", "file_list")));
    ASSERT_TRUE(OruTest::spinUntil([&] { return errand.gate.hasPending(); }));
    // The card is shown without the secret.
    EXPECT_FALSE(errand.gate.pending()->heading.contains(kSecret));
    errand.gate.resolve(TaskApprovalAnswer::forErrand);
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));

    EXPECT_EQ(heard, TaskApprovalAnswer::forErrand);
    ASSERT_EQ(errand.approvalHeadings.size(), 1);
    EXPECT_FALSE(errand.approvalHeadings.first().contains(kSecret));
}

// Every failure of a run becomes an outcome; none escapes.
TEST(TaskDispatchTest, RunFailuresBecomeOutcomes)
{
    const struct
    {
        const char *name;
        std::function<void()> fail;
        QString message;
        qint64 unconfirmed;
        TaskStatus status;
    } cases[] = {
        {"tool refusal", [] { throw TaskToolRefusal(QStringLiteral(R"({"refused":true})")); }, R"({"refused":true})", 0,
         TaskStatus::running},
        {"unsettled web call", [] { throw TaskWebUnsettled(QStringLiteral("The search may have been charged."), 24600); },
         "The search may have been charged.", 24600, TaskStatus::running},
        {"tool error", [] { throw TaskToolError(QStringLiteral("The page was empty.")); }, "Error: The page was empty.",
         0, TaskStatus::running},
        {"level refusal", [] { throw TaskLevelRefusal(); }, kRefusalJson, 0, TaskStatus::running},
        {"out of credits", [] { throw TaskAPIError::outOfCredits(); },
         "Error: " + TaskAPIError::outOfCredits().message(), 0, TaskStatus::stopped},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Errand errand;
        TaskTool tool;
        tool.run = [fail = c.fail](TaskArguments) -> QCoro::Task<TaskToolOutcome> {
            fail();
            co_return done("unreached");
        };
        errand.add("web_search", tool);
        errand.reply({call("c1", "web_search", R"({"query":"q"})")});

        const bool goesOn = errand.next();

        EXPECT_EQ(goesOn, c.status == TaskStatus::running);
        EXPECT_EQ(errand.task.status, c.status);
        ASSERT_TRUE(errand.task.transcript.last().toolCallID);
        EXPECT_EQ(errand.task.transcript.last().content, c.message);
        EXPECT_EQ(errand.task.unconfirmedMicro.value_or(0), c.unconfirmed);
        if (c.status == TaskStatus::stopped) {
            EXPECT_EQ(errand.lastStep().text,
                      "Oru ran out of credits before it could finish. Add credits to finish this errand.");
            EXPECT_EQ(errand.task.steps[errand.task.steps.size() - 2].outcome, TaskStepOutcome::failed);
        }
    }
}

TEST(TaskDispatchTest, AStoppedRunRecordsNothingAndEndsTheLoop)
{
    Errand errand;
    TaskTool tool;
    tool.run = [&](TaskArguments) -> QCoro::Task<TaskToolOutcome> {
        errand.cancel.cancel();
        throw Cancelled();
        co_return done("unreached");
    };
    errand.add("file_list", tool);
    errand.reply({call("c1", "file_list")});
    const qsizetype messages = errand.task.transcript.size();

    EXPECT_FALSE(errand.next());

    EXPECT_EQ(errand.task.transcript.size(), messages);
    EXPECT_TRUE(errand.task.steps.isEmpty());
    EXPECT_EQ(openToolCalls(errand.task.transcript).size(), 1);
}

// The starting hook journals the call through the runner; a runner whose
// save failed refuses to let the tool act.
TEST(TaskDispatchTest, StartingJournalsTheCallOrRefusesIt)
{
    for (const bool unsaved : {false, true}) {
        SCOPED_TRACE(unsaved ? "unsaved" : "saved");
        Errand errand;
        bool acted = false;
        errand.add("file_list", TaskTool::make([&](TaskArguments, TaskToolLive live) -> QCoro::Task<TaskToolOutcome> {
                       co_await live.starting();
                       acted = true;
                       co_return done("acted");
                   }));
        errand.reply({call("c1", "file_list")});
        errand.dispatch();
        errand.unsaved = unsaved;

        const bool goesOn = errand.next();

        EXPECT_EQ(acted, !unsaved);
        EXPECT_EQ(goesOn, !unsaved);
        EXPECT_EQ(errand.journaled, unsaved ? QStringList() : QStringList{"file_list c1"});
        // Recording clears the journal entry.
        EXPECT_FALSE(errand.task.startedCall);
    }
}

TEST(TaskDispatchTest, AScheduledRunCannotEditSchedules)
{
    Errand errand;
    auto runs = std::make_shared<int>(0);
    errand.add("schedule_create", answering(runs, done("made")));
    errand.task.scheduledRun = true;
    errand.reply({call("c1", "schedule_create", R"({"label":"x"})")});
    EXPECT_TRUE(errand.next());
    EXPECT_EQ(*runs, 0);
    EXPECT_EQ(errand.lastMessage(), "Error: There is no tool named schedule_create.");
}

TEST(TaskDispatchTest, LateProgressNeverLandsOnALaterCall)
{
    Errand errand;
    const QDateTime first = errand.clock;
    const QDateTime second = first.addSecs(5);
    std::function<void(const QString &)> stale = errand.dispatch().progressHook(first);
    std::function<void(const QString &)> current = errand.dispatch().progressHook(second);
    errand.running = TaskRunningCall{QStringLiteral("file_list"), QStringLiteral("file_list"), second, QString()};

    stale(QStringLiteral("old output"));
    EXPECT_EQ(errand.running->output, QString());
    current(QStringLiteral("new output"));
    EXPECT_EQ(errand.running->output, "new output");

    // From a worker thread the output arrives on the interface thread.
    QThread *worker = QThread::create([current] { current(QStringLiteral("from a worker")); });
    worker->start();
    worker->wait();
    delete worker;
    ASSERT_TRUE(OruTest::spinUntil([&] { return errand.running->output == "from a worker"; }));
}

TEST(TaskDispatchTest, OpenCallsAreThoseOfTheLatestReplyWithoutAnAnswer)
{
    QList<TaskMessage> transcript;
    EXPECT_TRUE(openToolCalls(transcript).isEmpty());
    transcript.append(TaskMessage{QStringLiteral("assistant"), std::nullopt,
                                  QList<TaskToolCall>{call("old", "file_list")}, std::nullopt});
    transcript.append(TaskMessage{QStringLiteral("assistant"), std::nullopt,
                                  QList<TaskToolCall>{call("a", "file_list"), call("b", "file_list")}, std::nullopt});
    transcript.append(TaskMessage{QStringLiteral("tool"), QStringLiteral("x"), std::nullopt, QStringLiteral("a")});
    EXPECT_EQ(openToolCalls(transcript), QList<TaskToolCall>{call("b", "file_list")});
    transcript.append(TaskMessage{QStringLiteral("assistant"), QStringLiteral("Done."), std::nullopt, std::nullopt});
    EXPECT_TRUE(openToolCalls(transcript).isEmpty());
}

} // namespace

}  // namespace TaskDispatchTests
