// schedule_create, schedule_list and schedule_delete over schedules kept in
// memory: the request rules, ids made from the call key, the 20-schedule
// limit, the cards, the listing, and a call made again after a lost reply.
#include "oru/Errands/Tools/Schedules/TaskScheduleTools.h"

#include "tests/support/EventLoopHelpers.h"

#include <gtest/gtest.h>

namespace ScheduleToolsTests {

using OruTest::errorAs;
using OruTest::failureOf;
using OruTest::run;

namespace {

// A fixed zone keeps the clock, the stored runs and the expected local times the same whatever
// zone the test machine is in.
const QTimeZone kOsloZone("Europe/Oslo");

// Takes an Oslo wall-clock time and gives the same instant in UTC: 8:59 on 10 March 2026 becomes
// 07:59 UTC, since Oslo is one hour ahead in winter. The dates in these tests all fall before the
// change to summer time on 29 March, so no case crosses it.
QDateTime oslo(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), kOsloZone).toUTC();
}

// Schedules kept in memory, with the store's own rules that the tools meet:
// the label trimmed, at most 20, nothing written while washing.
class MemoryRuns final : public ScheduledRuns
{
public:
    QList<Schedule> schedules() const override { return stored; }
    QDateTime now() const override { return clock; }
    QTimeZone zone() const override { return kOsloZone; }
    bool washing() const override { return wash; }
    // The order of checks matters. An id that is already stored is replaced before the limit is
    // looked at, so a schedule can be saved again with 20 in the list; only a new id can meet the
    // full message.
    std::optional<QString> save(const Schedule &schedule) override
    {
        // Counted before any check, so a refused save counts too. A test that finds zero here
        // knows the tool turned the call away without asking the store.
        ++saves;
        if (wash || unwritable)
            return TaskScheduleSeams::notSavedMessage();
        // Works on a copy because the label is trimmed for storage while the caller's schedule is
        // const.
        Schedule kept = schedule;
        kept.label = kept.label.trimmed();
        for (Schedule &existing : stored)
            if (existing.id == kept.id) {
                // A replacement keeps the armedAt that came in with the schedule; only a new entry
                // gets it from the clock below.
                existing = kept;
                return std::nullopt;
            }
        if (stored.size() >= 20)
            return TaskScheduleSeams::fullMessage();
        kept.armedAt = clock;
        stored.append(kept);
        return std::nullopt;
    }
    // Gives nullopt on success, as save does. An id that is not in the list gets the same
    // not-saved message as a store that cannot write.
    std::optional<QString> remove(const QUuid &id) override
    {
        if (wash || unwritable)
            return TaskScheduleSeams::notSavedMessage();
        for (qsizetype i = 0; i < stored.size(); ++i)
            if (stored.at(i).id == id) {
                // Removing while looping is fine here because the method returns at once and does
                // not use the index again.
                stored.removeAt(i);
                return std::nullopt;
            }
        return TaskScheduleSeams::notSavedMessage();
    }

    QList<Schedule> stored;
    // One minute before the 09:00 of kCreate, so a daily schedule made at this time next fires on
    // the same day.
    QDateTime clock = oslo(2026, 3, 10, 8, 59); // a Tuesday
    bool wash = false;
    // Makes save and remove fail as they do in a wash, while washing() still answers false. This
    // lets a test reach the store's own refusal without the wash.
    bool unwritable = false;
    int saves = 0;
};

// Calls that leave out the key share one, so running call(kCreate) twice stands for the same call
// made again. Pass another key for a separate call, or an empty one for a call that has none.
TaskArguments call(const char *json, const char *key = "errand-1/4/call_9")
{
    TaskArguments arguments = TaskArguments::parse(QString::fromUtf8(json));
    arguments.callKey = QString::fromUtf8(key);
    return arguments;
}

// The reason goes between the quotes without escaping, so it must hold no quote or backslash. The
// spacing counts as well, because the tests compare the whole text.
QString reasonText(const char *reason)
{
    return QStringLiteral("{\"refused\": true, \"reason\": \"") + QString::fromUtf8(reason) + QStringLiteral("\"}");
}

