// health_read over a reader kept in memory: which arguments pass, how each
// kind's days are written, the sent line, and the gate in front of it
// (including a phone's authorization word we do not know).
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"
#include "oru/Errands/Tools/Health/TaskHealthTools.h"

#include "tests/support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace HealthToolsTests {

using OruTest::errorAs;
using OruTest::failureOf;
using OruTest::run;

namespace {

// A fixed zone keeps the expected dates independent of the machine's own. Oslo also changes its
// clocks on 29 March 2026, which the range test relies on.
const TaskDayCalendar kOslo{QTimeZone("Europe/Oslo")};

// The default hour is noon, well inside the local day. The result is in UTC, so a test that
// expects an Oslo date also checks that the code converts back to the calendar's zone.
QDateTime osloDay(int year, int month, int day, int hour = 12)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone("Europe/Oslo")).toUTC();
}

TaskArguments arguments(const char *json)
{
    return TaskArguments::parse(QString::fromUtf8(json));
}

// Builds the exact text of a refusal, spaces included. The reason is pasted in without escaping,
// so it must hold no quotes or backslashes.
QString reasonText(const char *reason)
{
    return QStringLiteral("{\"refused\": true, \"reason\": \"") + QString::fromUtf8(reason) + QStringLiteral("\"}");
}

// Turns the outcome of a call into one string, so accepted and refused cases can share a
// comparison. Only TaskToolRefusal is caught; another exception leaves this helper and fails the
// test.
QString refusalOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const TaskToolRefusal &refused) {
        return refused.content();
    }
    return QStringLiteral("(accepted)");
}

const char *kKindReason =
    "kind must be one of steps, heartRate, restingHeartRate, hrv, vo2Max, weight, activeEnergy, sleep, workouts";
const char *kRangeReason = "from and to must be YYYY-MM-DD, from no later than to";

TEST(HealthArguments, KindAndDayRangeAreCheckedInOrder)
{
    // The kind is trimmed but its case counts, so "  steps\n" passes and "Steps" does not. The
    // case with kind 3 also has a bad from and no to, yet gets the kind's reason, which shows that
    // the kind is checked first. Both ends count towards the limit: 1 to 31 January is 31 days and
    // passes, while 1 February makes it 32.
    const struct
    {
        const char *json;
        const char *reason; // null: accepted
    } cases[] = {
        {R"({"kind": "  steps\n", "from": "2026-03-01", "to": "2026-03-01"})", nullptr},
        {R"({"kind": "Steps", "from": "2026-03-01", "to": "2026-03-01"})", kKindReason},
        {R"({"kind": "pulse", "from": "2026-03-01", "to": "2026-03-01"})", kKindReason},
        {R"({"kind": 3, "from": "x"})", kKindReason},
        {R"({"kind": "sleep", "from": "2026-01-01", "to": "2026-01-31"})", nullptr},
        {R"({"kind": "sleep", "from": "2026-01-01", "to": "2026-02-01"})", "from and to may span at most 31 days"},
        {R"({"kind": "sleep", "from": "2026-03-02", "to": "2026-03-01"})", kRangeReason},
        {R"({"kind": "sleep", "from": "2026-03-01"})", kRangeReason},
        {R"({"kind": "sleep", "from": "2026-02-30", "to": "2026-03-01"})", kRangeReason},
        {R"({"kind": "sleep", "from": "1 March", "to": "2026-03-01"})", kRangeReason},
    };
    for (const auto &c : cases) {
        const QString got = refusalOf([&] { TaskHealthTools::parseArguments(arguments(c.json), kOslo); });
        EXPECT_EQ(got, c.reason ? reasonText(c.reason) : QStringLiteral("(accepted)")) << c.json;
    }
    // The range is half open: the start of the first day to the start of the
    // day after the last, across the spring clock change.
    const TaskHealthTools::Request request = TaskHealthTools::parseArguments(
        arguments(R"({"kind": "hrv", "from": "2026-03-28", "to": "2026-03-29"})"), kOslo);
    EXPECT_EQ(request.kind, TaskHealthKind::hrv);
    // Midnight in Oslo on 28 March is 23:00 UTC on the 27th, and midnight on the 30th is 22:00 UTC
    // on the 29th. The two days last 47 hours, so adding 48 hours to from would end the range an
    // hour late.
    EXPECT_EQ(request.from, osloDay(2026, 3, 28, 0));
    EXPECT_EQ(request.to, osloDay(2026, 3, 30, 0));
}

