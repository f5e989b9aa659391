/*
 * Exercises the rules TaskCalendar applies between its callers and a calendar backend: consent,
 * versions, finding occurrences, choosing a calendar, and converting between stored records and
 * the items callers see. The usual path is to put data in the memory backend directly, call the
 * store through run or failureText, and check the returned item, the refusal text or the backend's
 * write count. Edits through editElsewhere go around the store, as another program's would. The
 * last test uses a backend that runs its jobs on other threads.
 */
#include "CalendarFixture.h"

#include <QThread>

#include <atomic>
#include <thread>

namespace CalendarStoreTests {

using namespace CalendarTest;
using OruTest::run;

namespace {

// TEST_F names the suite after the fixture class, so this empty subclass gives these tests a name
// of their own on the shared setup.
class CalendarStoreTest : public CalendarFixture
{
};

TEST_F(CalendarStoreTest, AccessFollowsTheAppsOwnConsent)
{
    // The fixture's store has nobody to ask, so an undecided question is refused just as the
    // denied reminders are below.
    consent().set(TaskCalendarEntity::events, TaskCalendarAuthorization::notDetermined);
    EXPECT_EQ(failureText(store->events(berlin(2024, 5, 6), berlin(2024, 5, 7))),
              QStringLiteral("The person has not allowed calendar access for O.ru."));
    consent().set(TaskCalendarEntity::reminders, TaskCalendarAuthorization::denied);
    EXPECT_EQ(failureText(store->openReminders()), QStringLiteral("The person has not allowed reminders access for O.ru."));

    // With someone to ask, an open question is asked once and the answer kept.
    int asked = 0;
    TaskCalendarConsent asking{defaults.get(), [&asked](TaskCalendarEntity) -> QCoro::Task<bool> {
                                   ++asked;
                                   co_return true;
                               }};
    // Uses the same backend and defaults as the fixture's store; only the prompt differs.
    TaskCalendar withPrompt(memory, asking, [] { return kBerlin; });
    EXPECT_TRUE(run(withPrompt.events(berlin(2024, 5, 6), berlin(2024, 5, 7))).isEmpty());
    // consent() is built anew over the shared defaults, so this shows that the answer was stored
    // there and not just remembered by withPrompt.
    EXPECT_EQ(consent().status(TaskCalendarEntity::events), TaskCalendarAuthorization::fullAccess);
    // A refusal stands: it is not asked again.
    EXPECT_EQ(failureText(withPrompt.openReminders()), QStringLiteral("The person has not allowed reminders access for O.ru."));
    EXPECT_EQ(asked, 1);

    // The stored text is matched with its case: the status was fullAccess a moment ago, and the
    // capitals alone turn it back into an undecided question.
    defaults->set(TaskCalendarConsent::key(TaskCalendarEntity::events), QStringLiteral("FULLACCESS"));
    EXPECT_EQ(consent().status(TaskCalendarEntity::events), TaskCalendarAuthorization::notDetermined);
}

TEST_F(CalendarStoreTest, OnlyAnOpenQuestionIsPutToThePerson)
{
    struct Case
    {
        TaskCalendarAuthorization stored;
        bool asked;
        bool allowed;
    };
    // The prompt below agrees whenever it is asked, so a refusal can only come from the stored
    // status. writeOnly is treated as still open, while fullAccess passes without a question.
    const QList<Case> cases{
        {TaskCalendarAuthorization::notDetermined, true, true},
        {TaskCalendarAuthorization::writeOnly, true, true},
        {TaskCalendarAuthorization::restricted, false, false},
        {TaskCalendarAuthorization::denied, false, false},
        {TaskCalendarAuthorization::fullAccess, false, true},
    };
    for (const Case &c : cases) {
        consent().set(TaskCalendarEntity::events, c.stored);
        bool asked = false;
        // The coroutine reaches its capture through the lambda object, so asking has to live until
        // failureOf has run the request to its end.
        TaskCalendarConsent asking{defaults.get(), [&asked](TaskCalendarEntity) -> QCoro::Task<bool> {
                                       asked = true;
                                       co_return true;
                                   }};
        // A granted request ends without an exception, so a null error stands for allowed.
        const std::exception_ptr error = OruTest::failureOf(asking.request(TaskCalendarEntity::events));
        EXPECT_EQ(asked, c.asked) << TaskCalendarAuthorizations::toRaw(c.stored).toStdString();
        EXPECT_EQ(error == nullptr, c.allowed) << TaskCalendarAuthorizations::toRaw(c.stored).toStdString();
    }
}

TEST_F(CalendarStoreTest, EventsReadBackAsTheToolsSeeThem)
{
    TaskCalendarRecord plain;
    plain.start = berlin(2024, 5, 6, 9);
    plain.end = berlin(2024, 5, 6, 10);
    plain.notes = QStringLiteral("  \n ");
    memory->addEvent(plain); // no title, no calendar, blank notes
    TaskCalendarRecord longNotes = plain;
    longNotes.title = QStringLiteral("Notes");
    longNotes.calendarId = QStringLiteral("holidays");
    // One character over the limit: 501 come back as the first 500 followed by an ellipsis.
    longNotes.notes = QString(501, QLatin1Char('n'));
    memory->addEvent(longNotes);

    const QList<TaskCalendarItem> items = run(store->events(berlin(2024, 5, 6), berlin(2024, 5, 7)));
    // Both events start at 09:00, so the checks by index rely on the untitled one coming first.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].title, QString());
    // Notes of nothing but white space read back as no notes at all.
    EXPECT_FALSE(items[0].notes);
    // An event without a calendar counts as read-only, just like one in a calendar that cannot be
    // written.
    EXPECT_TRUE(items[0].readOnly);
    EXPECT_FALSE(items[0].calendar);
    EXPECT_EQ(items[1].notes, QString(500, QLatin1Char('n')) + QChar(0x2026));
    EXPECT_EQ(items[1].calendar, QStringLiteral("Holidays"));
    EXPECT_TRUE(items[1].readOnly);
    ASSERT_TRUE(items[1].version);
    EXPECT_EQ(items[1].version->size(), 64);
}

TEST_F(CalendarStoreTest, AnAllDayEventKeepsItsEndThroughAWriteAndARead)
{
    TaskCalendarItem draft;
    draft.title = QStringLiteral("Trip");
    draft.allDay = true;
    draft.start = berlin(2024, 5, 6);
    draft.end = berlin(2024, 5, 8); // the midnight after 7 May
    const TaskCalendarItem saved = run(store->createEvent(draft));
    EXPECT_EQ(saved.end, berlin(2024, 5, 8));
    EXPECT_EQ(saved.calendar, QStringLiteral("Home"));
    const TaskCalendarRecord stored = *memory->event(*saved.id);
    // The record holds the last second of the last day, the item the midnight after it. The
    // draft's 8 May 00:00 is stored as 7 May 23:59:59 and must read back as 8 May 00:00;
    // converting in one direction only would shift the end.
    EXPECT_EQ(stored.end, berlin(2024, 5, 7, 23, 59, 59));
    // What createEvent returns must equal a fresh read of the event.
    EXPECT_EQ(run(store->event(*saved.id, std::nullopt)), saved);
}

TEST_F(CalendarStoreTest, AVersionChangesWithAnyEditAndGuardsChanges)
{
    const QString id = addTimed(QStringLiteral("Dentist"), berlin(2024, 5, 6, 15), berlin(2024, 5, 6, 16));
    // Taken before the outside edit, so it plays the version that a card still holds.
    const QString before = *run(store->event(id, std::nullopt))->version;
    memory->editElsewhere(id, [](TaskCalendarRecord &r) { r.notes = QStringLiteral("Bring the card"); });
    const QString after = *run(store->event(id, std::nullopt))->version;
    EXPECT_NE(before, after);

    TaskCalendarChange change;
    change.title = QStringLiteral("Dentist (moved)");
    // Counted after the outside edit, so the comparison below covers just the two refused calls.
    const int writes = memory->writeCount();
    EXPECT_EQ(failureText(store->updateEvent(id, std::nullopt, before, change)),
              QStringLiteral("The event changed while you reviewed this card. Ask again to see the new version."));
    EXPECT_EQ(failureText(store->deleteEvent(id, std::nullopt, before)),
              QStringLiteral("The event changed while you reviewed this card. Ask again to see the new version."));
    EXPECT_EQ(memory->writeCount(), writes);

    // Without an expected version there is nothing to compare.
    EXPECT_EQ(run(store->updateEvent(id, std::nullopt, std::nullopt, change)).title, QStringLiteral("Dentist (moved)"));
    EXPECT_EQ(failureText(store->deleteEvent(QStringLiteral("nope"), std::nullopt, std::nullopt)),
              QStringLiteral("There is no event with that id. Read it again with calendar_events."));
}

TEST_F(CalendarStoreTest, OccurrencesAreFoundByTheDayTheyOriginallyFellOn)
{
    // Weekly on Mondays from 6 May 2024, five times.
    const QString id = addTimed(QStringLiteral("Standup"), berlin(2024, 5, 6, 9), berlin(2024, 5, 6, 10),
                                QStringLiteral("work"), 7, 5);
    // The 13 May occurrence moves to Wednesday 15 May.
    memory->editElsewhere(id, [](TaskCalendarRecord &r) {
        // The last argument of editElsewhere picks the occurrence by its original start, 13 May
        // 09:00; the other Mondays stay where they are.
        r.start = berlin(2024, 5, 15, 9);
        r.end = berlin(2024, 5, 15, 10);
    }, berlin(2024, 5, 13, 9));

    // Passes midnight of the day, not the 09:00 start, so a match has to go by day.
    const auto onDay = [&](int day) { return run(store->event(id, berlin(2024, 5, day))); };
    ASSERT_TRUE(onDay(13));
    EXPECT_EQ(onDay(13)->start, berlin(2024, 5, 15, 9)); // by the day it fell on
    ASSERT_TRUE(onDay(15));
    EXPECT_EQ(onDay(15)->start, berlin(2024, 5, 15, 9)); // none fell on Wednesday: the one that starts then
    // On 14 May no occurrence fell originally and none starts now, so the result is empty and not
    // an error.
    EXPECT_FALSE(onDay(14));
    EXPECT_TRUE(onDay(14 + 6)); // 20 May, a Monday
    // Without a day, the series as stored.
    EXPECT_EQ(run(store->event(id, std::nullopt))->start, berlin(2024, 5, 6, 9));

    // The 20 May occurrence also moves to 15 May: two start there, none fell there.
    memory->editElsewhere(id, [](TaskCalendarRecord &r) {
        r.start = berlin(2024, 5, 15, 14);
        r.end = berlin(2024, 5, 15, 15);
    }, berlin(2024, 5, 20, 9));
    // The original day finds nothing for 15 May, and the fallback by current start finds two, at
    // 09:00 and 14:00. The lookup fails rather than pick one, since a change could then hit the
    // wrong occurrence.
    const std::exception_ptr error = OruTest::failureOf(store->event(id, berlin(2024, 5, 15)));
    EXPECT_TRUE(OruTest::errorAs<TaskCalendarAmbiguousOccurrence>(error)) << OruTest::whatOf(error);

    // A single event is found whatever the day.
    const QString single = addTimed(QStringLiteral("Once"), berlin(2024, 5, 6, 9), berlin(2024, 5, 6, 10));
    EXPECT_TRUE(run(store->event(single, berlin(2030, 1, 1))));
}

TEST_F(CalendarStoreTest, DeletingOneOccurrenceLeavesTheOthers)
{
    const QString id = addTimed(QStringLiteral("Gym"), berlin(2024, 5, 6, 18), berlin(2024, 5, 6, 19),
                                QStringLiteral("home"), 7, 4);
    const TaskCalendarItem second = *run(store->event(id, berlin(2024, 5, 13)));
    run(store->deleteEvent(id, berlin(2024, 5, 13), second.version));
    // The range is wide enough for the whole series of 6, 13, 20 and 27 May, so three left means
    // that just one went.
    const QList<TaskCalendarItem> left = run(store->events(berlin(2024, 5, 1), berlin(2024, 6, 30)));
    ASSERT_EQ(left.size(), 3);
    for (const TaskCalendarItem &item : left)
        EXPECT_NE(item.start, berlin(2024, 5, 13, 18));
}

TEST_F(CalendarStoreTest, CalendarsAreNamedInAnyCaseAndOnlyWhenWritable)
{
    // Spaces around the name and its case are ignored, and the reference returned carries the
    // calendar's own spelling.
    EXPECT_EQ(run(store->calendarNamed(QStringLiteral(" wORK "))), (TaskCalendarRef{QStringLiteral("work"), QStringLiteral("Work")}));
    EXPECT_EQ(run(store->calendarNamed(std::nullopt)), (TaskCalendarRef{QStringLiteral("home"), QStringLiteral("Home")}));
    // Holidays exists but cannot be written, so it is refused like an unknown name and left out of
    // the list.
    EXPECT_EQ(failureText(store->calendarNamed(QStringLiteral("Holidays"))),
              QStringLiteral("There is no calendar named \"Holidays\" that O.ru can change. The calendars are: Home, Work."));
    memory->setWritable(QStringLiteral("home"), false);
    memory->setWritable(QStringLiteral("work"), false);
    // With no writable calendar left, the list in the message is empty.
    EXPECT_EQ(failureText(store->calendarNamed(QStringLiteral("x"))),
              QStringLiteral("There is no calendar named \"x\" that O.ru can change. The calendars are: ."));
    memory->setDefaultCalendar(std::nullopt);
    EXPECT_EQ(failureText(store->calendarNamed(std::nullopt)), QStringLiteral("There is no default calendar. Name a calendar."));
}

TEST_F(CalendarStoreTest, AReadOnlyDefaultCalendarIsFoundBeforeAnythingIsProposed)
{
    memory->setDefaultCalendar(QStringLiteral("holidays"));
    const QString expected = QStringLiteral(
        "The default calendar \"Holidays\" is read-only, so O.ru cannot add events to it. Name one of these calendars "
        "instead: Home, Work.");
    EXPECT_EQ(failureText(store->calendarNamed(std::nullopt)), expected);
    TaskCalendarItem draft;
    draft.title = QStringLiteral("x");
    // Naming no calendar in the draft leads to the same default and the same refusal as
    // calendarNamed, and the write count shows that nothing was stored first.
    EXPECT_EQ(failureText(store->createEvent(draft)), expected);
    EXPECT_EQ(memory->writeCount(), 0);
}

TEST_F(CalendarStoreTest, ACalendarGoneSinceTheCardIsNotWrittenTo)
{
    const QString id = addTimed(QStringLiteral("Meeting"), berlin(2024, 5, 6, 9), berlin(2024, 5, 6, 10));
    memory->removeCalendar(QStringLiteral("work"));
    TaskCalendarItem draft;
    draft.title = QStringLiteral("x");
    draft.calendarId = QStringLiteral("work");
    const QString gone = QStringLiteral("The calendar on the card is no longer there. Ask again.");
    EXPECT_EQ(failureText(store->createEvent(draft)), gone);
    TaskCalendarChange change;
    // Holidays is still there but read-only; moving an event into it is refused in the same words
    // as writing to the removed calendar.
    change.calendar = TaskCalendarRef{QStringLiteral("holidays"), QStringLiteral("Holidays")};
    EXPECT_EQ(failureText(store->updateEvent(id, std::nullopt, std::nullopt, change)), gone);
    EXPECT_EQ(memory->writeCount(), 0);
}

TEST_F(CalendarStoreTest, RemindersAreDueToTheMinuteAndOnlyOpenOnesAreListed)
{
    TaskCalendarItem draft;
    draft.title = QStringLiteral("Call mum");
    // The seconds are dropped on the way in: 15:30:45 is read back as 15:30:00.
    draft.start = berlin(2024, 5, 6, 15, 30, 45);
    run(store->createReminder(draft));
    TaskCalendarItem undated;
    undated.title = QStringLiteral("Someday");
    run(store->createReminder(undated));
    // The final true marks it as completed, which keeps it out of the two open reminders expected
    // below.
    memory->addReminder({QStringLiteral("Done already"), std::nullopt, std::nullopt, std::nullopt}, true);

    const QList<TaskCalendarItem> open = run(store->openReminders());
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0].start, berlin(2024, 5, 6, 15, 30));
    EXPECT_FALSE(open[1].start);
    // Listed reminders carry no id, unlike events, which are read and changed by theirs.
    EXPECT_FALSE(open[0].id);
}