// For an error of another type the text names what was thrown, so a failed comparison shows the
// real error and not just a mismatch.
QString refusalOf(const std::exception_ptr &error)
{
    const auto refused = errorAs<TaskToolRefusal>(error);
    return refused ? refused->content() : QStringLiteral("(no refusal: %1)").arg(QString::fromStdString(OruTest::whatOf(error)));
}

const char *kTime = "time must be HH:mm, 24-hour";
const char *kLabel = "label must be 1 to 60 characters";
const char *kAsk = "ask must be 1 to 50,000 characters";
const char *kRepeat = "repeat must be once, daily, weekdays or days";
const char *kDays = "days must list one or more of mon, tue, wed, thu, fri, sat, sun, and only with repeat days";

// Goes through Json::Value rather than pasting strings together, so any text is escaped properly.
// It sets no days, which fits the default repeat of daily.
QString requestJson(const QString &time, const QString &label, const QString &ask, const char *repeat = "daily")
{
    Json::Value values = Json::Value::object();
    values["time"] = time.toStdString();
    values["label"] = label.toStdString();
    values["ask"] = ask.toStdString();
    values["repeat"] = repeat;
    return QString::fromStdString(values.dump());
}

// The word for success is not JSON and so cannot be mistaken for a refusal. An exception of any
// other type passes through and fails the test.
QString parseRefusal(const QString &json)
{
    try {
        TaskScheduleRequest::parse(TaskArguments::parse(json));
    } catch (const TaskToolRefusal &refused) {
        return refused.content();
    }
    return QStringLiteral("(accepted)");
}

TEST(ScheduleRequest, EachArgumentIsCheckedInOrder)
{
    // Rows with two faults fix the order of the checks: with time missing and label empty, the
    // reason is the one about time. The rows also show that time is trimmed (" 07:30 " passes) but
    // repeat is not (" daily" is refused), and that an empty days list is accepted beside daily
    // while a filled one is not.
    const struct
    {
        const char *json;
        const char *reason; // null: accepted
    } cases[] = {
        {R"({"time": " 07:30 ", "label": "News", "ask": "Read me the news", "repeat": "daily"})", nullptr},
        {R"({"time": "7:30", "label": "News", "ask": "a", "repeat": "daily"})", kTime},
        {R"({"time": "07:30:00", "label": "News", "ask": "a", "repeat": "daily"})", kTime},
        {R"({"time": "24:00", "label": "News", "ask": "a", "repeat": "daily"})", kTime},
        {R"({"time": "07:60", "label": "News", "ask": "a", "repeat": "daily"})", kTime},
        {R"({"time": 730, "label": "News", "ask": "a", "repeat": "daily"})", kTime},
        {R"({"label": "", "ask": "a", "repeat": "daily"})", kTime},
        {R"({"time": "07:30", "label": "   ", "ask": "a", "repeat": "daily"})", kLabel},
        {R"({"time": "07:30", "label": "News", "ask": " \n", "repeat": "daily"})", kAsk},
        {R"({"time": "07:30", "label": "News", "ask": "a", "repeat": "Daily"})", kRepeat},
        {R"({"time": "07:30", "label": "News", "ask": "a", "repeat": " daily"})", kRepeat},
        {R"({"time": "07:30", "label": "News", "ask": "a"})", kRepeat},
        {R"({"time": "07:30", "label": "News", "ask": "a", "repeat": "days", "days": ["Mon"]})", kDays},
        {R"({"time": "07:30", "label": "News", "ask": "a", "repeat": "days", "days": []})", kDays},
        {R"({"time": "07:30", "label": "News", "ask": "a", "repeat": "days"})", kDays},
        {R"({"time": "07:30", "label": "News", "ask": "a", "repeat": "days", "days": null})", kDays},
        {R"({"time": "07:30", "label": "News", "ask": "a", "repeat": "days", "days": ["mon", 1]})", kDays},
        {R"({"time": "07:30", "label": "News", "ask": "a", "repeat": "daily", "days": []})", nullptr},
        {R"({"time": "07:30", "label": "News", "ask": "a", "repeat": "daily", "days": ["mon"]})", kDays},
        {R"({"time": "07:30", "label": "News", "ask": "a", "repeat": "days", "days": "mon"})", kDays},
        {R"({"time": "07:30", "label": "News", "ask": "a", "repeat": "once", "days": "mon"})", kDays},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseRefusal(QString::fromUtf8(c.json)), c.reason ? reasonText(c.reason) : QStringLiteral("(accepted)"))
            << c.json;

    // Day names become numbers from Monday as 1, sorted and without repeats: fri, mon, fri gives 1
    // and 5. Label and ask lose their outer spaces, and 07:05 splits into hour 7 and minute 5.
    const TaskScheduleRequest days = TaskScheduleRequest::parse(TaskArguments::parse(QStringLiteral(
        R"({"time": "07:05", "label": " News ", "ask": " Read ", "repeat": "days", "days": ["fri", "mon", "fri"]})")));
    EXPECT_EQ(days, (TaskScheduleRequest{.label = QStringLiteral("News"),
                                         .ask = QStringLiteral("Read"),
                                         .hour = 7,
                                         .minute = 5,
                                         .repeat = Schedule::Repeat::days,
                                         .days = {1, 5}}));
}

