/*
 * Reads and changes calendar events and reminders through a backend that works on a thread of its
 * own. Each operation keeps the shared state alive, waits for consent, takes the current day
 * calendar, and then posts one piece of work that does its store calls and converts the records to
 * items. A change looks the event up again and compares its version in the same piece of work that
 * saves or removes it. Errors thrown there travel back to the awaiting caller.
 */
#include "oru/Errands/Tools/Calendar/TaskCalendar.h"

#include "oru/Errands/Tools/Calendar/TaskCalendarTexts.h"

#include "oru/Client/TaskToolAdmission.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/Log.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace {

const QString kNoDefaultCalendar = QStringLiteral("There is no default calendar. Name a calendar.");
const QString kNoSuchEvent = QStringLiteral("There is no event with that id. Read it again with calendar_events.");

// Seconds since 1970 as the shortest decimal that reads back as the same
// double; a whole number keeps ".0".
QString versionDate(const std::optional<QDateTime> &moment)
{
    if (!moment || !moment->isValid())
        return QStringLiteral("-");
    // Built from the instant, so the same moment in another time zone gives the same text. 1500 ms
    // gives "1.5", and 2000 ms gives "2", which becomes "2.0".
    const double seconds = double(moment->toMSecsSinceEpoch()) / 1000.0;
    QString text = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

// A missing text becomes "-" and an empty one stays empty, so going from one to the other changes
// the version.
QString versionText(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("-");
}

// The store's calendars by id, read once per operation.
struct CalendarList
{
    QList<TaskCalendarInfo> all;

    // The pointer points into `all`, so it is good only as long as this list. Null stands both for
    // no id and for an id the store does not list.
    const TaskCalendarInfo *find(const std::optional<QString> &id) const
    {
        if (!id)
            return nullptr;
        const auto it = std::find_if(all.begin(), all.end(), [&](const TaskCalendarInfo &c) { return c.id == *id; });
        return it == all.end() ? nullptr : &*it;
    }
    // Feeds the refusals that name the calendars to choose from, so read-only ones are left out.
    QStringList writableTitles() const
    {
        QStringList titles;
        for (const TaskCalendarInfo &c : all) {
            if (c.writable)
                titles << c.title;
        }
        return titles;
    }
};

} // namespace

// A fingerprint of the record as the store holds it, with the full notes and not the capped ones
// an item shows. eventForChange computes it again and compares, so changing the fields, their
// order or their format makes versions already handed out fail. The occurrence date is part of it,
// which separates occurrences of one event.
QString TaskCalendar::eventVersion(const TaskCalendarRecord &record)
{
    const QStringList parts{
        record.uid.isEmpty() ? QStringLiteral("-") : record.uid,
        versionText(record.title),
        versionText(record.location),
        versionText(record.notes),
        versionText(record.calendarId),
        record.allDay ? QStringLiteral("true") : QStringLiteral("false"),
        versionDate(record.start),
        versionDate(record.end),
        versionDate(record.occurrenceDate),
        versionDate(record.lastModified),
    };
    // The separator keeps neighbouring fields apart: title "ab" with location "c" must not hash
    // like title "a" with location "bc".
    return Crypto::sha256Hex(parts.join(QChar(0x1F)).toUtf8());
}

// Everything the operations share, kept alive by each running operation.
struct TaskCalendar::Shared
{
    std::shared_ptr<TaskCalendarBackend> backend;
    TaskCalendarConsent consent;
    // Called anew by operations that deal with days, so a changed time zone takes effect with the
    // next one.
    DayCalendar dayCalendar;

    // Runs `work` whole on the backend's thread; its value or error comes
    // back to the awaiting coroutine on its own thread.
    template<class T>
    QCoro::Task<T> perform(std::function<T(TaskCalendarBackend &)> work)
    {
        OnceBox<T> box;
        std::shared_ptr<TaskCalendarBackend> store = backend;
        // The posted work holds the box and the store itself, so both last until it has run, even
        // if the coroutine that asked is gone by then.
        store->post([box, store, work = std::move(work)] {
            // Whatever the work throws is caught here, on the backend's thread, and handed over
            // through the box. An exception that got past would leave the awaiting coroutine
            // without an answer.
            try {
                if constexpr (std::is_void_v<T>) {
                    work(*store);
                    box.fulfil();
                } else {
                    box.fulfil(work(*store));
                }
            } catch (...) {
                detail::noteForwarded("calendar store", std::current_exception());
                box.fail(std::current_exception());
            }
        });
        co_return co_await box;
    }

