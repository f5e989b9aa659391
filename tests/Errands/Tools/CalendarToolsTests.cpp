/*
 * Drives the calendar and reminder tools by name with JSON arguments, as a caller would, and
 * checks the replies, the approval cards and what ends up in the store. The calendar writers work
 * in two steps: a preview builds a card with a snapshot, and the allowed run takes the same
 * arguments plus that card and refuses if the snapshot no longer fits. Several tests change the
 * store between the two steps to provoke such a refusal. Reading tools and the reminder writer run
 * directly. The final test covers the snapshot format by itself.
 */
#include "CalendarFixture.h"

#include "oru/Errands/Tools/Calendar/TaskCalendarTools.h"

namespace CalendarToolsTests {

using namespace CalendarTest;
using OruTest::run;

namespace {

TaskArguments args(const char *json)
{
    return TaskArguments::parse(QString::fromUtf8(json));
}

// The helpers parse the JSON anew on each call, so a preview and the run after it share no
// argument object; the approval is the only thing carried from one to the other.
class CalendarToolsTest : public CalendarFixture
{
protected:
    TaskTool tool(const char *name) const
    {
        // The TaskCalendarTools object is a temporary that is gone when this returns, so the
        // tool's functions must hold what they need themselves. The zone is passed as a function
        // and fixed to Berlin here, which lets the tests compare exact local times.
        const TaskToolFamily family = TaskCalendarTools{store, [] { return kBerlin; }}.tools();
        // A misspelt name does not fail here: value() returns a default-built tool, which has no
        // functions to call.
        return family.value(QString::fromLatin1(name));
    }

    TaskToolOutcome runPlain(const char *name, const char *json) { return run(tool(name).run(args(json))); }
    QString plainFailure(const char *name, const char *json) { return failureText(tool(name).run(args(json))); }

    TaskApproval card(const char *name, const char *json) { return run(tool(name).preview(args(json))); }
    QString cardFailure(const char *name, const char *json) { return failureText(tool(name).preview(args(json))); }

    // Previews, then runs with the card as the person approved it.
    TaskToolOutcome approve(const char *name, const char *json)
    {
        const TaskApproval approval = card(name, json);
        return run(tool(name).runAllowed(args(json), approval));
    }
    // Takes the approval from the caller instead of making one, so that a test can alter the store
    // or the card between preview and run.
    QString approveFailure(const char *name, const char *json, const TaskApproval &approval)
    {
        return failureText(tool(name).runAllowed(args(json), approval));
    }