TEST(HealthResult, EachKindWritesItsStatisticRounded)
{
    const QDateTime day = osloDay(2026, 3, 5);
    // Each kind reads one statistic: the sum for steps and active energy, the latest for weight
    // and vo2Max, the average for hrv and resting heart rate. Halves go up, so 1234.5 steps become
    // 1235 and 72.25 kg becomes 72.3, and a whole weight keeps its decimal as 72.0. Heart rate
    // needs minimum, average and maximum together, so a day lacking one gives nothing. Sleep gives
    // nothing here even with a sum; its figures come from the nights.
    const struct
    {
        TaskHealthKind kind;
        TaskHealthDay data;
        const char *json; // null: left out
    } cases[] = {
        {TaskHealthKind::steps, {.day = day, .sum = 1234.5}, R"({"date":"2026-03-05","value":1235})"},
        {TaskHealthKind::activeEnergy, {.day = day, .sum = 310.4}, R"({"date":"2026-03-05","value":310})"},
        {TaskHealthKind::weight, {.day = day, .latest = 72}, R"({"date":"2026-03-05","value":72.0})"},
        {TaskHealthKind::weight, {.day = day, .latest = 72.25}, R"({"date":"2026-03-05","value":72.3})"},
        {TaskHealthKind::vo2Max, {.day = day, .latest = 41.04}, R"({"date":"2026-03-05","value":41.0})"},
        {TaskHealthKind::hrv, {.day = day, .average = 55.55}, R"({"date":"2026-03-05","value":55.6})"},
        {TaskHealthKind::restingHeartRate, {.day = day, .average = 58.5}, R"({"date":"2026-03-05","value":59})"},
        {TaskHealthKind::heartRate,
         {.day = day, .min = 51.2, .average = 70.5, .max = 140.49},
         R"({"date":"2026-03-05","min":51,"avg":71,"max":140})"},
        {TaskHealthKind::heartRate, {.day = day, .min = 51, .average = 70}, nullptr}, // no maximum
        {TaskHealthKind::steps, {.day = day, .average = 10}, nullptr},               // no sum
        {TaskHealthKind::sleep, {.day = day, .sum = 1}, nullptr},
    };
    for (const auto &c : cases) {
        const std::optional<TaskJSON> written = c.data.json(c.kind, kOslo.zone);
        // A day that is left out and a null expectation both become an empty string, so one
        // comparison covers both outcomes.
        EXPECT_EQ(written ? written->text() : QString(), c.json ? QString::fromUtf8(c.json) : QString())
            << qPrintable(toRaw(c.kind));
    }
}

// The fixture keeps its own pointers to the reader and the denial record that the tool uses. A
// test can therefore change the data or the access word after SetUp and look at what the tool
// recorded.
class HealthTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Starting as authorized lets the data tests pass the gate without a question. Tests about
        // the gate report another word before they call the tool.
        reader->accessState.report(QStringLiteral("authorized"));
        tool = makeHealthTools(TaskHealthTools{.health = reader, .denials = denials, .calendar = [] { return kOslo; }})
                   .value(QStringLiteral("health_read"));
    }
    // Runs the tool to its end and returns the outcome. A refusal that is thrown is not turned
    // into an outcome here, so tests that expect one use failureOf instead.
    TaskToolOutcome read(const char *json) { return run(tool.stream(arguments(json), TaskToolLive::quiet())); }

    std::shared_ptr<TaskHealthMemory> reader = std::make_shared<TaskHealthMemory>();
    std::shared_ptr<TaskDeviceDenials> denials = std::make_shared<TaskDeviceDenials>();
    TaskTool tool;
};

TEST_F(HealthTool, DaysWithoutTheirStatisticAreLeftOutAndNotCounted)
{
    // The middle day has no sum and is dropped, while the last has a sum of zero and is kept: a
    // missing figure and a zero are different answers. Three days in the reader thus give two in
    // the content and two in the sent line.
    reader->dayData[TaskHealthKind::steps] = {{.day = osloDay(2026, 3, 5), .sum = 8000},
                                              {.day = osloDay(2026, 3, 6)},
                                              {.day = osloDay(2026, 3, 7), .sum = 0}};
    const TaskToolOutcome outcome = read(R"({"kind": "steps", "from": "2026-03-05", "to": "2026-03-07"})");
    EXPECT_EQ(outcome.content, QStringLiteral(R"({"kind":"steps","unit":"count","days":[)"
                                              R"({"date":"2026-03-05","value":8000},{"date":"2026-03-07","value":0}]})"));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: 2 days of health data"));
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    // The range is checked as the reader received it, after parsing. It has to end at the start of
    // 8 March for the whole of the 7th to be included. The assertion comes first because the next
    // lines dereference the value.
    ASSERT_TRUE(reader->lastRange);
    EXPECT_EQ(reader->lastRange->first, osloDay(2026, 3, 5, 0));
    EXPECT_EQ(reader->lastRange->second, osloDay(2026, 3, 8, 0));

    reader->dayData[TaskHealthKind::steps] = {{.day = osloDay(2026, 3, 5), .sum = 1}};
    EXPECT_EQ(read(R"({"kind": "steps", "from": "2026-03-05", "to": "2026-03-05"})").sent,
              QStringLiteral("Sent: 1 day of health data"));
}