    // Callers go on to the store as soon as this returns, so a refusal has to reach them as an
    // exception.
    QCoro::Task<void> access(TaskCalendarEntity entity)
    {
        const TaskCalendarConsent copy = consent;
        co_await copy.request(entity);
    }

    // ---- conversions

    static TaskCalendarItem itemFrom(const TaskCalendarRecord &record, const CalendarList &calendars,
                                     const TaskDayCalendar &day)
    {
        TaskCalendarItem item;
        item.title = record.title.value_or(QString());
        item.start = record.start;
        item.end = record.end;
        // An all-day event on 3 May stored as ending 3 May 23:59:59 goes back one second, still on
        // 3 May, and ends at the midnight that begins 4 May. A record ending exactly at that
        // midnight also lands on 3 May after the step back, so both forms give the same item.
        if (record.allDay && record.end) {
            // Stores keep an inclusive end; items end at the midnight after
            // their last day.
            QDateTime last = record.end->addSecs(-1);
            // An end equal to the start, both 3 May 00:00, would step back into 2 May. Using the
            // start instead keeps the event one day long.
            if (record.start && *record.start > last)
                last = *record.start;
            item.end = endOfDay(last, day);
        }
        item.location = record.location;
        item.notes = TaskCalendarNotes::capped(record.notes);
        item.allDay = record.allDay;
        // Occurrences of a repeating event share this id; callers pass a day along with it to pick
        // one.
        item.id = record.uid;
        const TaskCalendarInfo *calendar = calendars.find(record.calendarId);
        if (calendar) {
            item.calendar = calendar->title;
            item.calendarId = calendar->id;
        }
        item.repeats = record.repeats;
        // An event whose calendar is not in the list counts as read-only, and its calendar fields
        // stay unset.
        item.readOnly = !calendar || !calendar->writable;
        item.version = eventVersion(record);
        return item;
    }

    // The reverse of the all-day step in itemFrom: an end at midnight beginning 4 May is stored as
    // 3 May 23:59:59 and reads back as that midnight. Timed events keep their end as it is.
    static void setTiming(TaskCalendarRecord &record, const TaskEventTiming &timing)
    {
        record.allDay = timing.allDay;
        record.start = timing.start;
        record.end = timing.allDay ? timing.end.addSecs(-1) : timing.end;
    }

    // ---- lookups (on the backend's thread)

    static std::optional<TaskCalendarRecord> findEvent(TaskCalendarBackend &store, const QString &id,
                                                       const std::optional<QDateTime> &day,
                                                       const TaskDayCalendar &calendar)
    {
        // The day only matters for a repeating event. Without one, the record the store gives for
        // the id is used as it is.
        std::optional<TaskCalendarRecord> found = store.event(id);
        if (!found || !found->repeats || !day)
            return found;
        const QDate wanted = calendar.dayOf(*day);
        // The window reaches a year to each side because an occurrence can be moved far from its
        // original day and still has to be found by it. The end is the start of day 367, so the
        // whole of day 366 is inside.
        const std::optional<QDateTime> from = calendar.startOf(wanted.addDays(-366));
        const std::optional<QDateTime> to = calendar.startOf(wanted.addDays(367));
        if (!from || !to)
            return std::nullopt;
        QList<TaskCalendarRecord> occurrences;
        for (const TaskCalendarRecord &record : store.events(*from, *to, found->calendarId)) {
            if (record.uid == id)
                occurrences << record;
        }
        const auto onDay = [&](const std::optional<QDateTime> &moment) {
            return moment && calendar.dayOf(*moment) == wanted;
        };
        // The original day is tried first and the actual start only when nothing matched. If a
        // weekly event's 10 June occurrence was moved to 12 June, asking for 10 June finds it by
        // its occurrence date, and asking for 12 June finds it by its start.
        QList<TaskCalendarRecord> matches;
        for (const TaskCalendarRecord &record : occurrences) {
            if (onDay(record.occurrenceDate))
                matches << record;
        }
        if (matches.isEmpty()) {
            for (const TaskCalendarRecord &record : occurrences) {
                if (onDay(record.start))
                    matches << record;
            }
        }
        // The event exists but has no occurrence on that day. event() passes this on as none, and
        // eventForChange turns it into the no-such-event error.
        if (matches.isEmpty())
            return std::nullopt;
        // Two occurrences on one day cannot be told apart by the day, so the call fails and does
        // not change one picked at random.
        if (matches.size() > 1)
            throw TaskCalendarAmbiguousOccurrence();
        return matches.first();
    }