TEST(ScheduleRequest, LabelsCountCharactersAndAsksCountUtf16Units)
{
    // This character lies outside the basic plane, so it is one code point but two UTF-16 units,
    // which is what tells the two ways of counting apart.
    const QString astral = QStringLiteral("\U0001F600");
    // Each limit is tried at its last accepted size and one step over. For the ask, 25,000 of
    // these characters make exactly 50,000 units and pass; one more letter makes 50,001 and is
    // refused.
    const struct
    {
        QString label;
        QString ask;
        const char *reason;
    } cases[] = {
        {QString(60, u'a'), QStringLiteral("a"), nullptr},
        {QString(61, u'a'), QStringLiteral("a"), kLabel},
        {astral.repeated(60), QStringLiteral("a"), nullptr}, // 60 characters, 120 units
        {astral.repeated(61), QStringLiteral("a"), kLabel},
        {QStringLiteral("News"), QString(50000, u'a'), nullptr},
        {QStringLiteral("News"), QString(50001, u'a'), kAsk},
        {QStringLiteral("News"), astral.repeated(25000), nullptr},
        {QStringLiteral("News"), astral.repeated(25000) + u'a', kAsk},
    };
    // The sizes printed on failure are UTF-16 units, so the label of 60 such characters shows as
    // 120.
    for (const auto &c : cases)
        EXPECT_EQ(parseRefusal(requestJson(QStringLiteral("07:30"), c.label, c.ask)),
                  c.reason ? reasonText(c.reason) : QStringLiteral("(accepted)"))
            << c.label.size() << " " << c.ask.size();
}

TEST(ScheduleId, TheCallKeyNamesTheScheduleForGood)
{
    // The same name-based UUID any RFC 4122 version-5 maker gives.
    EXPECT_EQ(scheduleIdFromCallKey(QStringLiteral("errand-1/4/call_9")),
              QUuid(QStringLiteral("174FFBE2-E8FE-51EB-A48D-EA0942556A75")));
    // Sha1 is Qt's name for version 5, the kind of UUID made by hashing a name within a namespace.
    EXPECT_EQ(scheduleIdFromCallKey(QStringLiteral("errand-1/4/call_9")).version(), QUuid::Sha1);
    // A key that is itself plain UUID text becomes the id unchanged and is not hashed, so this one
    // keeps its version 4 digits.
    EXPECT_EQ(scheduleIdFromCallKey(QStringLiteral("5a0f3c1e-1111-4222-8333-444455556666")),
              QUuid(QStringLiteral("5A0F3C1E-1111-4222-8333-444455556666")));
    // Braces make no UUID text: the key is hashed like any other.
    EXPECT_NE(scheduleIdFromCallKey(QStringLiteral("{5a0f3c1e-1111-4222-8333-444455556666}")),
              QUuid(QStringLiteral("5A0F3C1E-1111-4222-8333-444455556666")));
    // Without a key there is nothing to derive an id from, so two keyless calls get different ids
    // and are not taken for one call repeated.
    EXPECT_NE(scheduleIdFromCallKey(QString()), scheduleIdFromCallKey(QString()));
}

