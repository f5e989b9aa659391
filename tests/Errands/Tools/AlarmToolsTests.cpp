// alarm_create over alarms kept in memory: the time and label rules, the next
// moment the time comes round (clock changes included), and the gate of a
// writing tool.
#include "oru/Errands/Tools/Alarm/TaskAlarmTools.h"
#include "oru/Errands/Tools/Alarm/TaskClockTime.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"

#include "tests/support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace AlarmToolsTests {

using OruTest::errorAs;
using OruTest::failureOf;
using OruTest::run;

namespace {

// A zone with summer time, which the clock-change cases need. It must stand above kOslo and the
// helpers, since constants in one file are initialised from top to bottom.
const QTimeZone kOsloZone("Europe/Oslo");
const TaskDayCalendar kOslo{kOsloZone};

// Turns an Oslo wall-clock time into the UTC instant, so expected values do not depend on the
// machine's own zone. In winter Oslo is one hour ahead: 07:30 on 10 March becomes 06:30 UTC.
QDateTime oslo(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), kOsloZone).toUTC();
}

// Runs the argument rules alone, without a tool, access or alarms. The "(accepted)" marker is not
// JSON, so it cannot be mistaken for a refusal's content.
QString refusalOf(const QString &json)
{
    try {
        TaskAlarmTools::parseArguments(TaskArguments::parse(json));
    } catch (const TaskToolRefusal &refused) {
        return refused.content();
    }
    return QStringLiteral("(accepted)");
}

// Goes through the JSON library so that quotes, newlines and other special characters in a label
// or time are escaped properly.
QString argumentsText(const QString &time, const QString &label)
{
    Json::Value values = Json::Value::object();
    values["time"] = time.toStdString();
    values["label"] = label.toStdString();
    return QString::fromStdString(values.dump());
}

// The refusals are compared as whole strings, so a change of wording or even of spacing in the
// JSON shows up here.
const QString kTimeRefusal = QStringLiteral(R"({"refused": true, "reason": "time must be HH:mm, 24-hour"})");
const QString kLabelRefusal = QStringLiteral(R"({"refused": true, "reason": "label must be 1 to 60 characters"})");

TEST(AlarmArguments, OnlyTwoAsciiDigitsEachSideMakeATime)
{
    // Wrong shapes and wrong values get the same reason: "7:30" lacks a digit, whereas "24:00" and
    // "07:60" have the right shape but lie outside the clock.
    for (const char *bad : {"7:30", "07:3", "07:30:00", "24:00", "07:60", "07-30", "", "ab:cd", ":30", "07:"})
        EXPECT_EQ(refusalOf(argumentsText(QString::fromUtf8(bad), QStringLiteral("Wake"))), kTimeRefusal) << bad;
    // Full-width and Arabic-Indic digits are digits, but not ours.
    EXPECT_EQ(refusalOf(argumentsText(QStringLiteral("\uff10\uff17:30"), QStringLiteral("Wake"))), kTimeRefusal);
    EXPECT_EQ(refusalOf(argumentsText(QStringLiteral("\u0660\u0667:30"), QStringLiteral("Wake"))), kTimeRefusal);
    // A JSON number is not converted: 730 is refused, not read as half past seven.
    EXPECT_EQ(refusalOf(QStringLiteral(R"({"time": 730, "label": "Wake"})")), kTimeRefusal);

    // Outer whitespace, the newline included, is cut before the rules apply, and the request holds
    // the trimmed values. That is why " 07:30" passes although the shape rule is strict.
    const TaskAlarmTools::Request request =
        TaskAlarmTools::parseArguments(TaskArguments::parse(argumentsText(QStringLiteral(" 07:30\n"), QStringLiteral(" Wake "))));
    EXPECT_EQ(request.time, QTime(7, 30));
    EXPECT_EQ(request.label, QStringLiteral("Wake"));
}