    static TaskCalendarInfo defaultWritableCalendar(TaskCalendarBackend &store, const CalendarList &calendars)
    {
        // No default set and a default id missing from the list end in the same error.
        const TaskCalendarInfo *chosen = calendars.find(store.defaultCalendarId());
        if (!chosen)
            throw TaskToolError(kNoDefaultCalendar);
        // Found now, before a card offers to save into a calendar that
        // would refuse the save.
        if (!chosen->writable) {
            throw TaskToolError(QStringLiteral("The default calendar ") + quotedText(chosen->title)
                                + QStringLiteral(" is read-only, so O.ru cannot add events to it. Name one of these "
                                                 "calendars instead: ")
                                + calendars.writableTitles().join(QStringLiteral(", ")) + QLatin1Char('.'));
        }
        return *chosen;
    }

    static TaskCalendarInfo writableCalendar(TaskCalendarBackend &store, const std::optional<QString> &name)
    {
        const CalendarList calendars{store.calendars()};
        const QString trimmed = name ? name->trimmed() : QString();
        // A name that is absent or blank asks for the default calendar.
        if (trimmed.isEmpty())
            return defaultWritableCalendar(store, calendars);
        for (const TaskCalendarInfo &calendar : calendars.all) {
            // Read-only calendars are passed over, so a writable one with the same title is still
            // found. Case is ignored, and among equal titles the first in the store's order wins.
            if (calendar.writable && calendar.title.compare(trimmed, Qt::CaseInsensitive) == 0)
                return calendar;
        }
        throw TaskToolError(QStringLiteral("There is no calendar named ") + quotedText(trimmed)
                            + QStringLiteral(" that O.ru can change. The calendars are: ")
                            + calendars.writableTitles().join(QStringLiteral(", ")) + QLatin1Char('.'));
    }

    static TaskCalendarInfo calendarForSaving(TaskCalendarBackend &store, const CalendarList &calendars,
                                              const std::optional<QString> &id)
    {
        // Only a missing id leads to the default. An id that was given but is now gone or
        // read-only is an error, so the event does not land in a calendar nobody chose.
        if (!id)
            return defaultWritableCalendar(store, calendars);
        const TaskCalendarInfo *calendar = calendars.find(id);
        if (!calendar || !calendar->writable)
            throw TaskToolError(kCardCalendarGone);
        return *calendar;
    }

    static TaskCalendarRecord eventForChange(TaskCalendarBackend &store, const QString &id,
                                             const std::optional<QDateTime> &day,
                                             const std::optional<QString> &version, const TaskDayCalendar &calendar)
    {
        std::optional<TaskCalendarRecord> found = findEvent(store, id, day, calendar);
        if (!found)
            throw TaskToolError(kNoSuchEvent);
        // Without a version the check is skipped. With one, any difference in the fingerprinted
        // fields stops the change: an event read as "Lunch" and since renamed "Dinner" no longer
        // matches.
        if (version && *version != eventVersion(*found))
            throw TaskToolError(kEventChanged);
        return *found;
    }
};

// The state sits behind a shared pointer so that a running operation can outlast this object.
TaskCalendar::TaskCalendar(std::shared_ptr<TaskCalendarBackend> backend, TaskCalendarConsent consent,
                           DayCalendar calendar)
    : m_shared(std::make_shared<Shared>(Shared{std::move(backend), std::move(consent), std::move(calendar)}))
{
}