TEST(ScheduleTexts, WhenTextIsTheShortTimeAndTheRepeat)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    Schedule schedule;
    schedule.hour = 7;
    schedule.minute = 5;
    // Built with the same QLocale call the text is expected to use, because the exact spacing
    // before AM or PM depends on the locale data that comes with Qt.
    const QString time = english.toString(QTime(7, 5), QLocale::ShortFormat);
    const struct
    {
        Schedule::Repeat repeat;
        QList<int> days;
        QString words;
    } cases[] = {
        {Schedule::Repeat::once, {}, QStringLiteral("Once")},
        {Schedule::Repeat::daily, {}, QStringLiteral("Daily")},
        {Schedule::Repeat::weekdays, {}, QStringLiteral("Weekdays")},
        {Schedule::Repeat::days, {5, 1, 5}, QStringLiteral("Mon, Fri")},
        {Schedule::Repeat::days, {}, QString()},
    };
    // Days are put in week order and repeats dropped, so 5, 1, 5 reads "Mon, Fri". With no days
    // chosen, the time and the separator remain and nothing follows them.
    for (const auto &c : cases) {
        schedule.repeat = c.repeat;
        schedule.days = c.days;
        EXPECT_EQ(TaskScheduleTexts::whenText(schedule, english), time + QStringLiteral(" \u00b7 ") + c.words);
    }
    // With no language set the time still shows to the minute, not the second.
    schedule.repeat = Schedule::Repeat::daily;
    EXPECT_EQ(TaskScheduleTexts::whenText(schedule, QLocale::c()), QStringLiteral("07:05 \u00b7 Daily"));
}

// Builds the tool family over a MemoryRuns that the test also holds. Tests arrange state by
// editing runs directly, look a tool up by name, drive its preview or stream, and then read the
// outcome and the list. Both sides see the same object, so a change to the clock, the wash flag or
// the stored list takes effect on the next call.
class ScheduleTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The store is captured as a shared pointer, but removals is passed as a plain address and
        // has to outlive the tools. The locale is fixed so that cards and result lines do not
        // follow the machine's language.
        tools = makeScheduleTools(TaskScheduleTools{.runs = [runs = runs] { return runs; },
                                                    .removals = &removals,
                                                    .locale = [] { return QLocale(QLocale::English, QLocale::UnitedStates); }});
    }

    TaskTool tool(const char *name) const { return tools.value(QString::fromUtf8(name)); }
    TaskToolOutcome stream(const char *name, const TaskArguments &arguments, TaskToolLive live = TaskToolLive::quiet())
    {
        return run(tool(name).stream(arguments, std::move(live)));
    }
    // The counterpart of stream for calls that should fail: the exception comes back as a value,
    // so a test can check its type with errorAs or its text with refusalOf.
    std::exception_ptr failure(const char *name, const TaskArguments &arguments,
                               TaskToolLive live = TaskToolLive::quiet())
    {
        return failureOf(tool(name).stream(arguments, std::move(live)));
    }
    // Puts the schedule straight into the list without save, so the saves count stays as it was
    // and the limit is not applied. The result is a copy: later edits through runs->stored do not
    // reach it, but its random id still names the stored entry.
    Schedule stored(const QString &label, int hour = 9, int minute = 0,
                    Schedule::Repeat repeat = Schedule::Repeat::daily)
    {
        Schedule schedule;
        schedule.id = QUuid::createUuid();
        schedule.label = label;
        schedule.ask = QStringLiteral("ask ") + label;
        schedule.hour = hour;
        schedule.minute = minute;
        schedule.repeat = repeat;
        schedule.createdAt = runs->clock;
        runs->stored.append(schedule);
        return schedule;
    }
    void fill(int count)
    {
        for (int i = 0; i < count; ++i)
            stored(QStringLiteral("S%1").arg(i));
    }

    std::shared_ptr<MemoryRuns> runs = std::make_shared<MemoryRuns>();
    // Declared before tools, so it is destroyed after them; the tools hold its address.
    TaskScheduleRemovals removals;
    TaskToolFamily tools;
};

// The spaces around the label are there on purpose: the answers and cards must show it trimmed.
const char *kCreate = R"({"time": "09:00", "label": " Morning news ", "ask": "Read me the news", "repeat": "daily"})";

