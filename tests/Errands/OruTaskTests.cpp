/*
 * Checks that a task record survives the trip to JSON text and back, and that unreadable records
 * are refused by key. Two hand-built tasks, one minimal and one with its optional fields filled,
 * each pair with a JSON literal, and the round-trip tests compare the pairs in both directions.
 * The failure tests start from the literals and swap or remove one key at a time. The remaining
 * tests cover the helpers on a task: titles, the open question and the status texts. A field added
 * to the record has to be added to the matching builder and literal together.
 */
#include "oru/Client/OruTask.h"

#include <gtest/gtest.h>

#include <string>

namespace OruTaskTests {

namespace {

// Given here in lower case, while the JSON literals hold the same id in upper case, so matching
// them also proves that ids are written in upper case.
const QUuid kTaskId = QUuid::fromString(QStringLiteral("6f1c2a9e-0b3d-4c5e-8f70-112233445566"));
const QUuid kStepId = QUuid::fromString(QStringLiteral("a1b2c3d4-e5f6-4711-8899-aabbccddeeff"));
const QUuid kConversationId = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-000000000001"));
const QUuid kTurnId = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-000000000002"));

// The result is dereferenced without a check, so pass only text that Json::readDate accepts, such
// as the whole-second UTC form used throughout.
QDateTime at(const char *iso)
{
    return *Json::readDate(QString::fromLatin1(iso));
}

// Must stay in step with kFullStepJson, value for value. Flags are set to false as well as true,
// so that a false flag is shown to be written and not dropped.
TaskStep fullStep()
{
    TaskStep step;
    step.id = kStepId;
    step.kind = TaskStep::Kind::tool;
    step.toolName = QStringLiteral("web_search");
    step.toolTitle = QStringLiteral("Search the web");
    // The arguments are text that happens to hold JSON, so in kFullStepJson they appear as an
    // escaped string and not as a nested object.
    step.arguments = QStringLiteral(R"({"query":"tables"})");
    step.resultPreview = QStringLiteral("Three places");
    step.costMicro = 24600;
    step.sentSummary = QStringLiteral("tables");
    step.text = QStringLiteral("Looking");
    step.startedAt = at("2026-12-14T05:06:30Z");
    step.durationMs = 1200;
    step.outcome = TaskStepOutcome::done;
    step.resultIndex = 2;
    step.offloadPath = QStringLiteral("offloads/c1.txt");
    step.resultCut = true;
    step.resultTruncated = false;
    step.resultLine = QStringLiteral("3 results");
    return step;
}

// Spliced unchanged into fullJson(), which is compared as text, so key order and spacing matter
// here as much as the values.
constexpr const char *kFullStepJson =
    R"({"id":"A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF","kind":"tool","toolName":"web_search",)"
    R"("toolTitle":"Search the web","arguments":"{\"query\":\"tables\"}","resultPreview":"Three places",)"
    R"("costMicro":24600,"sentSummary":"tables","text":"Looking","startedAt":"2026-12-14T05:06:30Z",)"
    R"("durationMs":1200,"outcome":"done","resultIndex":2,"offloadPath":"offloads/c1.txt","resultCut":true,)"
    R"("resultTruncated":false,"resultLine":"3 results"})";

// Sets only what a record cannot do without. The step list, modelSteps and callCounts are left at
// their defaults, which must be empty, 0 and empty to match kMinimalJson.
OruTask minimalTask()
{
    OruTask task;
    task.id = kTaskId;
    task.ask = QStringLiteral("Book a table");
    task.title = QStringLiteral("Book a table");
    task.status = TaskStatus::running;
    task.spentMicro = 0;
    task.createdAt = at("2026-12-14T05:06:01Z");
    task.updatedAt = at("2026-12-14T05:06:01Z");
    task.transcript = {TaskMessage{QStringLiteral("user"), QStringLiteral("Book a table"), std::nullopt, std::nullopt}};
    return task;
}

// Empty steps and callCounts and a zero modelSteps are still written out, because the reader
// requires those keys. Optional fields with no value have no key at all, not a null.
constexpr const char *kMinimalJson =
    R"({"id":"6F1C2A9E-0B3D-4C5E-8F70-112233445566","ask":"Book a table","title":"Book a table",)"
    R"("status":"running","spentMicro":0,"createdAt":"2026-12-14T05:06:01Z","updatedAt":"2026-12-14T05:06:01Z",)"
    R"("steps":[],"transcript":[{"role":"user","content":"Book a table"}],"modelSteps":0,"callCounts":{}})";

// Builds on minimalTask() and overrides it, so a change to the minimal values for id, title,
// createdAt or the first transcript message also changes what fullJson() must contain.
OruTask fullTask()
{
    OruTask task = minimalTask();
    task.ask = QStringLiteral("Book a table\nfor two");
    task.status = TaskStatus::waiting;
    task.ceilingMicro = 1'000'000;
    task.spentMicro = 34850;
    task.updatedAt = at("2026-12-14T05:07:30Z");
    task.steps = {fullStep()};
    task.result = QStringLiteral("Booked.");
    // The message has no content, so its JSON has no content key. The call's arguments are
    // deliberately broken JSON: they must be carried as plain text and never parsed on the way
    // through.
    task.transcript.append(TaskMessage{QStringLiteral("assistant"), std::nullopt,
                                       QList<TaskToolCall>{{"c1", "web_search", "{not json"}}, std::nullopt});
    task.modelSteps = 3;
    task.askStartStep = 1;
    task.pinned = true;
    task.renamed = false;
    task.followUpFrom = TaskStatus::done;
    task.conversationId = kConversationId;
    task.turnId = kTurnId;
    task.unsentFollowUp = QStringLiteral("also wine");
    task.deliveries = QList<TaskDelivery>{{QStringLiteral("menu.pdf"), 2048, QStringLiteral("application/pdf"),
                                           QStringLiteral("The menu"), QStringLiteral("deliveries/menu.pdf"),
                                           at("2026-12-14T05:07:00Z")}};
    task.scheduledRun = false;
    task.callCounts = {{QStringLiteral("web_search:abc"), 2}};
    task.pendingKey = QStringLiteral("k-1");
    task.pendingPrompt = QStringLiteral("You are O.ru");
    task.pendingStreams = true;
    // Raw bytes are stored as base64 in the record: the two bytes of [] become W10= in fullJson().
    task.pendingTools = QByteArray("[]");
    task.pendingSentAt = at("2026-12-14T05:07:10Z");
    task.lastStepKey = QStringLiteral("k-0");
    task.startedCall = QStringLiteral("c1");
    task.inFlight = TaskPaidCall{QStringLiteral("c2"), 24600};
    task.unsettledSteps = QList<TaskUnsettledStep>{{QStringLiteral("k-1"), at("2026-12-14T05:07:10Z")}};
    task.unconfirmedMicro = 10250;
    task.refusedCalls = QMap<QString, QString>{{QStringLiteral("c3"), QStringLiteral("Not allowed.")}};
    task.version = 1;
    return task;
}

// A function and not a constant like the others, because kFullStepJson is a pointer and cannot be
// joined to the neighbouring literals at compile time.
std::string fullJson()
{
    return std::string(R"({"id":"6F1C2A9E-0B3D-4C5E-8F70-112233445566","ask":"Book a table\nfor two",)"
                       R"("title":"Book a table","status":"waiting","ceilingMicro":1000000,"spentMicro":34850,)"
                       R"("createdAt":"2026-12-14T05:06:01Z","updatedAt":"2026-12-14T05:07:30Z","steps":[)")
           + kFullStepJson
           + R"(],"result":"Booked.","transcript":[{"role":"user","content":"Book a table"},)"
             R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":)"
             R"({"name":"web_search","arguments":"{not json"}}]}],"modelSteps":3,"askStartStep":1,)"
             R"("pinned":true,"renamed":false,"followUpFrom":"done",)"
             R"("conversationId":"00000000-0000-4000-8000-000000000001",)"
             R"("turnId":"00000000-0000-4000-8000-000000000002","unsentFollowUp":"also wine",)"
             R"("deliveries":[{"name":"menu.pdf","bytes":2048,"type":"application/pdf","caption":"The menu",)"
             R"("path":"deliveries/menu.pdf","deliveredAt":"2026-12-14T05:07:00Z"}],"scheduledRun":false,)"
             R"("callCounts":{"web_search:abc":2},"pendingKey":"k-1","pendingPrompt":"You are O.ru",)"
             R"("pendingStreams":true,"pendingTools":"W10=","pendingSentAt":"2026-12-14T05:07:10Z",)"
             R"("lastStepKey":"k-0","startedCall":"c1","inFlight":{"callId":"c2","micro":24600},)"
             R"("unsettledSteps":[{"key":"k-1","sentAt":"2026-12-14T05:07:10Z"}],"unconfirmedMicro":10250,)"
             R"("refusedCalls":{"c3":"Not allowed."},"version":1})";
}

// The minimal record with one key replaced (or removed when `value` is empty).
Json::Value minimalWith(const char *key, const char *value)
{
    Json::Value object = Json::parse(kMinimalJson);
    // The value is itself JSON text. A string therefore needs its own quotes, and "null" stores an
    // explicit null, which is a different case from the empty text that removes the key.
    if (*value)
        object[key] = Json::parse(value);
    else
        object.erase(key);
    return object;
}

// The minimal record holding one step with one key replaced (or removed).
Json::Value stepWith(const char *key, const char *value)
{
    Json::Value step = Json::parse(kFullStepJson);
    if (*value)
        step[key] = Json::parse(value);
    else
        step.erase(key);
    // The minimal record has no steps, so the altered step lands at index 0 and its failures are
    // reported under steps[0].
    Json::Value object = Json::parse(kMinimalJson);
    object["steps"].push_back(step);
    return object;
}

} // namespace

TEST(OruTask, WritesEveryFieldInDeclarationOrderAndReadsItBack)
{
    const OruTask task = fullTask();
    // Comparing text and not parsed values pins the key order and the exact form of dates, ids and
    // numbers.
    EXPECT_EQ(Json::writeString(task.toJson()), fullJson());
    // Reads the literal, not the text just written, so a mistake shared by the writer and the
    // reader cannot cancel itself out.
    EXPECT_EQ(OruTask::fromJson(Json::parse(fullJson())), task);
}

TEST(OruTask, AbsentOptionalFieldsStayAbsentThroughARoundTrip)
{
    const OruTask read = OruTask::fromJson(Json::parse(kMinimalJson));
    EXPECT_EQ(read, minimalTask());
    // The comparison above would also hold if both tasks defaulted these fields to the same value,
    // so their absence is checked directly.
    EXPECT_FALSE(read.version.has_value());
    EXPECT_FALSE(read.pinned.has_value());
    EXPECT_FALSE(read.deliveries.has_value());
    EXPECT_FALSE(read.ceilingMicro.has_value());
    EXPECT_EQ(Json::writeString(read.toJson()), kMinimalJson);
}

TEST(OruTask, NullOptionalsReadAsAbsentAndUnknownKeysAreIgnored)
{
    Json::Value object = Json::parse(kMinimalJson);
    // The keys cover the different kinds of optional value: text, flag, list, object, map, bytes,
    // number, status, id and date.
    for (const char *key : {"result", "pinned", "deliveries", "inFlight", "refusedCalls", "pendingTools", "version",
                            "followUpFrom", "turnId", "pendingSentAt"})
        object[key] = nullptr;
    // An unfamiliar key must neither fail the read nor leave a trace in the task, so a record with
    // additional keys still loads.
    object["laterField"] = Json::parse(R"({"anything":[1,2]})");
    EXPECT_EQ(OruTask::fromJson(object), minimalTask());
}

TEST(OruTask, UnreadableRecordsNameTheKeyThatFailed)
{
    struct Case
    {
        Json::Value record;
        // Path from the top of the record to the bad value: object and map keys are joined by dots
        // and list positions stand in brackets, as in callCounts.a or unsettledSteps[0].sentAt.
        const char *keyPath;
    };
    // For a required key, null fails just as a missing key does. The reader is stricter than the
    // underlying types: an id in braces is refused though QUuid itself can parse one, a time with
    // .250 seconds is refused, and neither 1.5 nor true passes as a whole number. A value missing
    // inside an optional object, such as inFlight without micro, fails the whole record.
    const Case cases[] = {
        // Required keys missing or null.
        {minimalWith("id", ""), "id"},
        {minimalWith("ask", ""), "ask"},
        {minimalWith("title", "null"), "title"},
        {minimalWith("status", ""), "status"},
        {minimalWith("spentMicro", ""), "spentMicro"},
        {minimalWith("createdAt", ""), "createdAt"},
        {minimalWith("updatedAt", "null"), "updatedAt"},
        {minimalWith("steps", "null"), "steps"},
        {minimalWith("transcript", ""), "transcript"},
        {minimalWith("modelSteps", ""), "modelSteps"},
        {minimalWith("callCounts", ""), "callCounts"},
        // Wrong types and texts outside their lists.
        {minimalWith("status", R"("sleeping")"), "status"},
        {minimalWith("status", "1"), "status"},
        {minimalWith("followUpFrom", R"("later")"), "followUpFrom"},
        {minimalWith("id", R"("{6f1c2a9e-0b3d-4c5e-8f70-112233445566}")"), "id"},
        {minimalWith("turnId", R"("not-a-uuid")"), "turnId"},
        {minimalWith("pinned", R"("yes")"), "pinned"},
        {minimalWith("spentMicro", "1.5"), "spentMicro"},
        {minimalWith("spentMicro", "true"), "spentMicro"},
        {minimalWith("updatedAt", R"("2026-12-14T05:06:01.250Z")"), "updatedAt"},
        {minimalWith("updatedAt", R"("yesterday")"), "updatedAt"},
        {minimalWith("pendingTools", R"("not base64!")"), "pendingTools"},
        {minimalWith("callCounts", R"({"a":"x"})"), "callCounts.a"},
        {minimalWith("refusedCalls", R"({"c1":1})"), "refusedCalls.c1"},
        {minimalWith("inFlight", R"({"callId":"c1"})"), "inFlight.micro"},
        {minimalWith("unsettledSteps", R"([{"key":"k"}])"), "unsettledSteps[0].sentAt"},
        {minimalWith("deliveries", R"([{"bytes":1,"type":"t","path":"deliveries/a","deliveredAt":"2026-12-14T05:06:01Z"}])"),
         "deliveries[0].name"},
        {minimalWith("transcript", R"([{"content":"no role"}])"), "transcript[0].role"},
        {minimalWith("transcript",
                     R"([{"role":"assistant","tool_calls":[{"id":"1","type":"function","function":{"name":"a"}}]}])"),
         "transcript[0].tool_calls[0].function.arguments"},
        {stepWith("kind", R"("thought")"), "steps[0].kind"},
        {stepWith("costMicro", ""), "steps[0].costMicro"},
        {stepWith("outcome", "5"), "steps[0].outcome"},
        {stepWith("resultCut", "1"), "steps[0].resultCut"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keyPath);
        try {
            OruTask::fromJson(c.record);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "read a record that should fail";
        } catch (const Json::TypeError &e) {
            EXPECT_EQ(e.keyPath(), c.keyPath);
        }
    }
    // The top level is an array, so there is no key to name and only the exception type is
    // checked.
    EXPECT_THROW(OruTask::fromJson(Json::parse("[]")), Json::TypeError);
}

// An unfamiliar outcome is tolerated where an unfamiliar status or step kind fails the record.
// Matching is case sensitive, so "Done" reads as unknown. The leniency covers text only: the
// number 5 is refused in the test of unreadable records.
TEST(OruTask, StepOutcomesOutsideTheListReadAsUnknown)
{
    const struct
    {
        const char *text;
        TaskStepOutcome outcome;
    } cases[] = {{"running", TaskStepOutcome::running}, {"done", TaskStepOutcome::done},
                 {"failed", TaskStepOutcome::failed},   {"skipped", TaskStepOutcome::skipped},
                 {"unknown", TaskStepOutcome::unknown}, {"exploded", TaskStepOutcome::unknown},
                 {"Done", TaskStepOutcome::unknown}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // stepWith() parses its value as JSON, so the bare word has to be quoted first.
        const std::string quoted = std::string("\"") + c.text + "\"";
        const OruTask task = OruTask::fromJson(stepWith("outcome", quoted.c_str()));
        // Fatal on purpose, since first() below must not be called on an empty list.
        ASSERT_EQ(task.steps.size(), 1);
        EXPECT_EQ(task.steps.first().outcome, c.outcome);
    }
}

TEST(OruTask, LowerCaseIdsAndWholeFloatsAreReadAndWrittenInTheirOwnForm)
{
    Json::Value object = minimalWith("id", R"("6f1c2a9e-0b3d-4c5e-8f70-112233445566")");
    // A number with a zero fraction counts as whole: 4.0 reads as 4, while 1.5 is refused. It is
    // written back as an integer, not as 4.0.
    object["modelSteps"] = 4.0;
    const OruTask task = OruTask::fromJson(object);
    EXPECT_EQ(task.id, kTaskId);
    EXPECT_EQ(task.modelSteps, 4);
    const Json::Value back = task.toJson();
    EXPECT_EQ(back["id"], "6F1C2A9E-0B3D-4C5E-8F70-112233445566");
    EXPECT_TRUE(back["modelSteps"].is_number_integer());
}

TEST(OruTask, DatesKeepWholeSeconds)
{
    OruTask task = minimalTask();
    // With 750 ms added, rounding would give 05:06:02. The expected 05:06:01 shows that the
    // fraction is cut off.
    task.updatedAt = at("2026-12-14T05:06:01Z").addMSecs(750);
    const OruTask back = OruTask::fromJson(task.toJson());
    EXPECT_EQ(back.updatedAt, at("2026-12-14T05:06:01Z"));
    // A consequence to keep in mind: a task holding a time with milliseconds does not equal its
    // own reloaded copy.
    EXPECT_NE(back, task);
}

TEST(OruTask, EqualityLooksAtEveryField)
{
    const OruTask base = fullTask();
    OruTask other = base;
    // The same JSON value as [] but different bytes. pendingTools is compared as bytes, so the two
    // tasks differ.
    other.pendingTools = QByteArray("[ ]");
    EXPECT_NE(other, base);
    other = base;
    // Changes one field inside a list element, so equality has to reach into nested values. The
    // list detaches from base when modified, which leaves base intact for the next check.
    other.deliveries->first().caption.reset();
    EXPECT_NE(other, base);
    other = base;
    other.steps.first().resultLine.reset();
    EXPECT_NE(other, base);
    other = base;
    other.refusedCalls.reset();
    EXPECT_NE(other, base);
    EXPECT_EQ(OruTask(base), base);
}

TEST(OruTask, MakeTitleTakesTheFirstNonBlankLine)
{
    // Blank covers more than spaces: no-break and em spaces, tabs, vertical tabs and form feeds
    // are trimmed too, and U+2028 and U+2029 end a line just as a newline does. An ask that is
    // blank throughout is returned unchanged, not emptied. A line of 100 letters is cut to 80.
    const struct
    {
        QString ask;
        QString title;
    } cases[] = {
        {QStringLiteral("\n\n  Book a table \t\nfor two"), QStringLiteral("Book a table")},
        {QStringLiteral("\r\n\u2028\u00a0Plan\u2003\u2029trip"), QStringLiteral("Plan")},
        {QStringLiteral("   "), QStringLiteral("   ")},
        {QString(100, u'x'), QString(80, u'x')},
        {QStringLiteral("\v\fOne line"), QStringLiteral("One line")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ask.toStdString());
        EXPECT_EQ(OruTask::makeTitle(c.ask), c.title);
    }
    // Eighty user-perceived characters, never half of one.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    QString flags;
    for (int i = 0; i < 81; ++i)
        flags += flag;
    // The 81 flags take 324 units and the title keeps the first 80 * 4 = 320, so exactly one whole
    // flag is dropped.
    EXPECT_EQ(OruTask::makeTitle(flags), flags.left(80 * flag.size()));
}

TEST(OruTask, CleanAndHeadingTitles)
{
    // cleanTitle folds line breaks and runs of blanks into single spaces, keeps any # marks and
    // gives nothing for blank text. headingTitle gives a title only when the first non-blank line
    // starts with #, with or without a space after the marks, and some text follows on that same
    // line. Both stop at 80 characters, and for cleanTitle the marks count: "# " plus 90 letters
    // keeps 78 of them, while headingTitle keeps 80.
    const struct
    {
        QString text;
        std::optional<QString> clean;
        std::optional<QString> heading;
    } cases[] = {
        {QStringLiteral("  Trip\n\nto Rome  "), QStringLiteral("Trip to Rome"), std::nullopt},
        {QStringLiteral("\n\n"), std::nullopt, std::nullopt},
        {QStringLiteral("## Weekly plan\nbody"), QStringLiteral("## Weekly plan body"), QStringLiteral("Weekly plan")},
        {QStringLiteral("#Plan"), QStringLiteral("#Plan"), QStringLiteral("Plan")},
        {QStringLiteral("#\nbody"), QStringLiteral("# body"), std::nullopt},
        {QStringLiteral("### \t "), QStringLiteral("###"), std::nullopt},
        {QStringLiteral("Plan #1"), QStringLiteral("Plan #1"), std::nullopt},
        {QStringLiteral("\n# " ) + QString(90, u'h'), QStringLiteral("# ") + QString(78, u'h'), QString(80, u'h')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(OruTask::cleanTitle(c.text), c.clean);
        EXPECT_EQ(OruTask::headingTitle(c.text), c.heading);
    }
}

TEST(OruTask, OpenQuestionIsTheLatestQuestionWhileWaiting)
{
    auto question = [](std::optional<QString> text) {
        return TaskStep{.kind = TaskStep::Kind::question, .text = std::move(text)};
    };
    OruTask task = minimalTask();
    // The note after the question does not hide it: the search is for the latest question, not the
    // latest step.
    task.steps = {question(QStringLiteral("Which day?")), TaskStep{.kind = TaskStep::Kind::note, .text = QStringLiteral("n")}};
    task.status = TaskStatus::waiting;
    EXPECT_EQ(task.openQuestion(), QStringLiteral("Which day?"));
    // The steps are unchanged, so the status alone decides that no question is open.
    task.status = TaskStatus::approving;
    EXPECT_FALSE(task.openQuestion());
    task.status = TaskStatus::waiting;
    // A later question without text still counts as the latest. The result is empty and does not
    // fall back to "Which day?".
    task.steps.append(question(std::nullopt));
    EXPECT_FALSE(task.openQuestion());
    task.steps.clear();
    EXPECT_FALSE(task.openQuestion());
}

TEST(OruTask, FinishedStatusesAndStatusTexts)
{
    const struct
    {
        TaskStatus status;
        const char *text;
        bool finished;
    } cases[] = {{TaskStatus::running, "running", false}, {TaskStatus::waiting, "waiting", false},
                 {TaskStatus::approving, "approving", false}, {TaskStatus::done, "done", true},
                 {TaskStatus::stopped, "stopped", true},    {TaskStatus::failed, "failed", true},
                 {TaskStatus::paused, "paused", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(toRaw(c.status), QLatin1String(c.text));
        // Each text must lead back to the status it came from, because these are the words stored
        // under the record's status key.
        EXPECT_EQ(taskStatusFromRaw(QLatin1String(c.text)), c.status);
        EXPECT_EQ(isFinished(c.status), c.finished) << c.text;
    }
    // Case matters here as well, and an unfamiliar text gives an empty result and not a default
    // status.
    EXPECT_FALSE(taskStatusFromRaw(QStringLiteral("Running")));
}

}  // namespace OruTaskTests