TEST_F(HealthTool, NoDataGivesAnEmptyListTheNoteAndAPluralCount)
{
    // Nothing was stored for weight, and that is a normal result rather than a refusal. The note
    // tells the model that the list may be empty because the person does not share this kind.
    const TaskToolOutcome outcome = read(R"({"kind": "weight", "from": "2026-03-05", "to": "2026-03-07"})");
    EXPECT_EQ(outcome.content,
              QStringLiteral(R"({"kind":"weight","unit":"kg","days":[],"note":"no data for these days; the person )"
                             R"(may not share this kind with O.ru in Health"})"));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: 0 days of health data"));
    EXPECT_EQ(read(R"({"kind": "workouts", "from": "2026-03-05", "to": "2026-03-05"})").sent,
              QStringLiteral("Sent: 0 workouts of health data"));
}

TEST_F(HealthTool, NightsAreHoursAndANightWithoutFiguresIsLeftOut)
{
    // Minutes are written as hours with one decimal: 450 gives 7.5, 400 gives 6.7 and 481 gives
    // 8.0. A night with only the time asleep is kept without inBed; the night of the 6th has
    // neither figure and is dropped from both the list and the count.
    reader->nightData = {{.day = osloDay(2026, 3, 5), .asleepMinutes = 450},
                         {.day = osloDay(2026, 3, 6)},
                         {.day = osloDay(2026, 3, 7), .asleepMinutes = 400, .inBedMinutes = 481}};
    const TaskToolOutcome outcome = read(R"({"kind": "sleep", "from": "2026-03-05", "to": "2026-03-07"})");
    EXPECT_EQ(outcome.content, QStringLiteral(R"({"kind":"sleep","unit":"hours","days":[{"date":"2026-03-05",)"
                                              R"("asleep":7.5},{"date":"2026-03-07","asleep":6.7,"inBed":8.0}]})"));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: 2 days of health data"));
}

TEST_F(HealthTool, WorkoutsAreTheFiftyLatestNewestFirstWithoutUnit)
{
    // The sixty workouts start an hour apart from noon on 1 March, oldest first, so the tool has
    // to reverse them. The last starts 59 hours later, at 23:00 on 3 March. Its 1800 seconds
    // become 30 minutes, 5049 metres become 5.0 km and 300.5 kcal becomes 301. The others have no
    // distance or energy, and those fields are left out of their entries.
    for (int i = 0; i < 60; ++i)
        reader->workoutData.append({.start = osloDay(2026, 3, 1).addSecs(3600 * i),
                                    .seconds = 1800,
                                    .type = QStringLiteral("w%1").arg(i),
                                    .meters = i == 59 ? std::optional<double>(5049) : std::nullopt,
                                    .kcal = i == 59 ? std::optional<double>(300.5) : std::nullopt});
    const TaskToolOutcome outcome = read(R"({"kind": "workouts", "from": "2026-03-01", "to": "2026-03-05"})");
    EXPECT_TRUE(outcome.content.startsWith(QStringLiteral(
        R"({"kind":"workouts","workouts":[{"start":"2026-03-03T23:00","minutes":30,"type":"w59","distanceKm":5.0,"kcal":301},)"
        R"({"start":"2026-03-03T22:00","minutes":30,"type":"w58"},)")))
        << qPrintable(outcome.content);
    // The fifty latest of w0 to w59 are w59 down to w10, so w10 is the last one in and w9 the
    // first one out. Sorting has to come before the cut; otherwise the oldest fifty would be kept.
    EXPECT_TRUE(outcome.content.contains(QStringLiteral(R"("type":"w10"})")));
    EXPECT_FALSE(outcome.content.contains(QStringLiteral(R"("type":"w9")")));
    EXPECT_FALSE(outcome.content.contains(QStringLiteral("\"unit\"")));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: 50 workouts of health data"));

    // Equal starts keep the reader's order.
    const QDateTime same = osloDay(2026, 3, 1);
    // The sort must be stable: with equal starts, a stays ahead of b as it was given.
    const QList<TaskWorkout> sorted = TaskHealthTools::sortWorkoutsNewestFirst(
        {{.start = same, .type = QStringLiteral("a")}, {.start = same, .type = QStringLiteral("b")}});
    EXPECT_EQ(sorted.at(0).type, QStringLiteral("a"));
}