TEST_F(ScheduleTools, CreatingStoresTheScheduleAndAnswersWithItsNextFire)
{
    const TaskToolOutcome outcome = stream("schedule_create", call(kCreate));
    // The id is the hash of the default call key, the same value the ScheduleId test expects. The
    // next fire is given in local time without a zone, and falls today because 09:00 is still a
    // minute away.
    EXPECT_EQ(outcome.content,
              QStringLiteral(R"({"id":"174FFBE2-E8FE-51EB-A48D-EA0942556A75","label":"Morning news","time":"09:00",)"
                             R"("repeat":"daily","nextFire":"2026-03-10T09:00"})"));
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    EXPECT_FALSE(outcome.sent);
    const QString when = QLocale(QLocale::English, QLocale::UnitedStates).toString(QTime(9, 0), QLocale::ShortFormat);
    EXPECT_EQ(outcome.resultLine, QStringLiteral("Scheduled: Morning news, ") + when + QStringLiteral(" \u00b7 Daily"));
    ASSERT_EQ(runs->stored.size(), 1);
    EXPECT_TRUE(runs->stored.first().enabled);
    // The creation time is taken from the store's clock and not from the system, or this
    // comparison would fail.
    EXPECT_EQ(runs->stored.first().createdAt, runs->clock);
}

TEST_F(ScheduleTools, TheSameCallTwiceMakesOneScheduleEvenWhenTheStoreIsFull)
{
    const TaskToolOutcome first = stream("schedule_create", call(kCreate));
    // One created and 19 added make 20, so the repeated call now meets a full store.
    fill(19);
    // The call key leads to an id that is already stored, so the tool has to recognise it before
    // it looks at the limit. If the limit came first, a retry after a lost reply would be refused
    // although its schedule exists.
    const TaskToolOutcome again = stream("schedule_create", call(kCreate));
    EXPECT_EQ(again.content, first.content);
    EXPECT_EQ(runs->stored.size(), 20);
    // The repeat is answered without a second save. The 19 fillers do not count, as they were
    // added to the list directly.
    EXPECT_EQ(runs->saves, 1);
}

TEST_F(ScheduleTools, TwentySchedulesRefuseANewOneOnTheCardAndInTheRun)
{
    fill(20);
    const QString full = reasonText("this device already has 20 schedules; delete one first");
    // The limit is checked both for the card and in the run, since the list can change between the
    // two.
    EXPECT_EQ(refusalOf(failureOf(tool("schedule_create").preview(call(kCreate)))), full);
    EXPECT_EQ(refusalOf(failure("schedule_create", call(kCreate))), full);
    // The refusal comes from the tool itself; the store's own limit was not reached.
    EXPECT_EQ(runs->saves, 0);

    // Leaves 19, so there is room for exactly one more and both the card and the run now succeed.
    runs->stored.removeFirst();
    const TaskApproval card = run(tool("schedule_create").preview(call(kCreate)));
    EXPECT_EQ(card.heading, QStringLiteral("Add a schedule"));
    // The card's detail is the label, then the time and repeat on the next line, then a blank line
    // and the whole ask, so the person sees what they approve.
    EXPECT_TRUE(card.detail.startsWith(QStringLiteral("Morning news\n")));
    EXPECT_TRUE(card.detail.endsWith(QStringLiteral(" \u00b7 Daily\n\nRead me the news")));
    EXPECT_FALSE(card.offersForErrand);
    EXPECT_EQ(stream("schedule_create", call(kCreate)).status, TaskStepOutcome::done);
}

TEST_F(ScheduleTools, NothingIsWrittenWhenTheCallMayNotGoOn)
{
    TaskToolLive never = TaskToolLive::quiet();
    // The permission check throws its own error type, and the tool must let it through as it is
    // instead of turning it into a refusal for the model.
    never.permitted = [] { throw TaskLevelRefusal(); };
    EXPECT_TRUE(errorAs<TaskLevelRefusal>(failure("schedule_create", call(kCreate), never)));

    TaskToolLive failing = TaskToolLive::quiet();
    // The co_return after the throw is what makes this lambda a coroutine. Without it the error
    // would be thrown by the call itself and not arrive through the awaited task.
    failing.starting = []() -> QCoro::Task<void> {
        throw TaskToolError(QStringLiteral("not now"));
        co_return;
    };
    EXPECT_TRUE(errorAs<TaskToolError>(failure("schedule_create", call(kCreate), failing)));

    CancelSource stop;
    // Cancelled before the call begins, so the token is already set when the tool first looks at
    // it.
    stop.cancel();
    TaskToolLive stopped = TaskToolLive::quiet();
    stopped.cancel = stop.token();
    EXPECT_TRUE(errorAs<Cancelled>(failure("schedule_create", call(kCreate), stopped)));

    // The last case gets past the checks and fails in the store, whose message comes back as the
    // reason of a refusal.
    runs->unwritable = true;
    EXPECT_EQ(refusalOf(failure("schedule_create", call(kCreate))),
              reasonText("the schedule could not be saved on this device"));
    // Stands for all four attempts: had one of them stored the schedule, it would still be in the
    // list.
    EXPECT_TRUE(runs->stored.isEmpty());
}

