/*
 * Builds the calendar and reminder tools, keyed by name, and holds the coroutines behind them.
 * Changing an event takes two stages: a preview reads the arguments, finds the calendar or event
 * and fills an approval card, and a later run reads the same arguments again and writes. What must
 * carry over between the stages, the event's version and the calendar shown, travels as JSON in
 * the card's snapshot, and the run refuses when that no longer fits. Both stages share the same
 * parsing and timing steps, so the card and the write follow the same rules. Refusals are thrown
 * as TaskToolError with a sentence that says what to give instead or what went wrong.
 */
#include "oru/Errands/Tools/Calendar/TaskCalendarTools.h"

#include "oru/Errands/Tools/Calendar/TaskCalendarTexts.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <QStringList>

namespace {

const QString kNothingToChange = QStringLiteral("Oru did not change the event: name at least one field to change.");
const QString kCannotMoveOccurrence =
    QStringLiteral("Oru did not change the event: one occurrence of a repeating event cannot move to another calendar.");
const QString kBothForSwitch =
    QStringLiteral("Oru did not change the event: give both start and end to change between all-day and timed.");
const QString kTimesForTimed =
    QStringLiteral("Oru did not change the event: give a start and an end time to make it a timed event.");

// Turns an absent argument into a refusal that names the key, so callers can use the value without
// a check.
QString required(const TaskArguments &arguments, const QString &key)
{
    const std::optional<QString> value = arguments.string(key);
    if (!value)
        throw TaskToolError(QStringLiteral("Missing required field: ") + key + QLatin1Char('.'));
    return *value;
}

QString counted(qsizetype count, const QString &noun)
{
    // Gives "Sent: 1 reminder" but "Sent: 0 reminders". The noun and its ending go in with one
    // arg() call, so neither is searched for place markers.
    return QStringLiteral("Sent: %1 %2%3").arg(count).arg(noun, count == 1 ? QString() : QStringLiteral("s"));
}

// The two listing tools pass `sent`, a count of what they handed over; the writing tools leave it
// empty.
TaskToolOutcome sentence(const QString &content, std::optional<QString> sent = std::nullopt)
{
    TaskToolOutcome outcome;
    outcome.content = content;
    outcome.sent = std::move(sent);
    return outcome;
}

// A repeating event's occurrence stays in its series' calendar.
void refuseMovingOccurrence(const TaskCalendarItem &event, const std::optional<TaskCalendarRef> &ref)
{
    // Naming the calendar the series is already in is fine. An event without a calendarId cannot
    // be shown to stay put, so naming any calendar for it counts as a move.
    if (ref && event.repeats && (!event.calendarId || *event.calendarId != ref->id))
        throw TaskToolError(kCannotMoveOccurrence);
}

// ---- the tools' bodies: coroutines over copies, so nothing they use can go
// away while they wait on the store.

QCoro::Task<TaskToolOutcome> listEvents(TaskCalendarTools tools, TaskArguments arguments)
{
    const TaskDayCalendar day = tools.dayCalendar();
    const QDateTime start = TaskContract::parseDay(required(arguments, QStringLiteral("from")), day);
    // `to` is included: the range runs to the midnight that ends that day, so the same date twice
    // covers one whole day.
    const QDateTime end = endOfDay(TaskContract::parseDay(required(arguments, QStringLiteral("to")), day), day);
    constexpr int kMaxDays = 366;
    // Equality has to be refused too: from May 7 to May 6 gives an end of May 7 00:00, the same
    // moment as the start. January 1 to December 31 of a leap year is 366 days and just passes.
    if (end <= start || daysBetween(start, end, day) > kMaxDays)
        throw TaskToolError(QStringLiteral("The range must run forwards and span at most %1 days.").arg(kMaxDays));
    const QList<TaskCalendarItem> events = co_await tools.calendar->events(start, end);
    // A year of a busy calendar is thousands of lines: written on a worker,
    // not on the thread that called.
    auto write = [events, day] {
        QStringList lines;
        lines.reserve(events.size());
        for (const TaskCalendarItem &event : events)
            lines << calendarEventLine(event, day);
        return lines.join(QLatin1Char('\n'));
    };
    const QString content = co_await onWorker(std::move(write));
    // An empty list would give an empty text, so it is answered with a sentence instead.
    co_return sentence(events.isEmpty() ? QStringLiteral("No events in that range.") : content,
                       counted(events.size(), QStringLiteral("calendar event")));
}

QCoro::Task<TaskApproval> previewCreate(TaskCalendarTools tools, TaskArguments arguments)
{
    const TaskDayCalendar day = tools.dayCalendar();
    TaskCalendarItem draft = tools.draftEvent(arguments, day);
    // The name asked for is replaced by the title and id that were found, so the card shows the
    // calendar that will be written to and the snapshot pins it for runCreate.
    const TaskCalendarRef ref = co_await tools.calendar->calendarNamed(draft.calendar);
    draft.calendar = ref.title;
    draft.calendarId = ref.id;
    TaskApproval card;
    card.toolName = QStringLiteral("calendar_create");
    card.heading = QStringLiteral("Add to your calendar");
    card.detail = describeEventTiming(draft, day);
    // The event does not exist yet, so there is no version to record.
    card.snapshot = TaskCalendarCard{std::nullopt, ref}.snapshotText();
    co_return card;
}

QCoro::Task<TaskToolOutcome> runCreate(TaskCalendarTools tools, TaskArguments arguments, TaskApproval approval)
{
    const TaskDayCalendar day = tools.dayCalendar();
    // The event is drafted again from the arguments; the approval supplies just the calendar.
    TaskCalendarItem draft = tools.draftEvent(arguments, day);
    const std::optional<TaskCalendarCard> card = TaskCalendarCard::fromSnapshot(approval.snapshot);
    // A snapshot that is absent, unreadable or without a calendar stops here, before anything is
    // written.
    if (!card || !card->calendar)
        throw TaskToolError(kCardCalendarGone);
    // The calendar the person saw on the card, never a fresh lookup of the name.
    draft.calendar = card->calendar->title;
    draft.calendarId = card->calendar->id;
    const TaskCalendarItem saved = co_await tools.calendar->createEvent(draft);
    co_return sentence(TaskCalendarTools::resultSentence(QStringLiteral("Added"), QStringLiteral("to"), saved, day));
}

// Used by both the preview and the run, so what the card shows under "After:" comes from the same
// reading of the arguments as the change that is saved.
TaskCalendarChange changeFrom(const TaskCalendarTools &tools, const TaskArguments &arguments,
                              const TaskCalendarItem &event, const std::optional<TaskCalendarRef> &ref,
                              const TaskDayCalendar &day)
{
    TaskCalendarChange change;
    change.title = arguments.string(QStringLiteral("title"));
    change.timing = tools.changedTiming(arguments, event, day);
    // An empty location or notes text has to stay apart from an absent one: the first removes the
    // value, the second keeps it.
    change.location = arguments.clearableString(QStringLiteral("location"));
    change.notes = arguments.clearableString(QStringLiteral("notes"));
    change.calendar = ref;
    // A calendar alone is enough of a change. An allDay that matches the event gives no timing, so
    // on its own it ends here.
    if (change.isEmpty())
        throw TaskToolError(kNothingToChange);
    return change;
}

QCoro::Task<TaskApproval> previewUpdate(TaskCalendarTools tools, TaskArguments arguments)
{
    const TaskDayCalendar day = tools.dayCalendar();
    const TaskCalendarTools::Target target = co_await tools.target(arguments, TaskCalendarAction::change, day);
    std::optional<TaskCalendarRef> ref;
    // Without a calendar argument `ref` stays empty, which means the event keeps its calendar,
    // both here and when runUpdate reads the snapshot.
    if (const std::optional<QString> name = arguments.string(QStringLiteral("calendar"))) {
        auto lookup = tools.calendar->calendarNamed(name);
        ref = co_await std::move(lookup);
        // Refused before the card is made, so nobody is asked to approve a move that cannot
        // happen.
        refuseMovingOccurrence(target.event, ref);
    }
    const TaskCalendarChange change = changeFrom(tools, arguments, target.event, ref, day);
    TaskApproval card;
    card.toolName = QStringLiteral("calendar_update");
    card.heading = QStringLiteral("Change a calendar event");
    card.detail = QStringLiteral("Before:\n") + describeEventTiming(target.event, day) + QStringLiteral("\n\nAfter:\n")
        + describeEventTiming(applying(target.event, change), day);
    // The version is that of the event shown under "Before:"; runUpdate compares it with the event
    // it reads later.
    card.snapshot = TaskCalendarCard{target.event.version, ref}.snapshotText();
    co_return card;
}

QCoro::Task<TaskToolOutcome> runUpdate(TaskCalendarTools tools, TaskArguments arguments, TaskApproval approval)
{
    const TaskDayCalendar day = tools.dayCalendar();
    // Read again: the event may have gone or become read-only meanwhile.
    const TaskCalendarTools::Target target = co_await tools.target(arguments, TaskCalendarAction::change, day);
    const std::optional<TaskCalendarCard> card = TaskCalendarCard::fromSnapshot(approval.snapshot);
    const QString version = TaskCalendarTools::checkCardVersion(card, target);
    // Must come after checkCardVersion, which throws when there is no card; that is what makes the
    // dereference valid.
    const std::optional<TaskCalendarRef> ref = card->calendar;
    // Checked again because the event has been read anew and may have changed since the preview.
    refuseMovingOccurrence(target.event, ref);
    const TaskCalendarChange change = changeFrom(tools, arguments, target.event, ref, day);
    // `target.day` is empty for an event that does not repeat and names the one occurrence
    // otherwise.
    const TaskCalendarItem saved = co_await tools.calendar->updateEvent(target.id, target.day, version, change);
    co_return sentence(TaskCalendarTools::resultSentence(QStringLiteral("Changed"), QStringLiteral("in"), saved, day));
}

QCoro::Task<TaskApproval> previewDelete(TaskCalendarTools tools, TaskArguments arguments)
{
    const TaskDayCalendar day = tools.dayCalendar();
    const TaskCalendarTools::Target target = co_await tools.target(arguments, TaskCalendarAction::remove, day);
    TaskApproval card;
    card.toolName = QStringLiteral("calendar_delete");
    card.heading = QStringLiteral("Delete from your calendar");
    card.detail = describeEventTiming(target.event, day);
    // A deletion chooses no calendar, so the version is all the run has to compare.
    card.snapshot = TaskCalendarCard{target.event.version, std::nullopt}.snapshotText();
    co_return card;
}

QCoro::Task<TaskToolOutcome> runDelete(TaskCalendarTools tools, TaskArguments arguments, TaskApproval approval)
{
    const TaskDayCalendar day = tools.dayCalendar();
    const TaskCalendarTools::Target target = co_await tools.target(arguments, TaskCalendarAction::remove, day);
    // A missing card, or a version that differs from the event just read, throws before the
    // deletion is asked for.
    const QString version =
        TaskCalendarTools::checkCardVersion(TaskCalendarCard::fromSnapshot(approval.snapshot), target);
    co_await tools.calendar->deleteEvent(target.id, target.day, version);
    // The sentence is built from the copy read before the deletion, as the store has nothing left
    // to describe.
    TaskCalendarItem gone = target.event;
    gone.id.reset(); // the sentence names no id of an event that no longer exists
    co_return sentence(TaskCalendarTools::resultSentence(QStringLiteral("Deleted"), QStringLiteral("from"), gone, day));
}

QCoro::Task<TaskToolOutcome> listReminders(TaskCalendarTools tools)
{
    const TaskDayCalendar day = tools.dayCalendar();
    const QList<TaskCalendarItem> reminders = co_await tools.calendar->openReminders();
    QStringList lines;
    // Shares the line format of events, so a reminder without a start begins with "no date".
    for (const TaskCalendarItem &reminder : reminders)
        lines << calendarEventLine(reminder, day);
    co_return sentence(lines.isEmpty() ? QStringLiteral("No open reminders.") : lines.join(QLatin1Char('\n')),
                       counted(reminders.size(), QStringLiteral("reminder")));
}

// The card is made without waiting on anything. As a coroutine, it hands a refusal over bad
// arguments to whoever awaits the task.
QCoro::Task<TaskApproval> previewReminder(TaskCalendarTools tools, TaskArguments arguments)
{
    co_return tools.reminderCard(arguments);
}

QCoro::Task<TaskToolOutcome> runReminder(TaskCalendarTools tools, TaskArguments arguments)
{
    const TaskDayCalendar day = tools.dayCalendar();
    const TaskCalendarItem draft = tools.draftReminder(arguments, day);
    co_await tools.calendar->createReminder(draft);
    // The line describes the draft, not a stored record, so it carries no id.
    co_return sentence(QStringLiteral("Added a reminder: ") + calendarEventLine(draft, day));
}

// Drops the live handle, which these tools have no use for, and passes the arguments on.
TaskTool readerTool(std::function<QCoro::Task<TaskToolOutcome>(TaskArguments)> run)
{
    return TaskTool::make([run](TaskArguments arguments, TaskToolLive) { return run(std::move(arguments)); });
}

// The write goes into runAllowed, which is handed the approval and so can read the card's
// snapshot. The plain run slot gets runsOnlyWhenAllowed instead of the write.
TaskTool writerTool(TaskTool::Preview preview, TaskTool::RunAllowed runAllowed)
{
    TaskTool tool;
    tool.preview = std::move(preview);
    tool.run = &TaskTool::runsOnlyWhenAllowed;
    tool.runAllowed = std::move(runAllowed);
    return tool;
}

} // namespace