TEST(AlarmArguments, TheLabelCountsUtf16UnitsAndTheTimeIsCheckedFirst)
{
    // One visible character but two UTF-16 units, so 30 of them fill the limit of 60 exactly and
    // 31 exceed it. The blank label fails at the other end: trimming leaves it with no characters.
    const QString astral = QStringLiteral("\U0001F600");
    const struct
    {
        QString label;
        bool accepted;
    } cases[] = {
        {QString(60, u'a'), true},
        {QString(61, u'a'), false},
        {QStringLiteral("   "), false},
        {astral.repeated(30), true},  // 60 code units
        {astral.repeated(31), false}, // 62
    };
    for (const auto &c : cases)
        EXPECT_EQ(refusalOf(argumentsText(QStringLiteral("07:30"), c.label)),
                  c.accepted ? QStringLiteral("(accepted)") : kLabelRefusal)
            << c.label.size();
    // Both arguments are wrong here, the label being absent. The time refusal must win, so the
    // order of the two checks is part of the behaviour.
    EXPECT_EQ(refusalOf(QStringLiteral(R"({"time": "25:00"})")), kTimeRefusal);
    EXPECT_EQ(refusalOf(QStringLiteral(R"({"time": "07:30", "label": 5})")), kLabelRefusal);
}

TEST(AlarmNextDate, TheNextTimeTheClockShowsItAfterNow)
{
    // The result must lie strictly after now. At 07:30:00 sharp, 07:30 means tomorrow; one second
    // earlier, at 07:29:59, it still means today. The last case carries the day over into a new
    // year.
    const struct
    {
        QTime time;
        QDateTime now;
        QDateTime expected;
    } cases[] = {
        {QTime(0, 0), oslo(2026, 3, 10, 23, 59), oslo(2026, 3, 11, 0, 0)},
        {QTime(7, 30), oslo(2026, 3, 10, 7, 30), oslo(2026, 3, 11, 7, 30)},   // exactly now: tomorrow
        {QTime(7, 30), oslo(2026, 3, 10, 7, 29, 59), oslo(2026, 3, 10, 7, 30)},
        {QTime(7, 30), oslo(2026, 12, 31, 8, 0), oslo(2027, 1, 1, 7, 30)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TaskAlarmTools::nextDate(c.time, c.now, kOslo), c.expected) << qPrintable(c.now.toString(Qt::ISODate));

    // 02:30 does not exist on the spring-forward night: the next time that does.
    const QDateTime skipped = TaskAlarmTools::nextDate(QTime(2, 30), oslo(2026, 3, 28, 23, 0), kOslo);
    EXPECT_EQ(kOslo.dayOf(skipped), QDate(2026, 3, 29));
    // On this night the clock jumps from 02:00 to 03:00. The two bounds accept any moment in the
    // following hour, so the test does not fix whether the gap yields 03:00 or 03:30.
    EXPECT_GE(skipped.toTimeZone(kOsloZone).time(), QTime(3, 0));
    EXPECT_LT(skipped.toTimeZone(kOsloZone).time(), QTime(4, 0));
    // 02:30 happens twice on the fall-back night: the first of the two.
    const QDateTime twice = TaskAlarmTools::nextDate(QTime(2, 30), oslo(2026, 10, 24, 23, 0), kOslo);
    // Written in UTC because the local time names two instants: the first 02:30 is still summer
    // time, two hours ahead, hence 00:30 UTC; the second would be 01:30 UTC.
    EXPECT_EQ(twice, QDateTime(QDate(2026, 10, 25), QTime(0, 30), QTimeZone::utc()));
}

// Builds alarm_create over alarms in memory, with now fixed at 23:59 on 10 March in Oslo. The
// fixture and the tool share the alarms object, so a test can change the access state or plant a
// failure after the tool is built and the tool meets it.
class AlarmTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Access is granted up front so that tests reach the alarm itself; the refusal test
        // reports other states over it.
        alarms->accessState.report(QStringLiteral("authorized"));
        tool = makeAlarmTools(TaskAlarmTools{.alarms = alarms,
                                             .denials = denials,
                                             .now = [] { return oslo(2026, 3, 10, 23, 59); },
                                             .calendar = [] { return kOslo; }})
                   .value(QStringLiteral("alarm_create"));
    }

    std::shared_ptr<TaskAlarmMemory> alarms = std::make_shared<TaskAlarmMemory>();
    std::shared_ptr<TaskDeviceDenials> denials = std::make_shared<TaskDeviceDenials>();
    TaskTool tool;
};