TEST_F(ScheduleTools, ListingShowsEachScheduleAsStored)
{
    EXPECT_EQ(stream("schedule_list", call("{}")).content, QStringLiteral("[]"));
    // An empty listing sends nothing about the person's schedules, so there is no "Sent" line to
    // show.
    EXPECT_FALSE(stream("schedule_list", call("{}")).sent);

    Schedule news = stored(QStringLiteral("News"), 9, 0);
    Schedule off = stored(QStringLiteral("Off"), 7, 5, Schedule::Repeat::days);
    // The edits go by position, so they rely on the order in which the schedules were added. The
    // days are given out of order to show that the listing sorts them as mon, fri.
    runs->stored[1].days = {5, 1};
    runs->stored[1].enabled = false;
    runs->stored[1].lastRun = Schedule::Run{.at = oslo(2026, 3, 6, 7, 5), .conversationId = std::nullopt,
                                            .outcome = Schedule::Run::Outcome::missed};
    // A last run without an outcome is listed with its start time alone. Its conversation id is
    // set here, yet the expected text does not contain it.
    Schedule running = stored(QStringLiteral("Running"), 23, 30, Schedule::Repeat::weekdays);
    runs->stored[2].lastRun = Schedule::Run{.at = oslo(2026, 3, 9, 23, 30), .conversationId = QUuid::createUuid(),
                                            .outcome = std::nullopt};
    const TaskToolOutcome outcome = stream("schedule_list", call("{}"));
    const auto upper = [](const Schedule &s) { return s.id.toString(QUuid::WithoutBraces).toUpper(); };
    // The whole text is compared, so field order matters as well. Optional fields are left out
    // rather than sent as null: days appears only for repeat days, and the disabled schedule has
    // no nextFire.
    EXPECT_EQ(outcome.content,
              QStringLiteral(R"([{"id":"%1","label":"News","ask":"ask News","time":"09:00","repeat":"daily",)"
                             R"("enabled":true,"nextFire":"2026-03-10T09:00"},)"
                             R"({"id":"%2","label":"Off","ask":"ask Off","time":"07:05","repeat":"days",)"
                             R"("days":["mon","fri"],"enabled":false,"lastRun":{"at":"2026-03-06T07:05","outcome":"missed"}},)"
                             R"({"id":"%3","label":"Running","ask":"ask Running","time":"23:30","repeat":"weekdays",)"
                             R"("enabled":true,"nextFire":"2026-03-10T23:30","lastRun":{"at":"2026-03-09T23:30"}}])")
                  .arg(upper(news), upper(off), upper(running)));
    // The count includes the disabled schedule.
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: 3 schedules"));
}