QCoro::Task<QList<TaskCalendarItem>> TaskCalendar::events(QDateTime start, QDateTime end)
{
    // Copied before the first co_await; from there on the coroutine uses this local and not
    // `this`, which may be gone when it resumes. The other operations start the same way.
    const std::shared_ptr<Shared> shared = m_shared;
    co_await shared->access(TaskCalendarEntity::events);
    const TaskDayCalendar day = shared->dayCalendar();
    std::function<QList<TaskCalendarItem>(TaskCalendarBackend &)> work = [start, end, day](TaskCalendarBackend &store) {
        // Read once for the whole range, so the records are all matched against the same list.
        const CalendarList calendars{store.calendars()};
        QList<TaskCalendarItem> items;
        for (const TaskCalendarRecord &record : store.events(start, end, std::nullopt))
            items << Shared::itemFrom(record, calendars, day);
        return items;
    };
    co_return co_await shared->perform(std::move(work));
}

QCoro::Task<std::optional<TaskCalendarItem>> TaskCalendar::event(QString id, std::optional<QDateTime> day)
{
    const std::shared_ptr<Shared> shared = m_shared;
    co_await shared->access(TaskCalendarEntity::events);
    const TaskDayCalendar calendar = shared->dayCalendar();
    std::function<std::optional<TaskCalendarItem>(TaskCalendarBackend &)> work =
        [id, day, calendar](TaskCalendarBackend &store) -> std::optional<TaskCalendarItem> {
        const std::optional<TaskCalendarRecord> found = Shared::findEvent(store, id, day, calendar);
        // An unknown id and a day without an occurrence both come back as none, not as an error.
        if (!found)
            return std::nullopt;
        return Shared::itemFrom(*found, CalendarList{store.calendars()}, calendar);
    };
    co_return co_await shared->perform(std::move(work));
}

QCoro::Task<TaskCalendarRef> TaskCalendar::calendarNamed(std::optional<QString> name)
{
    const std::shared_ptr<Shared> shared = m_shared;
    co_await shared->access(TaskCalendarEntity::events);
    std::function<TaskCalendarRef(TaskCalendarBackend &)> work = [name](TaskCalendarBackend &store) {
        // The same name rules as for a refusal text apply here: a calendar that is unknown or
        // read-only throws, so a returned reference was writable when it was looked up.
        const TaskCalendarInfo calendar = Shared::writableCalendar(store, name);
        return TaskCalendarRef{calendar.id, calendar.title};
    };
    co_return co_await shared->perform(std::move(work));
}

QCoro::Task<TaskCalendarItem> TaskCalendar::createEvent(TaskCalendarItem draft)
{
    const std::shared_ptr<Shared> shared = m_shared;
    co_await shared->access(TaskCalendarEntity::events);
    const TaskDayCalendar day = shared->dayCalendar();
    std::function<TaskCalendarItem(TaskCalendarBackend &)> work = [draft, day](TaskCalendarBackend &store) {
        TaskCalendarRecord record;
        record.title = draft.title;
        record.location = draft.location;
        record.notes = draft.notes;
        // The timing needs both ends. With one missing, the record goes to the store without
        // start, end or all-day mark.
        if (draft.start && draft.end)
            Shared::setTiming(record, TaskEventTiming{*draft.start, *draft.end, draft.allDay});
        const CalendarList calendars{store.calendars()};
        record.calendarId = Shared::calendarForSaving(store, calendars, draft.calendarId).id;
        // The item is built from what the store saved, not from the draft, so it carries the saved
        // id and a version that fits it.
        const TaskCalendarRecord saved = store.save(record);
        return Shared::itemFrom(saved, CalendarList{store.calendars()}, day);
    };
    co_return co_await shared->perform(std::move(work));
}