TEST_F(AlarmTool, SetsTheAlarmAndNamesItsDayAndLabel)
{
    const TaskToolOutcome outcome =
        run(tool.stream(TaskArguments::parse(argumentsText(QStringLiteral("00:00"), QStringLiteral(" Pills "))),
                        TaskToolLive::quiet()));
    // The answer gives the local day and time without an offset, while the stored alarm is
    // compared as an instant below. With now at 23:59, midnight is one minute away and already on
    // the 11th.
    EXPECT_EQ(outcome.content, QStringLiteral(R"({"time":"2026-03-11T00:00","label":"Pills"})"));
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    ASSERT_EQ(alarms->alarms.size(), 1);
    EXPECT_EQ(alarms->alarms.first().at, oslo(2026, 3, 11, 0, 0));
    EXPECT_EQ(alarms->alarms.first().label, QStringLiteral("Pills"));
}

TEST_F(AlarmTool, ALevelTurnedToNeverAfterTheAlarmWasSetKeepsTheResult)
{
    TaskToolLive live = TaskToolLive::quiet();
    // Passes while no alarm exists and throws once one does, so it trips just those permission
    // checks made after the alarm is set. Such a late refusal must not turn the outcome into a
    // failure, because the alarm is already in place.
    live.permitted = [this] {
        if (!alarms->alarms.isEmpty())
            throw TaskLevelRefusal();
    };
    const TaskToolOutcome outcome =
        run(tool.stream(TaskArguments::parse(argumentsText(QStringLiteral("06:00"), QStringLiteral("Run"))), live));
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    EXPECT_EQ(alarms->alarms.size(), 1);
}

TEST_F(AlarmTool, RefusalsComeBeforeAccessAndFailuresBecomeTheFixedText)
{
    // Access is still undecided here, so a tool that asked before checking its arguments would
    // raise the count that is checked below.
    alarms->accessState.report(QStringLiteral("notDetermined"));
    EXPECT_THROW(tool.validate(TaskArguments::parse(argumentsText(QStringLiteral("7:30"), QStringLiteral("Wake")))),
                 TaskToolRefusal);
    EXPECT_EQ(alarms->accessState.timesAsked(), 0);

    // A state the code does not know is treated as denied, and the tool already says so through
    // unavailable(), before any call.
    alarms->accessState.report(QStringLiteral("whatever a newer phone says"));
    EXPECT_EQ(tool.unavailable(), TaskDeviceRefusal::text(TaskDeviceRefusal::deniedReason()));

    alarms->accessState.report(QStringLiteral("authorized"));
    // The thrown text must not reach the answer: whatever the alarm source says, the caller gets
    // the one fixed reason.
    alarms->failure = [] { throw std::runtime_error("AlarmKit said no"); };
    const auto refused = errorAs<TaskToolRefusal>(failureOf(tool.stream(
        TaskArguments::parse(argumentsText(QStringLiteral("06:00"), QStringLiteral("Run"))), TaskToolLive::quiet())));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->content(), TaskDeviceRefusal::text(TaskDeviceRefusal::couldNotReadReason()));
}

// Registering the family is not enough. The same table gives no tools while the source is unset
// and exactly one once it is there.
TEST(AlarmFamily, TheDeviceTableBuildsAlarmCreateOnlyWithAnAlarmSource)
{
    TaskDeviceFamilies families;
    families.alarm = &makeAlarmFamily;
    TaskDeviceSources sources;
    EXPECT_TRUE(makeDeviceTools(sources, families).isEmpty());
    sources.alarms = std::make_shared<TaskAlarmMemory>();
    EXPECT_EQ(makeDeviceTools(sources, families).keys(), QStringList{QStringLiteral("alarm_create")});
}

} // namespace

}  // namespace AlarmToolsTests