TEST_F(ScheduleTools, TheNextFireLooksOnlyAtTheClock)
{
    // This schedule is not put in the store; the function gets it directly and takes only the
    // clock and zone from runs.
    Schedule daily;
    daily.hour = 9;
    daily.repeat = Schedule::Repeat::daily;
    // The next fire must lie strictly after now: at exactly 09:00 a 09:00 schedule moves to the
    // next day. With days 7 and 3 on a Tuesday, the Wednesday wins over the Sunday although it is
    // listed second. With day 2 alone, and 09:00 already past, it waits a full week, from the 10th
    // to the 17th.
    const struct
    {
        QDateTime now;
        Schedule::Repeat repeat;
        QList<int> days;
        const char *next;
    } cases[] = {
        {oslo(2026, 3, 10, 9, 0, 30), Schedule::Repeat::daily, {}, "2026-03-11T09:00"},
        {oslo(2026, 3, 10, 8, 59), Schedule::Repeat::daily, {}, "2026-03-10T09:00"},
        {oslo(2026, 3, 10, 9, 0), Schedule::Repeat::once, {}, "2026-03-11T09:00"},
        {oslo(2026, 3, 13, 10, 0), Schedule::Repeat::weekdays, {}, "2026-03-16T09:00"}, // Friday to Monday
        {oslo(2026, 3, 10, 10, 0), Schedule::Repeat::days, {7, 3}, "2026-03-11T09:00"},
        {oslo(2026, 3, 10, 10, 0), Schedule::Repeat::days, {2}, "2026-03-17T09:00"},
    };
    for (const auto &c : cases) {
        runs->clock = c.now;
        daily.repeat = c.repeat;
        daily.days = c.days;
        EXPECT_EQ(scheduleNextFireText(daily, *runs), QString::fromUtf8(c.next)) << c.next;
    }
    // With repeat days and no day chosen there is no day to find, so the result is empty rather
    // than a date.
    daily.repeat = Schedule::Repeat::days;
    daily.days = {};
    EXPECT_FALSE(scheduleNextFireText(daily, *runs));
}

TEST_F(ScheduleTools, DeletingFindsTheIdInEitherCaseAndShowsItsLabel)
{
    const Schedule news = stored(QStringLiteral("Morning news"));
    // The id is sent in lower case with a space on both sides, while the tools write ids in upper
    // case. Matching it shows that the text is trimmed and read as a UUID, not compared letter by
    // letter.
    const QByteArray json =
        QStringLiteral(R"({"id": " %1 "})").arg(news.id.toString(QUuid::WithoutBraces).toLower()).toUtf8();
    const TaskApproval card = run(tool("schedule_delete").preview(call(json.constData())));
    EXPECT_EQ(card.heading, QStringLiteral("Delete a schedule"));
    EXPECT_EQ(card.detail, QStringLiteral("Morning news"));
    const TaskToolOutcome outcome = stream("schedule_delete", call(json.constData()));
    EXPECT_EQ(outcome.content, QStringLiteral(R"({"deleted":true,"label":"Morning news"})"));
    EXPECT_TRUE(runs->stored.isEmpty());

    const QString unknown = reasonText("no schedule has that id; schedule_list gives the ids");
    // A malformed id, a missing one and one in braces all get the reason for an unknown id, which
    // points the model to the listing.
    for (const char *bad : {R"({"id": "not-an-id"})", R"({})", R"({"id": "{5a0f3c1e-1111-4222-8333-444455556666}"})"}) {
        EXPECT_EQ(refusalOf(failureOf(tool("schedule_delete").preview(call(bad)))), unknown) << bad;
        // These calls carry the same key as the delete that just succeeded. They are still
        // refused, so a remembered removal answers only when the id matches too, not on the key
        // alone.
        EXPECT_EQ(refusalOf(failure("schedule_delete", call(bad))), unknown) << bad;
    }
    // Another call for the schedule that is gone is told so.
    EXPECT_EQ(refusalOf(failure("schedule_delete", call(json.constData(), "errand-1/6/call_2"))), unknown);
}

TEST_F(ScheduleTools, TheSameDeleteMadeAgainReportsTheRemovalThatHappened)
{
    const Schedule news = stored(QStringLiteral("Morning news"));
    const QByteArray json = QStringLiteral(R"({"id": "%1"})").arg(news.id.toString(QUuid::WithoutBraces)).toUtf8();
    const TaskToolOutcome first = stream("schedule_delete", call(json.constData()));
    // The reply was lost; the errand makes the same call again.
    EXPECT_EQ(run(tool("schedule_delete").preview(call(json.constData()))).detail, QStringLiteral("Morning news"));
    // The schedule is gone from the store by now, so this answer comes from the remembered
    // removal, and it must equal the first in all its parts.
    const TaskToolOutcome replay = stream("schedule_delete", call(json.constData()));
    EXPECT_EQ(replay, first);
    // A call without a key cannot be recognised again.
    const Schedule other = stored(QStringLiteral("Other"));
    const QByteArray otherJson = QStringLiteral(R"({"id": "%1"})").arg(other.id.toString(QUuid::WithoutBraces)).toUtf8();
    // The first keyless delete works as usual; it is the second that has nothing to be recognised
    // by and finds no schedule.
    stream("schedule_delete", call(otherJson.constData(), ""));
    EXPECT_TRUE(errorAs<TaskToolRefusal>(failure("schedule_delete", call(otherJson.constData(), ""))));
    // With the removals forgotten, the call that was answered a moment ago is refused, which shows
    // where that answer came from.
    removals.forgetAll();
    EXPECT_TRUE(errorAs<TaskToolRefusal>(failure("schedule_delete", call(json.constData()))));
}