QCoro::Task<TaskCalendarItem> TaskCalendar::updateEvent(QString id, std::optional<QDateTime> day,
                                                        std::optional<QString> version, TaskCalendarChange change)
{
    const std::shared_ptr<Shared> shared = m_shared;
    co_await shared->access(TaskCalendarEntity::events);
    const TaskDayCalendar calendar = shared->dayCalendar();
    std::function<TaskCalendarItem(TaskCalendarBackend &)> work = [=](TaskCalendarBackend &store) {
        // Starts from the stored record, so fields the change does not mention keep their values.
        TaskCalendarRecord record = Shared::eventForChange(store, id, day, version, calendar);
        if (change.title)
            record.title = *change.title;
        if (change.timing)
            Shared::setTiming(record, *change.timing);
        // An absent location leaves the old one, and an empty one clears it. Notes work the same
        // way.
        if (change.location)
            record.location = change.location->isEmpty() ? std::nullopt : change.location;
        if (change.notes)
            record.notes = change.notes->isEmpty() ? std::nullopt : change.notes;
        if (change.calendar) {
            const TaskCalendarInfo *target = CalendarList{store.calendars()}.find(change.calendar->id);
            if (!target || !target->writable)
                throw TaskToolError(kCardCalendarGone);
            record.calendarId = target->id;
        }
        const TaskCalendarRecord saved = store.save(record);
        return Shared::itemFrom(saved, CalendarList{store.calendars()}, calendar);
    };
    co_return co_await shared->perform(std::move(work));
}

QCoro::Task<void> TaskCalendar::deleteEvent(QString id, std::optional<QDateTime> day, std::optional<QString> version)
{
    const std::shared_ptr<Shared> shared = m_shared;
    co_await shared->access(TaskCalendarEntity::events);
    const TaskDayCalendar calendar = shared->dayCalendar();
    std::function<void(TaskCalendarBackend &)> work = [=](TaskCalendarBackend &store) {
        // Lookup, version check and removal run as one piece of work. A failed check throws before
        // remove is reached.
        store.remove(Shared::eventForChange(store, id, day, version, calendar));
    };
    co_await shared->perform(std::move(work));
}

QCoro::Task<QList<TaskCalendarItem>> TaskCalendar::openReminders()
{
    const std::shared_ptr<Shared> shared = m_shared;
    // Reminders are asked for as an entity of their own, apart from events.
    co_await shared->access(TaskCalendarEntity::reminders);
    const TaskDayCalendar calendar = shared->dayCalendar();
    std::function<QList<TaskCalendarItem>(TaskCalendarBackend &)> work = [calendar](TaskCalendarBackend &store) {
        QList<TaskCalendarItem> items;
        for (const TaskReminderRecord &reminder : store.openReminders()) {
            TaskCalendarItem item;
            item.title = reminder.title.value_or(QString());
            // A due day without a time starts at 00:00 of that day. Without a day the start stays
            // unset, even if a time is there.
            if (reminder.dueDay)
                item.start = calendar.at(*reminder.dueDay, reminder.dueTime.value_or(QTime(0, 0)));
            item.notes = TaskCalendarNotes::capped(reminder.notes);
            items << item;
        }
        return items;
    };
    co_return co_await shared->perform(std::move(work));
}

QCoro::Task<void> TaskCalendar::createReminder(TaskCalendarItem draft)
{
    const std::shared_ptr<Shared> shared = m_shared;
    co_await shared->access(TaskCalendarEntity::reminders);
    const TaskDayCalendar calendar = shared->dayCalendar();
    TaskReminderRecord reminder;
    reminder.title = draft.title;
    reminder.notes = draft.notes;
    if (draft.start) {
        // Due to the minute, in the person's wall-clock time.
        const QDateTime local = draft.start->toTimeZone(calendar.zone);
        // The date is taken after the move to the local zone, because the day can differ. 23:15:40
        // UTC in a zone two hours ahead is due the next day at 01:15, with the seconds dropped.
        reminder.dueDay = local.date();
        reminder.dueTime = QTime(local.time().hour(), local.time().minute());
    }
    std::function<void(TaskCalendarBackend &)> work = [reminder](TaskCalendarBackend &store) {
        store.createReminder(reminder);
    };
    co_await shared->perform(std::move(work));
}