    // The rest is placed right after the closing quote of the id, so it must bring its own leading
    // comma, as in ,"title":"x". Both placeholders are filled in one call, so a percent sign
    // inside the id cannot be taken for the second placeholder.
    QString eventArgs(const QString &id, const QString &rest = QString()) const
    {
        return QStringLiteral(R"({"eventId":" %1 "%2})").arg(id, rest);
    }
    // Dereferences the lookup unchecked, so the id must belong to an event that exists; a test for
    // a deleted event has to ask memory->event() directly.
    TaskCalendarRecord stored(const QString &id) const { return *memory->event(id); }
};

TEST_F(CalendarToolsTest, TheFamilyHasTheSixToolsAndTheWritersActOnlyWhenAllowed)
{
    const TaskToolFamily family = TaskCalendarTools::family(TaskErrandToolSources{}, store);
    EXPECT_EQ(QSet<QString>(family.keyBegin(), family.keyEnd()),
              (QSet<QString>{QStringLiteral("calendar_events"), QStringLiteral("calendar_create"),
                             QStringLiteral("calendar_update"), QStringLiteral("calendar_delete"),
                             QStringLiteral("reminders_list"), QStringLiteral("reminder_create")}));
    // One argument object carries fields for all three writers, so the refusal comes from the
    // missing approval and not from a missing field.
    for (const char *writer : {"calendar_create", "calendar_update", "calendar_delete"}) {
        EXPECT_TRUE(tool(writer).preview && tool(writer).runAllowed) << writer;
        EXPECT_EQ(plainFailure(writer, R"({"title":"x","start":"2024-05-06","end":"2024-05-06","eventId":"x"})"),
                  QStringLiteral("This tool runs only after the person allows it."));
    }
    // Adding a reminder has a preview but no separate allowed run, so its plain run does the
    // writing.
    EXPECT_FALSE(tool("reminder_create").runAllowed);
    EXPECT_TRUE(tool("reminder_create").preview);
    EXPECT_EQ(memory->writeCount(), 0);
}

TEST_F(CalendarToolsTest, EventsAreReadOverABoundedRange)
{
    // The last two events sit on either side of midnight: one ends at 23:45 on 6 May, the other
    // starts at 00:00 on 7 May.
    addTimed(QStringLiteral("Dentist"), berlin(2024, 5, 6, 15, 30), berlin(2024, 5, 6, 16, 30));
    addTimed(QStringLiteral("Late"), berlin(2024, 5, 6, 23, 30), berlin(2024, 5, 6, 23, 45));
    addTimed(QStringLiteral("Next day"), berlin(2024, 5, 7, 0, 0), berlin(2024, 5, 7, 1, 0));

    // The last day is included in full, so the same date twice means one whole day. The event at
    // 23:30 is found, and the one starting at the next midnight is not.
    const TaskToolOutcome day = runPlain("calendar_events", R"({"from":"2024-05-06","to":"2024-05-06"})");
    EXPECT_EQ(day.content, QString::fromUtf8("2024-05-06 15:30\u201316:30 Dentist [calendar: Home] [id: event-1]\n"
                                             "2024-05-06 23:30\u201323:45 Late [calendar: Home] [id: event-2]"));
    EXPECT_EQ(day.sent, QStringLiteral("Sent: 2 calendar events"));
    EXPECT_EQ(day.status, TaskStepOutcome::done);

    // 2024 is a leap year, so 1 January to 31 December is exactly 366 days, the longest range
    // allowed.
    const TaskToolOutcome year = runPlain("calendar_events", R"({"from":"2024-01-01","to":"2024-12-31"})");
    EXPECT_EQ(year.sent, QStringLiteral("Sent: 3 calendar events"));
    const TaskToolOutcome none = runPlain("calendar_events", R"({"from":"2025-01-01","to":"2025-01-01"})");
    EXPECT_EQ(none.content, QStringLiteral("No events in that range."));
    EXPECT_EQ(none.sent, QStringLiteral("Sent: 0 calendar events"));

    const QString range = QStringLiteral("The range must run forwards and span at most 366 days.");
    // One day more makes 367 days and is refused. A range that runs backwards gets the same
    // message.
    EXPECT_EQ(plainFailure("calendar_events", R"({"from":"2024-01-01","to":"2025-01-01"})"), range);
    EXPECT_EQ(plainFailure("calendar_events", R"({"from":"2024-05-07","to":"2024-05-06"})"), range);
    EXPECT_EQ(plainFailure("calendar_events", R"({"to":"2024-05-06"})"), QStringLiteral("Missing required field: from."));
    // A field holding only blanks counts as missing, not as a badly formed date.
    EXPECT_EQ(plainFailure("calendar_events", R"({"from":"2024-05-06","to":"  "})"), QStringLiteral("Missing required field: to."));
    EXPECT_EQ(plainFailure("calendar_events", R"({"from":"May 6","to":"2024-05-06"})"),
              QStringLiteral("\"May 6\" is not a date in the form YYYY-MM-DD."));
}

// The order of the checks decides which message is given when several things are wrong. With no
// title and an end equal to the start, the timing error is reported; the missing title shows up
// only once the timing is valid.
TEST_F(CalendarToolsTest, CreatingReadsTheTimingBeforeTheTitle)
{
    struct Case
    {
        const char *json;
        const char *failure;
    };
    // Without allDay, the form of the start decides: a bare date makes an all-day event, so an end
    // with a time is the faulty field. With allDay set to false the same pair is read as timed,
    // and the bare start becomes the faulty field. An all-day event may start and end on the same
    // date, but a timed one may not have equal ends.
    const QList<Case> cases{
        {R"({"title":"x","start":"2024-05-06T15:00","end":"2024-05-06T15:00"})",
         "Oru did not create the event: the end is the same as the start."},
        {R"({"title":"x","start":"2024-05-06T15:00","end":"2024-05-06T14:00"})",
         "Oru did not create the event: the end is before the start."},
        {R"({"title":"x","start":"2024-05-07","end":"2024-05-06"})",
         "Oru did not create the event: the end is before the start."},
        {R"({"title":"x","start":"2024-05-06","end":"2024-05-06T10:00"})",
         "\"2024-05-06T10:00\" is not a date in the form YYYY-MM-DD. An all-day event takes dates."},
        {R"({"title":"x","start":"2024-05-06","allDay":false,"end":"2024-05-06T10:00"})",
         "\"2024-05-06\" is not a local time in the form YYYY-MM-DDTHH:MM. For an all-day event, set allDay to true."},
        {R"({"start":"2024-05-06T15:00","end":"2024-05-06T15:00"})",
         "Oru did not create the event: the end is the same as the start."},
        {R"({"start":"2024-05-06","end":"2024-05-06"})", "Missing required field: title."},
        {R"({"title":"x","end":"2024-05-06"})", "Missing required field: start."},
        {R"({"title":"x","start":"2024-05-06"})", "Missing required field: end."},
        {R"({"title":"x","start":"2024-05-06","end":"2024-05-06","allDay":"maybe"})", "allDay must be true or false."},
        {R"({"title":"x","start":"2024-05-06","end":"2024-05-06","calendar":"Holidays"})",
         "There is no calendar named \"Holidays\" that O.ru can change. The calendars are: Home, Work."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cardFailure("calendar_create", c.json), QString::fromUtf8(c.failure)) << c.json;
    // All the cases above stop at the preview, which must not write.
    EXPECT_EQ(memory->writeCount(), 0);
}

TEST_F(CalendarToolsTest, ABareDayMakesAnAllDayEventOverEveryDayNamed)
{
    const char *json = R"({"title":"Trip","start":"2024-05-06","end":"2024-05-07","location":"Rome"})";
    const TaskApproval approval = card("calendar_create", json);
    EXPECT_EQ(approval.heading, QStringLiteral("Add to your calendar"));
    EXPECT_FALSE(approval.offersForErrand);
    // The call names no calendar, so the card settles on Home and records it. There is no event
    // yet, so the card has nothing else to hold.
    EXPECT_EQ(TaskCalendarCard::fromSnapshot(approval.snapshot),
              (TaskCalendarCard{std::nullopt, TaskCalendarRef{QStringLiteral("home"), QStringLiteral("Home")}}));
    EXPECT_TRUE(approval.detail.endsWith(QStringLiteral("All day\nRome\nCalendar: Home"))) << approval.detail.toStdString();

    const TaskToolOutcome outcome = run(tool("calendar_create").runAllowed(args(json), approval));
    EXPECT_EQ(outcome.content, QStringLiteral("Added \"Trip\" to the Home calendar: Monday, May 6, 2024 through Tuesday, "
                                              "May 7, 2024, all day. Event id: event-1."));
    // A writer reports no "Sent:" line, unlike the reading tools.
    EXPECT_FALSE(outcome.sent);
    const TaskCalendarRecord saved = stored(QStringLiteral("event-1"));
    EXPECT_TRUE(saved.allDay);
    EXPECT_EQ(saved.start, berlin(2024, 5, 6));
    // The saved record ends on the last second of the last day named, not on the following
    // midnight. Here 6 to 7 May is stored as 6 May 00:00 to 7 May 23:59:59.
    EXPECT_EQ(saved.end, berlin(2024, 5, 7, 23, 59, 59));
}

TEST_F(CalendarToolsTest, TheCalendarOnTheCardIsTheOneSavedInto)
{
    const char *json = R"({"title":"Lunch","start":"2024-05-06T12:00","end":"2024-05-06T13:00","calendar":"work"})";
    const TaskApproval approval = card("calendar_create", json);
    // Meanwhile another calendar takes the name "Work".
    memory->removeCalendar(QStringLiteral("work"));
    // After these two calls the name "Work" belongs to the id work2, while the id work has the
    // title "Old work". Looking the calendar up again by the name in the arguments would therefore
    // save into the wrong one.
    memory->addCalendar({QStringLiteral("work2"), QStringLiteral("Work"), true});
    memory->addCalendar({QStringLiteral("work"), QStringLiteral("Old work"), true});
    const TaskToolOutcome outcome = run(tool("calendar_create").runAllowed(args(json), approval));
    // The id comes from the card, but the reply uses the title the calendar has at the time of
    // saving.
    EXPECT_EQ(outcome.content, QStringLiteral("Added \"Lunch\" to the Old work calendar: Monday, May 6, 2024, 12:00 PM to "
                                              "1:00 PM. Event id: event-1."));
    EXPECT_EQ(stored(QStringLiteral("event-1")).calendarId, QStringLiteral("work"));

    // The card's calendar gone, or no calendar on the card: nothing is written.
    memory->removeCalendar(QStringLiteral("work"));
    const QString gone = QStringLiteral("The calendar on the card is no longer there. Ask again.");
    EXPECT_EQ(approveFailure("calendar_create", json, approval), gone);
    TaskApproval bare = approval;
    // The calendar work2 exists, but an id without a title is not accepted as a calendar on the
    // card, so the run stops instead of falling back to the name in the arguments.
    bare.snapshot = QStringLiteral("{\"calendar\":{\"id\":\"work2\"}}");
    EXPECT_EQ(approveFailure("calendar_create", json, bare), gone);
    // The one write is the first save; both refused runs left the store alone.
    EXPECT_EQ(memory->writeCount(), 1);
}

// A new start alone moves the event and keeps its length, while a new end alone keeps the start
// and changes the length. An all-day event keeps its number of days.
TEST_F(CalendarToolsTest, ChangingOnlyOneSideMovesOrStretchesTheEvent)
{
    const QString meeting = addTimed(QStringLiteral("Meeting"), berlin(2024, 5, 6, 10), berlin(2024, 5, 6, 11));
    TaskCalendarRecord trip;
    trip.title = QStringLiteral("Trip");
    trip.allDay = true;
    trip.start = berlin(2024, 5, 6);
    trip.end = berlin(2024, 5, 8, 23, 59, 59); // 6 to 8 May
    trip.calendarId = QStringLiteral("home");
    const QString tripId = memory->addEvent(trip);

    // The pointer from constData() belongs to a temporary byte array that lives until the end of
    // this statement. That is enough for the preview and the run inside approve(), but the pointer
    // must not be stored. The meeting lasts one hour, so a start at 14:00 gives an end at 15:00.
    approve("calendar_update", eventArgs(meeting, R"(,"start":"2024-05-07T14:00")").toUtf8().constData());
    EXPECT_EQ(stored(meeting).start, berlin(2024, 5, 7, 14));
    EXPECT_EQ(stored(meeting).end, berlin(2024, 5, 7, 15));

    // This builds on the move above: the start stays at 14:00 on 7 May, and the event grows from
    // one hour to two and a half.
    approve("calendar_update", eventArgs(meeting, R"(,"end":"2024-05-07T16:30")").toUtf8().constData());
    EXPECT_EQ(stored(meeting).start, berlin(2024, 5, 7, 14));
    EXPECT_EQ(stored(meeting).end, berlin(2024, 5, 7, 16, 30));

    // The trip covers 6, 7 and 8 May, so a start on 1 June makes it end on 3 June.
    const TaskToolOutcome moved = approve("calendar_update", eventArgs(tripId, R"(,"start":"2024-06-01")").toUtf8().constData());
    EXPECT_EQ(stored(tripId).start, berlin(2024, 6, 1));
    EXPECT_EQ(stored(tripId).end, berlin(2024, 6, 3, 23, 59, 59)); // still three days
    EXPECT_EQ(moved.content, QStringLiteral("Changed \"Trip\" in the Home calendar: Saturday, June 1, 2024 through Monday, "
                                            "June 3, 2024, all day. Event id: event-2."));
}

// A switch of kind needs both ends or, when going to all-day, neither. One new end is refused,
// since the other would still be of the old kind.
TEST_F(CalendarToolsTest, SwitchingBetweenAllDayAndTimed)
{
    const QString late = addTimed(QStringLiteral("Party"), berlin(2024, 5, 6, 22), berlin(2024, 5, 7, 1));
    EXPECT_EQ(cardFailure("calendar_update", eventArgs(late, R"(,"allDay":true,"start":"2024-05-06")").toUtf8().constData()),
              QStringLiteral("Oru did not change the event: give both start and end to change between all-day and timed."));
    // With no dates given, the days are taken from the old times. The party runs from 22:00 on 6
    // May to 01:00 on 7 May and touches two days, so both are covered.
    approve("calendar_update", eventArgs(late, R"(,"allDay":true)").toUtf8().constData());
    EXPECT_TRUE(stored(late).allDay);
    EXPECT_EQ(stored(late).start, berlin(2024, 5, 6));
    EXPECT_EQ(stored(late).end, berlin(2024, 5, 7, 23, 59, 59)); // both days
    // The other direction cannot be worked out, because an all-day event has no clock times to
    // take over.
    EXPECT_EQ(cardFailure("calendar_update", eventArgs(late, R"(,"allDay":false)").toUtf8().constData()),
              QStringLiteral("Oru did not change the event: give a start and an end time to make it a timed event."));
    // Both sides switch it back.
    approve("calendar_update",
            eventArgs(late, R"(,"start":"2024-05-06T20:00","end":"2024-05-06T21:00")").toUtf8().constData());
    EXPECT_FALSE(stored(late).allDay);
    EXPECT_EQ(stored(late).end, berlin(2024, 5, 6, 21));
}

TEST_F(CalendarToolsTest, FieldsAreClearedOrRefusedAsTheCallSays)
{
    TaskCalendarRecord record;
    record.title = QStringLiteral("Dentist");
    record.start = berlin(2024, 5, 6, 15);
    record.end = berlin(2024, 5, 6, 16);
    record.location = QStringLiteral("Main Street");
    record.calendarId = QStringLiteral("home");
    const QString id = memory->addEvent(record);

    // A location of blanks means clear it, while a field left out of the call stays as it is. The
    // calendar is given by name and saved by id.
    const TaskApproval approval = card("calendar_update", eventArgs(id, R"(,"location":"  ","calendar":"Work")").toUtf8().constData());
    EXPECT_EQ(approval.heading, QStringLiteral("Change a calendar event"));
    EXPECT_TRUE(approval.detail.startsWith(QStringLiteral("Before:\nDentist\n"))) << approval.detail.toStdString();
    // The location must appear in the "Before" half, so the person can see what will be lost. The
    // title does not change, yet it is repeated under "After", as that half describes the whole
    // resulting event.
    EXPECT_TRUE(approval.detail.contains(QStringLiteral("Main Street\nCalendar: Home\n\nAfter:\nDentist")));
    EXPECT_TRUE(approval.detail.endsWith(QStringLiteral("Calendar: Work"))) << approval.detail.toStdString();
    const TaskToolOutcome outcome =
        run(tool("calendar_update").runAllowed(args(eventArgs(id, R"(,"location":"  ","calendar":"Work")").toUtf8().constData()), approval));
    EXPECT_FALSE(stored(id).location);
    EXPECT_EQ(stored(id).calendarId, QStringLiteral("work"));
    EXPECT_TRUE(outcome.content.startsWith(QStringLiteral("Changed \"Dentist\" in the Work calendar: ")));
    EXPECT_TRUE(outcome.content.endsWith(QStringLiteral(" Event id: event-1.")));

    // An event id alone is a valid reference but asks for no change, so it is refused before a
    // card is shown.
    EXPECT_EQ(cardFailure("calendar_update", eventArgs(id).toUtf8().constData()),
              QStringLiteral("Oru did not change the event: name at least one field to change."));
    EXPECT_EQ(cardFailure("calendar_update", R"({"title":"x"})"), QStringLiteral("Missing required field: eventId."));
    EXPECT_EQ(cardFailure("calendar_update", R"({"eventId":"nope","title":"x"})"),
              QStringLiteral("Oru did not change the event: there is no event with the id \"nope\". Read it again with "
                             "calendar_events."));
    // The copy differs from the first event only in its calendar, so the read-only calendar is the
    // reason for the refusal. It comes at the preview, before the person is asked.
    TaskCalendarRecord holiday = record;
    holiday.calendarId = QStringLiteral("holidays");
    const QString holidayId = memory->addEvent(holiday);
    EXPECT_EQ(cardFailure("calendar_delete", eventArgs(holidayId).toUtf8().constData()),
              QStringLiteral("Oru did not delete the event: its calendar is read-only."));
}

// A card is good only for the version of the event it was made from. Any difference found at the
// allowed run refuses the write, for changes and deletions alike.
TEST_F(CalendarToolsTest, AnEditElsewhereBetweenCardAndApprovalWritesNothing)
{
    const QString id = addTimed(QStringLiteral("Dentist"), berlin(2024, 5, 6, 15), berlin(2024, 5, 6, 16));
    // The bytes are kept in named variables because the preview and the later run both need the
    // pointer.
    const QByteArray change = eventArgs(id, R"(,"title":"Dentist!")").toUtf8();
    const QByteArray remove = eventArgs(id).toUtf8();
    const TaskApproval changeCard = card("calendar_update", change.constData());
    const TaskApproval deleteCard = card("calendar_delete", remove.constData());
    // The edit touches the notes, which neither card changes. It still makes both cards stale,
    // because the event as a whole is compared and not just the fields in the call.
    memory->editElsewhere(id, [](TaskCalendarRecord &r) { r.notes = QStringLiteral("a note"); });

    const QString changed =
        QStringLiteral("The event changed while you reviewed this card. Ask again to see the new version.");
    EXPECT_EQ(approveFailure("calendar_update", change.constData(), changeCard), changed);
    EXPECT_EQ(approveFailure("calendar_delete", remove.constData(), deleteCard), changed);
    TaskApproval noSnapshot = deleteCard;
    // A card without a snapshot cannot show which version was reviewed, so it is treated like a
    // stale one and does not skip the check.
    noSnapshot.snapshot.reset();
    EXPECT_EQ(approveFailure("calendar_delete", remove.constData(), noSnapshot), changed);
    // Adding the event and editing it elsewhere do not count as writes, so zero means that no tool
    // wrote anything.
    EXPECT_EQ(memory->writeCount(), 0);
}

TEST_F(CalendarToolsTest, OneOccurrenceOfARepeatingEventIsChangedOrDeleted)
{
    // Repeats every 7 days, 4 times in all: 6, 13, 20 and 27 May.
    const QString id = addTimed(QStringLiteral("Standup"), berlin(2024, 5, 6, 9), berlin(2024, 5, 6, 10),
                                QStringLiteral("work"), 7, 4);
    EXPECT_EQ(cardFailure("calendar_update", eventArgs(id, R"(,"title":"x")").toUtf8().constData()),
              QStringLiteral("Oru did not change the event: this event repeats. Give occurrenceDate, the date of the one "
                             "occurrence."));
    // 7 May lies between two occurrences. The date must match one exactly; the nearest is not
    // taken instead.
    EXPECT_EQ(cardFailure("calendar_delete", eventArgs(id, R"(,"occurrenceDate":"2024-05-07")").toUtf8().constData()),
              QStringLiteral("Oru did not delete the event: this event has no occurrence on that date."));
    EXPECT_EQ(cardFailure("calendar_update",
                          eventArgs(id, R"(,"occurrenceDate":"2024-05-13","calendar":"Home")").toUtf8().constData()),
              QStringLiteral("Oru did not change the event: one occurrence of a repeating event cannot move to another "
                             "calendar."));

    const TaskApproval approval =
        card("calendar_update", eventArgs(id, R"(,"occurrenceDate":"2024-05-13","title":"Retro")").toUtf8().constData());
    EXPECT_TRUE(approval.detail.contains(QStringLiteral("This occurrence only")));
    // Only the occurrence on 13 May gets the new title; the others keep "Standup".
    run(tool("calendar_update")
            .runAllowed(args(eventArgs(id, R"(,"occurrenceDate":"2024-05-13","title":"Retro")").toUtf8().constData()), approval));
    const TaskToolOutcome deleted =
        approve("calendar_delete", eventArgs(id, R"(,"occurrenceDate":"2024-05-20")").toUtf8().constData());
    EXPECT_EQ(deleted.content,
              QStringLiteral("Deleted \"Standup\" from the Work calendar: Monday, May 20, 2024, 9:00 AM to 10:00 AM."));

    // Read through the store over a range, which lists the occurrences one by one. Of the four, 6
    // May is unchanged, 13 May is renamed, 20 May is deleted and 27 May is unchanged, which leaves
    // three titles in date order.
    QStringList titles;
    for (const TaskCalendarItem &item : run(store->events(berlin(2024, 5, 1), berlin(2024, 6, 30))))
        titles << item.title;
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Standup"), QStringLiteral("Retro"), QStringLiteral("Standup")}));

    // An occurrence day given for an event that does not repeat is ignored.
    const QString once = addTimed(QStringLiteral("Once"), berlin(2024, 5, 6, 9), berlin(2024, 5, 6, 10));
    approve("calendar_delete", eventArgs(once, R"(,"occurrenceDate":"2031-01-01")").toUtf8().constData());
    EXPECT_FALSE(memory->event(once));
}

TEST_F(CalendarToolsTest, RemindersAreListedAndAdded)
{
    const TaskToolOutcome none = runPlain("reminders_list", "{}");
    EXPECT_EQ(none.content, QStringLiteral("No open reminders."));
    EXPECT_EQ(none.sent, QStringLiteral("Sent: 0 reminders"));

    // A due value needs a clock time, so a bare date is refused here, although calendar events
    // accept one. Leaving due out is allowed and gives a reminder with no date.
    EXPECT_EQ(cardFailure("reminder_create", R"({"title":"Milk","due":"2024-05-06"})"),
              QStringLiteral("\"2024-05-06\" is not a local time in the form YYYY-MM-DDTHH:MM."));
    EXPECT_EQ(cardFailure("reminder_create", R"({"due":"2024-05-06T09:00"})"), QStringLiteral("Missing required field: title."));
    const TaskApproval approval = card("reminder_create", R"({"title":"Milk","notes":"two litres"})");
    EXPECT_EQ(approval.heading, QStringLiteral("Add a reminder"));
    EXPECT_EQ(approval.detail, QStringLiteral("Milk\ntwo litres"));
    // A new reminder has no earlier version and no calendar to hold on to, so its card carries no
    // snapshot.
    EXPECT_FALSE(approval.snapshot);

    // Runs without an approval, unlike the calendar writers. The reply uses the same line format
    // as the list below.
    EXPECT_EQ(runPlain("reminder_create", R"({"title":"Milk"})").content, QStringLiteral("Added a reminder: no date Milk"));
    EXPECT_EQ(runPlain("reminder_create", R"({"title":"Call","due":"2024-05-06T09:15"})").content,
              QStringLiteral("Added a reminder: 2024-05-06 09:15 Call"));
    const TaskToolOutcome listed = runPlain("reminders_list", "{}");
    EXPECT_EQ(listed.content, QStringLiteral("no date Milk\n2024-05-06 09:15 Call"));
    EXPECT_EQ(listed.sent, QStringLiteral("Sent: 2 reminders"));
}

// An empty card and no card are different results: "{}" reads back as a card with nothing on it,
// while malformed text gives no card at all. The writers depend on this to refuse a damaged
// snapshot.
TEST(CalendarCardTest, SnapshotsRoundTripAndBadOnesReadAsNoCard)
{
    const TaskCalendarCard full{QStringLiteral("abc"), TaskCalendarRef{QStringLiteral("id"), QStringLiteral("Title")}};
    EXPECT_EQ(TaskCalendarCard::fromSnapshot(full.snapshotText()), full);
    EXPECT_EQ(TaskCalendarCard{}.snapshotText(), QStringLiteral("{}"));
    EXPECT_EQ(TaskCalendarCard::fromSnapshot(QStringLiteral("{}")), TaskCalendarCard{});
    // Among these are JSON that is not an object, a version that is a number instead of text, and
    // a calendar without an id. One bad field rejects the whole card; it is not dropped quietly.
    for (const char *bad : {"", "[]", "{\"version\":3}", "{\"calendar\":{\"title\":\"x\"}}", "not json"})
        EXPECT_FALSE(TaskCalendarCard::fromSnapshot(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(TaskCalendarCard::fromSnapshot(std::nullopt));
}

} // namespace

}  // namespace CalendarToolsTests