TEST_F(ScheduleTools, DuringAWashNothingIsWrittenAndTheListIsEmpty)
{
    const Schedule news = stored(QStringLiteral("News"));
    runs->wash = true;
    // MemoryRuns still returns its stored schedule during a wash, so the tool has to ask washing()
    // itself to give an empty list.
    EXPECT_EQ(stream("schedule_list", call("{}")).content, QStringLiteral("[]"));
    const QString notSaved = reasonText("the schedule could not be saved on this device");
    EXPECT_EQ(refusalOf(failure("schedule_create", call(kCreate))), notSaved);
    const QByteArray json = QStringLiteral(R"({"id": "%1"})").arg(news.id.toString(QUuid::WithoutBraces)).toUtf8();
    // The reason is that nothing could be saved, not that the id is unknown. The schedule still
    // exists, and the model must not be told otherwise.
    EXPECT_EQ(refusalOf(failure("schedule_delete", call(json.constData()))), notSaved);
    EXPECT_EQ(runs->stored.size(), 1);
}

TEST(ScheduleSeam, BeforeTheSchedulesAreInstalledThereAreNoneAndNothingSaves)
{
    TaskScheduleRemovals removals;
    // No runs are given, so the tools fall back to what is installed through TaskScheduleSeams;
    // here that is nothing.
    const TaskToolFamily tools = makeScheduleTools(TaskScheduleTools{.removals = &removals});
    EXPECT_EQ(run(tools.value(QStringLiteral("schedule_list")).stream(call("{}"), TaskToolLive::quiet())).content,
              QStringLiteral("[]"));
    EXPECT_EQ(refusalOf(failureOf(tools.value(QStringLiteral("schedule_create")).stream(call(kCreate), TaskToolLive::quiet()))),
              reasonText("the schedule could not be saved on this device"));
    // The plain run is never the way in.
    EXPECT_TRUE(errorAs<Cancelled>(failureOf(tools.value(QStringLiteral("schedule_list")).run(call("{}")))));
    // The family that errands get must offer exactly these three names. They are sorted first, so
    // the check does not depend on the order of keys().
    const TaskToolFamilies::Maker maker = makeScheduleFamily();
    QStringList names = maker(TaskErrandToolSources{}).keys();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("schedule_create"), QStringLiteral("schedule_delete"),
                                  QStringLiteral("schedule_list")}));
}

TEST(ScheduleSeam, InstalledSchedulesAreWhatTheToolsSeeUntilTakenAway)
{
    auto installed = std::make_shared<MemoryRuns>();
    // This setting is shared by the whole test program, so it has to be taken away again below.
    // The checks in between are EXPECT, not ASSERT, so a failed one does not skip that step.
    TaskScheduleSeams::setScheduledRuns(installed);
    TaskScheduleRemovals removals;
    const TaskToolFamily tools = makeScheduleTools(TaskScheduleTools{.removals = &removals});
    EXPECT_EQ(run(tools.value(QStringLiteral("schedule_create")).stream(call(kCreate), TaskToolLive::quiet())).status,
              TaskStepOutcome::done);
    EXPECT_EQ(installed->stored.size(), 1);

    TaskScheduleSeams::setScheduledRuns(nullptr);
    // After nullptr is set, scheduledRuns() still returns an object that can be used: it lists
    // nothing and refuses to remove. Callers need no null check.
    EXPECT_TRUE(TaskScheduleSeams::scheduledRuns()->schedules().isEmpty());
    EXPECT_EQ(TaskScheduleSeams::scheduledRuns()->remove(installed->stored.first().id),
              TaskScheduleSeams::notSavedMessage());
}

} // namespace

}  // namespace ScheduleToolsTests