// A backend used from its own thread, as the desktop's calendar service is.
class ThreadedMemory : public TaskCalendarMemory
{
public:
    using TaskCalendarMemory::TaskCalendarMemory;
    // Runs each job on a new detached thread, so jobs may overlap and finish in a different order.
    // The thread holds a plain this, so the backend must outlive its jobs, and an exception
    // leaving a job would end the process.
    void post(std::function<void()> job) override
    {
        std::thread([this, job = std::move(job)] {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                onInterfaceThread = true;
            job();
        }).detach();
    }
    std::atomic<bool> onInterfaceThread{false};
};

TEST_F(CalendarStoreTest, StoreWorkRunsOffTheCallingThreadAndReportsBack)
{
    auto threaded = std::make_shared<ThreadedMemory>(kBerlin.zone);
    // Filled before the first job is posted, while no other thread uses the backend.
    threaded->addCalendar({QStringLiteral("home"), QStringLiteral("Home"), true});
    threaded->setDefaultCalendar(QStringLiteral("home"));
    TaskCalendar offThread(threaded, consent(), [] { return kBerlin; });
    TaskCalendarItem draft;
    draft.title = QStringLiteral("Lunch");
    draft.start = berlin(2024, 5, 6, 12);
    draft.end = berlin(2024, 5, 6, 13);
    const TaskCalendarItem saved = run(offThread.createEvent(draft));
    EXPECT_EQ(saved.title, QStringLiteral("Lunch"));
    // A failure has to cross threads too: the error for the unknown id arises in the store's work
    // and must reach the waiting caller as a TaskToolError with its message whole.
    EXPECT_EQ(failureText(offThread.updateEvent(QStringLiteral("none"), std::nullopt, std::nullopt, {})),
              QStringLiteral("There is no event with that id. Read it again with calendar_events."));
    EXPECT_FALSE(threaded->onInterfaceThread);
}

} // namespace

}  // namespace CalendarStoreTests