TEST_F(HealthTool, BadArgumentsAreRefusedBeforeAnybodyIsAsked)
{
    // With access undecided, anything that reached the gate would ask the person. validate()
    // refuses the kind on its own, and the count of zero shows that no question was put.
    reader->accessState.report(QStringLiteral("notDetermined"));
    EXPECT_EQ(refusalOf([&] { tool.validate(arguments(R"({"kind": "mood", "from": "2026-03-01", "to": "2026-03-01"})")); }),
              reasonText(kKindReason));
    EXPECT_EQ(reader->accessState.timesAsked(), 0);
}

TEST_F(HealthTool, AnUnknownAuthorizationWordIsDeniedAndAReaderFailureIsTheFixedText)
{
    // Only "authorized" and "limited" let the tool read, and "notDetermined" leaves room to ask.
    // Other words fall to denied, so a word added by a later system closes the gate instead of
    // opening it.
    const struct
    {
        const char *reported;
        TaskDeviceAccess access;
    } words[] = {{"notDetermined", TaskDeviceAccess::undetermined}, {"authorized", TaskDeviceAccess::granted},
                 {"limited", TaskDeviceAccess::limited},            {"denied", TaskDeviceAccess::denied},
                 {"restricted", TaskDeviceAccess::denied},          {"provisional", TaskDeviceAccess::denied},
                 {"", TaskDeviceAccess::denied}};
    for (const auto &w : words)
        EXPECT_EQ(TaskPhoneAccess::fromReported(QString::fromUtf8(w.reported)), w.access) << w.reported;

    // The same rule seen through the tool: the unknown word makes it unavailable with the denied
    // text.
    reader->accessState.report(QStringLiteral("sharingAuthorizedSomehow"));
    EXPECT_EQ(tool.unavailable(), TaskDeviceRefusal::text(TaskDeviceRefusal::deniedReason()));

    reader->accessState.report(QStringLiteral("authorized"));
    // The thrown text stands for a system error with private details in it. The refusal must equal
    // the fixed text exactly, so none of that message can reach the model.
    reader->failure = [] { throw std::runtime_error("HKErrorDomain 5: private message"); };
    const auto refused = errorAs<TaskToolRefusal>(
        failureOf(tool.stream(arguments(R"({"kind": "steps", "from": "2026-03-05", "to": "2026-03-05"})"),
                              TaskToolLive::quiet())));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->content(), TaskDeviceRefusal::text(TaskDeviceRefusal::couldNotReadReason()));
}

TEST_F(HealthTool, ARefusalWhenAskedIsRememberedForTheErrand)
{
    // An undecided word makes the gate ask, and the prepared answer is a denial. That comes back
    // as a failed outcome, so read() can return it; the reader's own failure in the test above is
    // thrown as a TaskToolRefusal instead.
    reader->accessState.report(QStringLiteral("notDetermined"));
    reader->accessState.setAnswer(QStringLiteral("denied"));
    const TaskToolOutcome refused = read(R"({"kind": "steps", "from": "2026-03-05", "to": "2026-03-05"})");
    EXPECT_EQ(refused.status, TaskStepOutcome::failed);
    // The refusal is filed under the tool's own name. The record is the object handed to the tool
    // in SetUp, so the test sees what the tool wrote.
    EXPECT_TRUE(denials->contains(QStringLiteral("health_read")));
}

TEST(HealthFamily, TheDeviceTableBuildsHealthReadOnlyWithAReader)
{
    TaskDeviceFamilies families;
    // Location and contacts are emptied so that the health maker alone can add to the table, which
    // lets the last check compare the complete list of keys.
    families.location = {};
    families.contacts = {};
    families.health = &makeHealthFamily;
    TaskDeviceSources sources;
    EXPECT_FALSE(makeDeviceTools(sources, families).contains(QStringLiteral("health_read")));
    sources.health = std::make_shared<TaskHealthMemory>();
    EXPECT_EQ(makeDeviceTools(sources, families).keys(), QStringList{QStringLiteral("health_read")});
}

} // namespace

}  // namespace HealthToolsTests