// ---------------------------------------------------------------------------
// The card snapshot

QString TaskCalendarCard::snapshotText() const
{
    // Absent fields are left out rather than written as null; a card with neither gives an empty
    // object, which fromSnapshot reads back as a card with both fields empty.
    Json::Value value = Json::Value::object();
    if (version)
        value["version"] = Json::fromQString(*version);
    if (calendar)
        value["calendar"] = calendar->toJson();
    return QString::fromUtf8(Json::write(value));
}

// Gives no card when the snapshot is absent, is not a JSON object or has a field of the wrong
// type. The callers turn that into their own refusal: runCreate says the calendar is gone, the
// update and delete runs say the event changed.
std::optional<TaskCalendarCard> TaskCalendarCard::fromSnapshot(const std::optional<QString> &snapshot)
{
    if (!snapshot)
        return std::nullopt;
    const std::optional<Json::Value> value = Json::tryParse(snapshot->toUtf8());
    if (!value || !value->is_object())
        return std::nullopt;
    try {
        TaskCalendarCard card;
        // Null counts as absent. The field stays empty and it is up to the caller to decide
        // whether it was needed.
        if (const Json::Value *version = Json::member(*value, "version"); version && !version->is_null())
            card.version = Json::reqString(*value, "version");
        if (const Json::Value *calendar = Json::member(*value, "calendar"); calendar && !calendar->is_null())
            card.calendar = TaskCalendarRef::fromJson(*calendar);
        return card;
    } catch (const Json::TypeError &error) {
        qCWarning(ORU_LOG_APP("errands.calendar")) << "a calendar card's snapshot did not read:" << error.what()
                                                   << "- the card counts as missing";
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// The family

TaskToolFamily TaskCalendarTools::family(const TaskErrandToolSources &, std::shared_ptr<TaskCalendarAccess> calendar)
{
    return makeCalendarTools(TaskCalendarTools{std::move(calendar)});
}

TaskToolFamily makeCalendarTools(const TaskCalendarTools &tools)
{
    return tools.tools();
}

TaskToolFamily TaskCalendarTools::tools() const
{
    // Each tool keeps its own copy, so the family can outlive this object; the copies share one
    // store through the pointer.
    const TaskCalendarTools self = *this;
    TaskToolFamily family;
    family.insert(QStringLiteral("calendar_events"),
                  readerTool([self](TaskArguments arguments) { return listEvents(self, std::move(arguments)); }));
    family.insert(QStringLiteral("calendar_create"),
                  writerTool([self](TaskArguments arguments) { return previewCreate(self, std::move(arguments)); },
                             [self](TaskArguments arguments, TaskApproval approval) {
                                 return runCreate(self, std::move(arguments), std::move(approval));
                             }));
    family.insert(QStringLiteral("calendar_update"),
                  writerTool([self](TaskArguments arguments) { return previewUpdate(self, std::move(arguments)); },
                             [self](TaskArguments arguments, TaskApproval approval) {
                                 return runUpdate(self, std::move(arguments), std::move(approval));
                             }));
    family.insert(QStringLiteral("calendar_delete"),
                  writerTool([self](TaskArguments arguments) { return previewDelete(self, std::move(arguments)); },
                             [self](TaskArguments arguments, TaskApproval approval) {
                                 return runDelete(self, std::move(arguments), std::move(approval));
                             }));
    family.insert(QStringLiteral("reminders_list"), readerTool([self](TaskArguments) { return listReminders(self); }));
    TaskTool reminder = readerTool([self](TaskArguments arguments) { return runReminder(self, std::move(arguments)); });
    reminder.preview = [self](TaskArguments arguments) { return previewReminder(self, std::move(arguments)); };
    family.insert(QStringLiteral("reminder_create"), reminder);
    return family;
}

// ---------------------------------------------------------------------------
// Shared steps

TaskToolError TaskCalendarTools::refusal(TaskCalendarAction action, const QString &reason)
{
    // Builds the error but does not throw it; callers do. The reason follows a colon, so it starts
    // in lower case and brings its own full stop: "Oru did not delete the event: its calendar is
    // read-only."
    QString opening;
    switch (action) {
    case TaskCalendarAction::create:
        opening = QStringLiteral("Oru did not create the event");
        break;
    case TaskCalendarAction::change:
        opening = QStringLiteral("Oru did not change the event");
        break;
    case TaskCalendarAction::remove:
        opening = QStringLiteral("Oru did not delete the event");
        break;
    }
    return TaskToolError(opening + QStringLiteral(": ") + reason);
}

QDateTime TaskCalendarTools::parseEventTime(const QString &text, bool allDay, const TaskDayCalendar &day) const
{
    // The parser's message is kept and a hint added, because the usual slip is a date where a time
    // is expected or the other way round.
    try {
        return allDay ? TaskContract::parseDay(text, day) : TaskContract::parseLocalTime(text, day.zone);
    } catch (const TaskToolError &error) {
        qCDebug(ORU_LOG_APP("errands.calendar")) << "an event time did not read; refused with a hint";
        throw TaskToolError(error.message() + QLatin1Char(' ')
                            + (allDay ? QStringLiteral("An all-day event takes dates.")
                                      : QStringLiteral("For an all-day event, set allDay to true.")));
    }
}

// Throws when the end does not fit the start, with wording for the action. All-day timings must
// arrive with their end already moved to the closing midnight.
void TaskCalendarTools::checkTiming(const TaskEventTiming &timing, TaskCalendarAction action, const TaskDayCalendar &day)
{
    QDateTime comparisonEnd = timing.end;
    // All-day items are compared by their last day. May 6 alone ends May 7 00:00, which becomes
    // May 6 00:00 and equals the start. An end day of May 5 is stored as May 6 00:00, and only
    // this step shows it to be before the start.
    if (timing.allDay)
        comparisonEnd = day.startOf(day.dayOf(timing.end.addSecs(-1))).value_or(timing.end);
    if (comparisonEnd < timing.start)
        throw refusal(action, QStringLiteral("the end is before the start."));
    // Equality is normal for a one-day all-day event, so it is refused for timed events alone.
    if (comparisonEnd == timing.start && !timing.allDay)
        throw refusal(action, QStringLiteral("the end is the same as the start."));
}

TaskCalendarItem TaskCalendarTools::draftEvent(const TaskArguments &arguments, const TaskDayCalendar &day) const
{
    const QString startText = required(arguments, QStringLiteral("start"));
    // Without allDay, the form of the start decides: a plain day such as "2024-05-06" makes an
    // all-day event. The end is then read the same way, so a day paired with a clock time is
    // refused.
    const bool allDay =
        arguments.boolean(QStringLiteral("allDay")).value_or(TaskContract::isValidDay(startText, day));
    const QString endText = required(arguments, QStringLiteral("end"));
    const QDateTime start = parseEventTime(startText, allDay, day);
    QDateTime end = parseEventTime(endText, allDay, day);
    // The end day given is the last one covered: "2024-05-08" becomes May 9 00:00.
    if (allDay)
        end = endOfDay(end, day);
    checkTiming(TaskEventTiming{start, end, allDay}, TaskCalendarAction::create, day);
    // Only now: a bad timing is worth more to the model than a missing title.
    TaskCalendarItem draft;
    draft.title = required(arguments, QStringLiteral("title"));
    draft.start = start;
    draft.end = end;
    draft.location = arguments.string(QStringLiteral("location"));
    draft.notes = arguments.string(QStringLiteral("notes"));
    draft.allDay = allDay;
    // This is just the name asked for; the preview and the run put the real title and id in its
    // place.
    draft.calendar = arguments.string(QStringLiteral("calendar"));
    return draft;
}

// Finds the event, or the one occurrence, that an update or deletion acts on, and throws a refusal
// when there is none to act on. Preview and run both go through it, so the run meets the same
// conditions against fresh data.
QCoro::Task<TaskCalendarTools::Target> TaskCalendarTools::target(TaskArguments arguments, TaskCalendarAction action,
                                                                 TaskDayCalendar day) const
{
    // A member coroutine holds no more than a pointer to its object, so this copy keeps the store
    // alive across the waits.
    const std::shared_ptr<TaskCalendarAccess> store = calendar;
    const QString id = required(arguments, QStringLiteral("eventId")).trimmed();
    std::optional<QDateTime> occurrenceDay;
    // Read before the first wait, so a bad date is refused without asking the store.
    if (const std::optional<QString> text = arguments.string(QStringLiteral("occurrenceDate")))
        occurrenceDay = TaskContract::parseDay(*text, day);
    // Asked without a day first, to learn whether the event exists, can be written and repeats.
    const std::optional<TaskCalendarItem> event = co_await store->event(id, std::nullopt);
    if (!event)
        throw refusal(action, QStringLiteral("there is no event with the id ") + quotedText(id)
                                  + QStringLiteral(". Read it again with calendar_events."));
    if (event->readOnly)
        throw refusal(action, QStringLiteral("its calendar is read-only."));
    // A given occurrenceDate is left out of the target here, as there is nothing to choose
    // between.
    if (!event->repeats)
        co_return Target{id, std::nullopt, *event};
    // Refused rather than falling back on the whole series: these tools change one occurrence at a
    // time.
    if (!occurrenceDay)
        throw refusal(action, QStringLiteral("this event repeats. Give occurrenceDate, the date of the one occurrence."));
    std::optional<TaskCalendarItem> occurrence;
    bool ambiguous = false;
    try {
        auto lookup = store->event(id, occurrenceDay);
        // Two occurrences on one day leave no way to tell which was meant, so the store's
        // exception ends as a refusal and not as a guess.
        occurrence = co_await std::move(lookup);
    } catch (const TaskCalendarAmbiguousOccurrence &) {
        qCDebug(ORU_LOG_APP("errands.calendar")) << "two occurrences on the day named; refused";
        ambiguous = true;
    }
    if (ambiguous)
        throw refusal(action, QStringLiteral("two occurrences fall on that date."));
    if (!occurrence)
        throw refusal(action, QStringLiteral("this event has no occurrence on that date."));
    // Carries the occurrence and not the series, so the timing shown and the version compared are
    // those of that occurrence.
    co_return Target{id, occurrenceDay, *occurrence};
}

// Answers the card's version when it equals that of the event just read. A version missing on
// either side counts as a change, since nothing then shows the event is the same.
QString TaskCalendarTools::checkCardVersion(const std::optional<TaskCalendarCard> &card, const Target &target)
{
    if (!card || !card->version || !target.event.version || *card->version != *target.event.version)
        throw TaskToolError(kEventChanged);
    return *card->version;
}

// Works out the new timing, or none when the arguments leave it alone. The cases are neither time
// given, both given, or one given with the other taken from the event.
std::optional<TaskEventTiming> TaskCalendarTools::changedTiming(const TaskArguments &arguments,
                                                                const TaskCalendarItem &event,
                                                                const TaskDayCalendar &day) const
{
    const std::optional<bool> allDayArgument = arguments.boolean(QStringLiteral("allDay"));
    const std::optional<QString> startText = arguments.string(QStringLiteral("start"));
    const std::optional<QString> endText = arguments.string(QStringLiteral("end"));
    if (!startText && !endText) {
        // An allDay that repeats the event's own kind changes nothing; a different one is a switch
        // without times, which allDayTiming settles.
        if (!allDayArgument || *allDayArgument == event.allDay)
            return std::nullopt;
        return allDayTiming(event, *allDayArgument, day);
    }
    // Here too the form of the text decides when allDay is absent; the start is looked at first,
    // and the end only if it stands alone.
    const bool allDay = allDayArgument.value_or(TaskContract::isValidDay(startText ? *startText : *endText, day));
    TaskEventTiming timing;
    if (startText && endText) {
        timing = TaskEventTiming{parseEventTime(*startText, allDay, day), parseEventTime(*endText, allDay, day), allDay};
        if (allDay)
            timing.end = endOfDay(timing.end, day);
    } else {
        // One time can be completed from the event only if the kind stays and the event has both
        // moments. A timed event given just the start "2024-05-07" reads as all-day and is
        // refused.
        if (allDay != event.allDay || !event.start || !event.end)
            throw TaskToolError(kBothForSwitch);
        if (startText) {
            const QDateTime start = parseEventTime(*startText, allDay, day);
            // A new start moves the whole event and keeps its length. movedTiming reads just the
            // start and the flag, so the start merely fills the end's place.
            timing = movedTiming(*event.start, *event.end, TaskEventTiming{start, start, allDay}, day);
        } else {
            QDateTime end = parseEventTime(*endText, allDay, day);
            if (allDay)
                end = endOfDay(end, day);
            // A new end leaves the start alone, so the event grows or shrinks.
            timing = TaskEventTiming{*event.start, end, allDay};
        }
    }
    // Needed for the mixed case too: a new end may lie before the start the event already has.
    checkTiming(timing, TaskCalendarAction::change, day);
    return timing;
}

TaskEventTiming TaskCalendarTools::allDayTiming(const TaskCalendarItem &event, bool allDay, const TaskDayCalendar &day)
{
    // Only the switch to all-day can be worked out from the event. The other way there are no
    // clock times to use, so they must be given.
    if (!allDay || !event.start)
        throw TaskToolError(kTimesForTimed);
    const QDateTime start = *event.start;
    // The second taken off keeps a closing midnight out of the next day: 22:00 to 00:00 covers one
    // day, not two.
    QDateTime last = event.end.value_or(start).addSecs(-1);
    // With no end, or an end equal to the start, the step back lands before the start; this brings
    // it back, so the event covers its start day.
    if (last < start)
        last = start;
    return TaskEventTiming{day.startOf(day.dayOf(start)).value_or(start), endOfDay(last, day), true};
}

TaskEventTiming TaskCalendarTools::movedTiming(const QDateTime &oldStart, const QDateTime &oldEnd,
                                               const TaskEventTiming &moved, const TaskDayCalendar &day)
{
    // Timed events keep their exact length: 15:30 to 16:30 moved to 09:00 ends at 10:00.
    if (!moved.allDay)
        return TaskEventTiming{moved.start, moved.start.addMSecs(oldStart.msecsTo(oldEnd)), false};
    // All-day events keep their number of days, not hours, since a day with a clock change is not
    // 24 hours long. May 6 00:00 to May 9 00:00 is 3 days; moved to May 20 it ends May 23 00:00
    // and covers May 20 to 22.
    int days = daysBetween(oldStart, oldEnd, day);
    // At least one day, so the end falls on a later day than the start.
    if (days < 2)
        days = 1;
    // This is the day after the last one covered: its first moment is the event's end.
    const QDate lastDay = day.dayOf(moved.start).addDays(days);
    const std::optional<QDateTime> noon = day.at(lastDay, QTime(12, 0));
    if (!noon)
        return TaskEventTiming{moved.start, moved.start, true};
    // Noon stands in when no start can be worked out for that day.
    return TaskEventTiming{moved.start, day.startOf(lastDay).value_or(*noon), true};
}

TaskCalendarItem TaskCalendarTools::draftReminder(const TaskArguments &arguments, const TaskDayCalendar &day) const
{
    TaskCalendarItem draft;
    // Reminders take local times only, so a bad due time gets no hint.
    if (const std::optional<QString> due = arguments.string(QStringLiteral("due")))
        draft.start = TaskContract::parseLocalTime(*due, day.zone);
    // Comes after the due time, so a due time that does not read is reported before a missing
    // title. Without a due time the draft has no start.
    draft.title = required(arguments, QStringLiteral("title"));
    draft.notes = arguments.string(QStringLiteral("notes"));
    return draft;
}

TaskApproval TaskCalendarTools::reminderCard(const TaskArguments &arguments) const
{
    const TaskDayCalendar day = dayCalendar();
    TaskApproval card;
    card.toolName = QStringLiteral("reminder_create");
    card.heading = QStringLiteral("Add a reminder");
    // Drafted by the same step as in runReminder, so bad arguments are refused while the card is
    // being made. No snapshot is set, as the reminder depends on no earlier version or calendar.
    card.detail = describeEventTiming(draftReminder(arguments, day), day);
    return card;
}

// Gives, after the verb and the quoted title, text such as "to the Work calendar: Monday, May 6,
// 2024, 3:30 PM to 4:30 PM. Event id: event-1." An item without a calendar title reads "the
// calendar".
QString TaskCalendarTools::resultSentence(const QString &verb, const QString &preposition, const TaskCalendarItem &item,
                                          const TaskDayCalendar &day)
{
    const QString calendarName =
        item.calendar ? QStringLiteral("the ") + *item.calendar + QStringLiteral(" calendar") : QStringLiteral("the calendar");
    QString text = verb + QLatin1Char(' ') + quotedText(item.title) + QLatin1Char(' ') + preposition + QLatin1Char(' ')
        + calendarName + QStringLiteral(": ") + eventTimingPhrase(item, day) + QLatin1Char('.');
    if (item.id)
        text += QStringLiteral(" Event id: ") + *item.id + QLatin1Char('.');
    return text;
}
