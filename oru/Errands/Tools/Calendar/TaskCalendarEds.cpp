// GLib's headers name struct members "signals", which Qt's keywords would
// rewrite, so they come before any Qt header.
#include <libecal/libecal.h>

#include "oru/Errands/Tools/Calendar/TaskCalendarEds.h"

#include "oru/Errands/Tools/Calendar/TaskCalendarAccess.h"
#include "oru/Errands/Tools/Common/TaskDate.h"
#include "oru/Platform/Log.h"

#include <QHash>
#include <QSet>

#include <chrono>
#include <thread>

namespace {

const QLoggingCategory &edsLog()
{
    return ORU_LOG_APP("errands.calendar.eds");
}

// Owns one reference of a GObject.
template<class T>
class GRef
{
public:
    GRef() = default;
    // Takes over a reference the caller already owns, without adding one, so it fits calls that
    // return a new reference. A borrowed pointer needs a g_object_ref first, as in sources();
    // otherwise the destructor would release a reference that belongs to someone else.
    explicit GRef(T *object) : m_object(object) {}
    GRef(const GRef &other) : m_object(other.m_object) { if (m_object) g_object_ref(m_object); }
    // The argument is taken by value: copying it adds the new reference, the swap moves the old
    // object into the argument, and that one is released when the argument goes. Assigning a GRef
    // to itself therefore works, and assigning an empty one releases what was held.
    GRef &operator=(GRef other)
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GRef() { if (m_object) g_object_unref(m_object); }
    T *get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T *m_object = nullptr;
};

QString text(const gchar *value)
{
    return QString::fromUtf8(value ? value : "");
}

// Throws the service's refusal as a store error (and frees it).
void throwIf(GError *error, const char *what)
{
    // No error means success, so callers pass the pointer on unchecked. The message is copied into
    // a string before the error that owns it is freed.
    if (!error)
        return;
    const std::string message = std::string(what) + ": " + error->message;
    g_error_free(error);
    throw TaskCalendarStoreError(message);
}

// An empty string counts as absent, so a missing property and a blank one read the same. setText
// writes by the same rule: neither an empty nor a missing value leaves a property behind.
std::optional<QString> optionalText(const gchar *value)
{
    if (!value || !*value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

TaskDayCalendar localCalendar()
{
    return TaskDayCalendar::current();
}

QDate dateOf(const ICalTime *time)
{
    gint year = 0, month = 0, day = 0;
    i_cal_time_get_date(time, &year, &month, &day);
    return QDate(year, month, day);
}

// A series is recognised by an RRULE or an RDATE. An exception to a series normally has neither,
// which is why recordOf also looks at RECURRENCE-ID.
bool repeats(ICalComponent *component)
{
    return i_cal_component_count_properties(component, I_CAL_RRULE_PROPERTY) > 0
        || i_cal_component_count_properties(component, I_CAL_RDATE_PROPERTY) > 0;
}

void removeAll(ICalComponent *component, ICalPropertyKind kind)
{
    // Looks up the first match again after each removal instead of stepping on, since the removal
    // changes the list being walked.
    while (ICalProperty *property = i_cal_component_get_first_property(component, kind)) {
        i_cal_component_remove_property(component, property);
        g_object_unref(property);
    }
}

GRef<ICalTime> utcTime(const QDateTime &moment)
{
    return GRef<ICalTime>(i_cal_time_new_from_timet_with_zone(time_t(moment.toSecsSinceEpoch()), FALSE,
                                                              i_cal_timezone_get_utc_timezone()));
}

// Gives a date without a time of day, despite its name. The is-date flag is what makes iCalendar
// write it as 20250303 rather than as midnight of that day, and what i_cal_time_is_date reports
// when it is read.
GRef<ICalTime> dateTime(const QDate &day)
{
    ICalTime *time = i_cal_time_new_null_date();
    i_cal_time_set_date(time, day.year(), day.month(), day.day());
    i_cal_time_set_is_date(time, TRUE);
    return GRef<ICalTime>(time);
}

GRef<ICalTime> nowUtc()
{
    return utcTime(QDateTime::currentDateTimeUtc());
}

QString ridString(const ICalTime *rid)
{
    gchar *raw = i_cal_time_as_ical_string(rid);
    const QString result = text(raw);
    g_free(raw);
    return result;
}

// The occurrence's identity in the form the service keys it by: the day for
// an all-day series, the moment in UTC otherwise.
GRef<ICalTime> recurrenceIdFor(const TaskCalendarRecord &record)
{
    // The record must have a recurrenceId; save and remove check that before they call this. For
    // an all-day series the moment is turned back into its local day, so local midnight of 3 March
    // 2025 gives 20250303 even where that midnight is still 2 March in UTC.
    if (record.allDay)
        return dateTime(localCalendar().dayOf(*record.recurrenceId));
    return utcTime(*record.recurrenceId);
}

} // namespace

// ---------------------------------------------------------------------------

struct TaskCalendarEds::Impl
{
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    std::thread thread;
    // Kept apart from `thread` so the destructor can tell whether it is running on the store's own
    // thread, where a join would wait for itself.
    std::thread::id threadId;

    // Used only on the store's thread.
    GRef<ESourceRegistry> registry;
    QHash<QString, GRef<ECalClient>> clients; // by source uid and kind
    // When each client was made: a calendar whose backend is still opening
    // reads as read-only for a moment.
    QHash<ECalClient *, std::chrono::steady_clock::time_point> madeAt;

    ~Impl()
    {
        clients.clear();
        madeAt.clear();
        registry = GRef<ESourceRegistry>();
        if (loop)
            g_main_loop_unref(loop);
        if (context)
            g_main_context_unref(context);
    }

    // The calendar clients do not start the service's calendar factory
    // themselves; in a session that has not started it yet, the bus does it.
    static void startCalendarFactory()
    {
        GError *error = nullptr;
        GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!bus) {
            qCWarning(edsLog) << "no session bus:" << (error ? error->message : "no reason")
                              << "- the calendar service is asked anyway";
            if (error)
                g_error_free(error);
            return;
        }
        // StartServiceByName also answers when the service is already running. The call waits at
        // most 30000 ms, that is 30 seconds. A failure is only logged and the registry is still
        // tried, so a read can come back with fewer calendars and no exception.
        GVariant *reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
            g_variant_new("(su)", "org.gnome.evolution.dataserver.Calendar8", 0u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
        if (reply)
            g_variant_unref(reply);
        if (error) {
            qCWarning(edsLog) << "the calendar factory did not start:" << error->message
                              << "- the calendars it serves will be missing";
            g_error_free(error);
        }
    }

    ESourceRegistry *ensureRegistry()
    {
        // Made on first use and then kept. A failure throws before anything is stored, so the next
        // call tries again from the start, including the request to start the factory.
        if (registry)
            return registry.get();
        startCalendarFactory();
        GError *error = nullptr;
        ESourceRegistry *made = e_source_registry_new_sync(nullptr, &error);
        throwIf(error, "the desktop calendar service did not answer");
        registry = GRef<ESourceRegistry>(made);
        return made;
    }

    // Enabled sources of one kind, in the service's order.
    QList<GRef<ESource>> sources(const char *extension)
    {
        QList<GRef<ESource>> found;
        GList *list = e_source_registry_list_enabled(ensureRegistry(), extension);
        for (GList *it = list; it; it = it->next)
            found << GRef<ESource>(E_SOURCE(g_object_ref(it->data)));
        g_list_free_full(list, g_object_unref);
        return found;
    }

    // The connected client of a source; none when the source cannot be opened
    // (logged; the source is left out rather than failing the whole read).
    ECalClient *client(ESource *source, ECalClientSourceType type)
    {
        // The kind is part of the key because a client for events and one for tasks are different
        // objects, even if they had the same source uid.
        const QString key = text(e_source_get_uid(source)) + QLatin1Char('/') + QString::number(int(type));
        if (const auto it = clients.constFind(key); it != clients.constEnd())
            return it->get();
        GError *error = nullptr;
        // No waiting for a remote calendar to come online: its cached copy
        // answers meanwhile, and a calendar that never connects does not hold
        // up every call.
        constexpr guint32 kDoNotWait = guint32(-1);
        EClient *made = e_cal_client_connect_sync(source, type, kDoNotWait, nullptr, &error);
        if (!made) {
            qCWarning(edsLog) << "a calendar source did not open:" << (error ? error->message : "no reason")
                              << "- it is left out";
            if (error)
                g_error_free(error);
            return nullptr;
        }
        // The hash takes over the reference the connect call gave; callers get a borrowed pointer
        // that is valid while the entry is there. A source that failed to open gets no entry, so
        // the next call tries it again.
        clients.insert(key, GRef<ECalClient>(E_CAL_CLIENT(made)));
        madeAt.insert(E_CAL_CLIENT(made), std::chrono::steady_clock::now());
        return E_CAL_CLIENT(made);
    }

    // Whether the calendar takes writes. Right after the service started, a
    // calendar's backend may still be opening and report itself read-only;
    // a client made moments ago asks the backend again for a short while
    // before that answer is believed.
    bool writable(ECalClient *target)
    {
        EClient *client = E_CLIENT(target);
        if (!e_client_is_readonly(client))
            return true;
        // The three seconds count from when the client was made, not from this call. A client made
        // 1 second ago is asked again for about 2 more seconds, one made 10 seconds ago not at
        // all. For a calendar that really is read-only, this wait holds up the store's thread.
        const auto made = madeAt.value(target);
        constexpr auto kSettling = std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() - made < kSettling) {
            GError *error = nullptr;
            if (!e_client_retrieve_properties_sync(client, nullptr, &error) && error) {
                qCInfo(edsLog) << "asking a calendar whether it takes writes failed:" << error->message;
                g_error_free(error);
            }
            // Dispatches what is waiting on this thread's context, without blocking, so that a
            // property change announced through it can reach the client before the flag is read
            // again. The job calling this occupies the thread, so the main loop cannot do it
            // meanwhile.
            while (g_main_context_iteration(context, FALSE)) {
            }
            if (!e_client_is_readonly(client))
                return true;
            g_usleep(100 * 1000);
        }
        return false;
    }

    ECalClient *eventClient(const QString &calendarId)
    {
        // Null covers two cases that save treats alike: no enabled calendar has this uid, or the
        // calendar has it but did not open.
        for (const GRef<ESource> &source : sources(E_SOURCE_EXTENSION_CALENDAR)) {
            if (text(e_source_get_uid(source.get())) == calendarId)
                return client(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
        }
        return nullptr;
    }

    // ---- reading components

    // The moment a time names: a date is the local day's first moment; a time
    // with a zone (its own or its TZID's) is placed in that zone; a floating
    // time is read in the local zone.
    QDateTime momentOf(ECalClient *client, ICalComponent *component, ICalPropertyKind kind, const ICalTime *time)
    {
        const TaskDayCalendar local = localCalendar();
        if (i_cal_time_is_date(time))
            return local.startOf(dateOf(time)).value_or(QDateTime());
        // A zone attached to the time itself comes first. Only when there is none, and the time is
        // not UTC, is the TZID looked up on the property named by `kind`, so `kind` must be the
        // property the time was read from.
        ICalTimezone *zone = i_cal_time_get_timezone(time);
        GRef<ICalTimezone> looked;
        if (!zone && !i_cal_time_is_utc(time) && component) {
            if (ICalProperty *property = i_cal_component_get_first_property(component, kind)) {
                if (ICalParameter *parameter = i_cal_property_get_first_parameter(property, I_CAL_TZID_PARAMETER)) {
                    ICalTimezone *found = nullptr;
                    if (e_cal_client_get_timezone_sync(client, i_cal_parameter_get_tzid(parameter), &found, nullptr,
                                                       nullptr)
                        && found) {
                        zone = found; // owned by the client
                    }
                    g_object_unref(parameter);
                }
                g_object_unref(property);
            }
        }
        // UTC wins over a zone found above. A time with a zone is returned in UTC: 09:00 in a zone
        // one hour ahead comes out as 08:00 UTC.
        if (i_cal_time_is_utc(time))
            zone = i_cal_timezone_get_utc_timezone();
        if (zone)
            return QDateTime::fromSecsSinceEpoch(i_cal_time_as_timet_with_zone(time, zone), QTimeZone::utc());
        // A floating time has no zone, so 09:00 means 09:00 on the local clock. Where the local
        // calendar gives no such moment, the result is an invalid QDateTime, as for a date above.
        gint hour = 0, minute = 0, second = 0;
        i_cal_time_get_time(time, &hour, &minute, &second);
        return local.at(dateOf(time), QTime(hour, minute, second)).value_or(QDateTime());
    }

    // A store keeps an inclusive end: the last second of an all-day event's
    // last day (the service's DTEND is the day after it).
    static QDateTime inclusiveAllDayEnd(const QDateTime &exclusive)
    {
        // For a one-day event on 3 March 2025 the service's end is 4 March; the first moment of
        // that day less one second is 3 March 23:59:59. applyRecord goes the other way by taking
        // that day and adding one.
        return exclusive.addSecs(-1);
    }

    // Turns a component into a record. instanceStart and instanceEnd are given only while a series
    // is being expanded: they replace the component's own dates, while title, notes and the rest
    // still come from the series. With null for both, the component's own dates count.
    TaskCalendarRecord recordOf(ECalClient *client, ICalComponent *component, const QString &calendarId,
                                const ICalTime *instanceStart, const ICalTime *instanceEnd)
    {
        TaskCalendarRecord record;
        record.uid = text(i_cal_component_get_uid(component));
        record.title = optionalText(i_cal_component_get_summary(component));
        record.location = optionalText(i_cal_component_get_location(component));
        record.notes = optionalText(i_cal_component_get_description(component));
        record.calendarId = calendarId;

        GRef<ICalTime> dtstart(i_cal_component_get_dtstart(component));
        GRef<ICalTime> dtend(i_cal_component_get_dtend(component));
        const ICalTime *start = instanceStart ? instanceStart : dtstart.get();
        const ICalTime *end = instanceEnd ? instanceEnd : dtend.get();
        // Without a start there is no end either and allDay stays false; events() drops such a
        // record from its results. A timed event without an end leaves `end` empty.
        if (start && !i_cal_time_is_null_time(start)) {
            record.allDay = i_cal_time_is_date(start);
            record.start = momentOf(client, component, I_CAL_DTSTART_PROPERTY, start);
            if (end && !i_cal_time_is_null_time(end)) {
                const QDateTime endMoment = momentOf(client, component, I_CAL_DTEND_PROPERTY, end);
                record.end = record.allDay ? inclusiveAllDayEnd(endMoment) : endMoment;
            } else if (record.allDay) {
                record.end = inclusiveAllDayEnd(endOfDay(*record.start, localCalendar()));
            }
        }

        GRef<ICalTime> rid(i_cal_component_get_recurrenceid(component));
        const bool detached = rid && !i_cal_time_is_null_time(rid.get());
        // A changed occurrence keeps its original moment: one moved from Monday 10:00 to Tuesday
        // 10:00 has its start on Tuesday and its recurrenceId on Monday. A series read as a whole
        // gets its own start as recurrenceId. Since save and remove take a repeating record with a
        // recurrenceId as a single occurrence, the field must be empty to mean the whole series.
        record.repeats = detached || repeats(component);
        if (detached)
            record.recurrenceId = momentOf(client, component, I_CAL_RECURRENCEID_PROPERTY, rid.get());
        else if (record.repeats)
            record.recurrenceId = record.start; // an occurrence not yet changed starts when it originally did
        record.occurrenceDate = record.repeats ? record.recurrenceId : record.start;

        if (ICalProperty *modified = i_cal_component_get_first_property(component, I_CAL_LASTMODIFIED_PROPERTY)) {
            GRef<ICalTime> when(i_cal_property_get_lastmodified(modified));
            if (when)
                record.lastModified = momentOf(client, component, I_CAL_LASTMODIFIED_PROPERTY, when.get());
            g_object_unref(modified);
        }
        return record;
    }

    // The stored component for a uid (the series itself for a repeating
    // event), or none.
    GRef<ICalComponent> storedComponent(ECalClient *client, const QString &uid, const char *rid = nullptr)
    {
        ICalComponent *found = nullptr;
        GError *error = nullptr;
        if (!e_cal_client_get_object_sync(client, uid.toUtf8().constData(), rid, &found, nullptr, &error)) {
            if (error)
                g_error_free(error); // not in this calendar: an answer, not a failure
            return {};
        }
        GRef<ICalComponent> component(found);
        // With exceptions stored beside it, the service answers a VCALENDAR.
        if (i_cal_component_isa(found) == I_CAL_VCALENDAR_COMPONENT) {
            // Picks the event without a RECURRENCE-ID, which is the series itself, and clones it
            // so that the result does not depend on the VCALENDAR released on return. If there are
            // only exceptions, the answer is empty.
            for (ICalComponent *inner = i_cal_component_get_first_component(found, I_CAL_VEVENT_COMPONENT); inner;
                 inner = i_cal_component_get_next_component(found, I_CAL_VEVENT_COMPONENT)) {
                GRef<ICalComponent> candidate(inner);
                GRef<ICalTime> innerRid(i_cal_component_get_recurrenceid(inner));
                if (!innerRid || i_cal_time_is_null_time(innerRid.get()))
                    return GRef<ICalComponent>(i_cal_component_clone(inner));
            }
            return {};
        }
        return component;
    }

    // Which calendar holds the uid.
    std::optional<std::pair<QString, ECalClient *>> holderOf(const QString &uid)
    {
        // Asks the calendars one after another and stops at the first that has the uid, so if two
        // calendars hold the same uid the service's order decides. A calendar that does not open
        // is passed over, and an event in it counts as not there.
        for (const GRef<ESource> &source : sources(E_SOURCE_EXTENSION_CALENDAR)) {
            ECalClient *eventsClient = client(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
            if (eventsClient && storedComponent(eventsClient, uid))
                return std::make_pair(text(e_source_get_uid(source.get())), eventsClient);
        }
        return std::nullopt;
    }

    // Every occurrence of one calendar in [from, to): series are expanded
    // here, and an occurrence changed on its own (a component with the
    // series' uid and a RECURRENCE-ID) takes the place of the one it
    // replaces, matched by the moment it originally started.
    QList<TaskCalendarRecord> occurrences(ECalClient *client, const QString &calendarId, const QDateTime &from,
                                          const QDateTime &to)
    {
        const QString format = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");
        const QByteArray query = QStringLiteral("(occur-in-time-range? (make-time \"%1\") (make-time \"%2\"))")
                                     .arg(from.toUTC().toString(format), to.toUTC().toString(format))
                                     .toUtf8();
        GSList *components = nullptr;
        GError *error = nullptr;
        if (!e_cal_client_get_object_list_sync(client, query.constData(), &components, nullptr, &error)) {
            qCWarning(edsLog) << "a calendar did not answer a read:" << (error ? error->message : "no reason")
                              << "- its events are left out";
            if (error)
                g_error_free(error);
            return {};
        }
        QList<TaskCalendarRecord> found;
        QSet<QString> used; // "uid|original start" of changed occurrences already placed
        QList<ICalComponent *> loose;
        for (GSList *it = components; it; it = it->next) {
            auto *component = static_cast<ICalComponent *>(it->data);
            GRef<ICalTime> rid(i_cal_component_get_recurrenceid(component));
            if (rid && !i_cal_time_is_null_time(rid.get())) {
                // Set aside until the series have been expanded, because only then is it known
                // which changed occurrences have been placed. These are borrowed pointers into the
                // result list, so that list may be freed only after the second loop.
                loose << component;
                continue;
            }
            if (!repeats(component)) {
                found << recordOf(client, component, calendarId, nullptr, nullptr);
                continue;
            }
            expandSeries(client, component, calendarId, from, to, found, used);
        }
        // Changed occurrences moved into the range from outside it.
        for (ICalComponent *component : loose) {
            TaskCalendarRecord record = recordOf(client, component, calendarId, nullptr, nullptr);
            // The same key as expandSeries builds, made from the original start and not the
            // current one. An occurrence already placed by the expansion is skipped; one moved in
            // from outside the range is not in `used` and is added here.
            const QString key = record.uid + QLatin1Char('|') + QString::number(record.recurrenceId->toSecsSinceEpoch());
            if (!used.contains(key))
                found << record;
        }
        e_util_free_nullable_object_slist(components);
        return found;
    }

    void expandSeries(ECalClient *client, ICalComponent *series, const QString &calendarId, const QDateTime &from,
                      const QDateTime &to, QList<TaskCalendarRecord> &found, QSet<QString> &used)
    {
        const QString uid = text(i_cal_component_get_uid(series));
        // The series' changed occurrences, by the moment each originally started.
        QHash<qint64, TaskCalendarRecord> changed;
        // Asks for the uid's components without regard to the range, so an occurrence moved out of
        // the range is found too. It then replaces its original, and events() drops it because of
        // its new time. Without this lookup it would still be listed at its old time.
        GSList *all = nullptr;
        if (e_cal_client_get_objects_for_uid_sync(client, uid.toUtf8().constData(), &all, nullptr, nullptr)) {
            for (GSList *it = all; it; it = it->next) {
                ICalComponent *component = e_cal_component_get_icalcomponent(E_CAL_COMPONENT(it->data));
                GRef<ICalTime> rid(i_cal_component_get_recurrenceid(component));
                if (!rid || i_cal_time_is_null_time(rid.get()))
                    continue;
                TaskCalendarRecord record = recordOf(client, component, calendarId, nullptr, nullptr);
                changed.insert(record.recurrenceId->toSecsSinceEpoch(), record);
            }
            e_util_free_nullable_object_slist(all);
        }
        // The callback is a plain C function pointer, so its lambda can capture nothing, and this
        // struct carries what it needs. The references to local variables hold because the
        // expansion finishes before this method goes on.
        struct Expansion
        {
            Impl *impl;
            ECalClient *client;
            const QString &calendarId;
            const QHash<qint64, TaskCalendarRecord> &changed;
            QList<TaskCalendarRecord> &found;
            QSet<QString> &used;
        } expansion{this, client, calendarId, changed, found, used};
        GRef<ICalTime> start = utcTime(from);
        GRef<ICalTime> end = utcTime(to);
        GError *error = nullptr;
        e_cal_recur_generate_instances_sync(
            series, start.get(), end.get(),
            [](ICalComponent *component, ICalTime *instanceStart, ICalTime *instanceEnd, gpointer data, GCancellable *,
               GError **) -> gboolean {
                auto *x = static_cast<Expansion *>(data);
                TaskCalendarRecord record = x->impl->recordOf(x->client, component, x->calendarId, instanceStart, instanceEnd);
                record.recurrenceId = record.start;
                record.occurrenceDate = record.start;
                // Take a series on Mondays at 09:00 with one Monday moved to 11:00. The generated
                // record says 09:00, the lookup finds the changed one under that moment, and the
                // 11:00 record goes into the list instead. The key in `used` then keeps
                // occurrences() from adding it a second time.
                const qint64 original = record.start ? record.start->toSecsSinceEpoch() : 0;
                if (const auto it = x->changed.constFind(original); it != x->changed.constEnd()) {
                    x->used.insert(record.uid + QLatin1Char('|') + QString::number(original));
                    x->found << *it;
                } else {
                    x->found << record;
                }
                return TRUE;
            },
            &expansion, &e_cal_client_tzlookup_cb, client, i_cal_timezone_get_utc_timezone(), nullptr, &error);
        if (error) {
            qCWarning(edsLog) << "a repeating event did not expand:" << error->message << "- its occurrences are left out";
            g_error_free(error);
        }
    }

    // ---- writing components

    static void setText(ICalComponent *component, ICalPropertyKind kind, const std::optional<QString> &value,
                        void (*setter)(ICalComponent *, const gchar *))
    {
        // Removing first is what clears a field, since a missing value sets nothing afterwards.
        removeAll(component, kind);
        if (value && !value->isEmpty())
            setter(component, value->toUtf8().constData());
    }

    static void applyRecord(ICalComponent *component, const TaskCalendarRecord &record)
    {
        setText(component, I_CAL_SUMMARY_PROPERTY, record.title, &i_cal_component_set_summary);
        setText(component, I_CAL_LOCATION_PROPERTY, record.location, &i_cal_component_set_location);
        setText(component, I_CAL_DESCRIPTION_PROPERTY, record.notes, &i_cal_component_set_description);
        // Times are written only as a pair; with either one missing, those in the component stay
        // as they are. DURATION goes as well, because an iCalendar event may not have both DTEND
        // and DURATION.
        if (record.start && record.end) {
            removeAll(component, I_CAL_DTSTART_PROPERTY);
            removeAll(component, I_CAL_DTEND_PROPERTY);
            removeAll(component, I_CAL_DURATION_PROPERTY);
            if (record.allDay) {
                const TaskDayCalendar local = localCalendar();
                i_cal_component_set_dtstart(component, dateTime(local.dayOf(*record.start)).get());
                // The record's end lies inside the last day, so the day after it is written: an
                // end of 3 March 23:59:59 becomes a DTEND of 4 March.
                i_cal_component_set_dtend(component, dateTime(local.dayOf(*record.end).addDays(1)).get());
            } else {
                i_cal_component_set_dtstart(component, utcTime(*record.start).get());
                i_cal_component_set_dtend(component, utcTime(*record.end).get());
            }
        }
        // Stamped on every write, so the component sent to the service has a new time of change
        // even if its other fields stay the same. The component takes over the new property, so it
        // is not released here.
        removeAll(component, I_CAL_LASTMODIFIED_PROPERTY);
        i_cal_component_take_property(component, i_cal_property_new_lastmodified(nowUtc().get()));
    }

    TaskCalendarRecord readBack(ECalClient *client, const QString &uid, const QString &calendarId,
                                const std::optional<QString> &rid)
    {
        const QByteArray ridBytes = rid ? rid->toUtf8() : QByteArray();
        // The answer is built from what the store holds and not from the record that was sent, so
        // it includes changes the service made itself. A write that went through can still end in
        // the exception below if this read fails.
        GRef<ICalComponent> saved = storedComponent(client, uid, rid ? ridBytes.constData() : nullptr);
        if (!saved)
            throw TaskCalendarStoreError("the saved event could not be read back");
        return recordOf(client, saved.get(), calendarId, nullptr, nullptr);
    }

    TaskCalendarRecord createIn(ECalClient *client, const QString &calendarId, const TaskCalendarRecord &record,
                                const QString &uid)
    {
        GRef<ICalComponent> component(i_cal_component_new(I_CAL_VEVENT_COMPONENT));
        i_cal_component_set_uid(component.get(), uid.toUtf8().constData());
        i_cal_component_set_dtstamp(component.get(), nowUtc().get());
        applyRecord(component.get(), record);
        GError *error = nullptr;
        gchar *newUid = nullptr;
        e_cal_client_create_object_sync(client, component.get(), E_CAL_OPERATION_FLAG_NONE, &newUid, nullptr, &error);
        throwIf(error, "the calendar did not save the event");
        // The service may give the event a uid of its own; that one then counts, and the requested
        // one only if none was returned.
        const QString savedUid = newUid ? text(newUid) : uid;
        g_free(newUid);
        return readBack(client, savedUid, calendarId, std::nullopt);
    }
};

// ---------------------------------------------------------------------------

TaskCalendarEds::TaskCalendarEds() : m_impl(std::make_shared<Impl>())
{
    m_impl->context = g_main_context_new();
    m_impl->loop = g_main_loop_new(m_impl->context, FALSE);
    // The thread holds its own share of Impl, so Impl outlives a destructor that detaches instead
    // of joining.
    std::shared_ptr<Impl> impl = m_impl;
    m_impl->thread = std::thread([impl] {
        // GLib objects made on this thread deliver their signals to the thread-default context, so
        // it must be set before the first job runs and stay set until the clients and the registry
        // have been released.
        g_main_context_push_thread_default(impl->context);
        g_main_loop_run(impl->loop);
        // The service's objects belong to this thread and its context.
        impl->clients.clear();
        impl->madeAt.clear();
        impl->registry = GRef<ESourceRegistry>();
        g_main_context_pop_thread_default(impl->context);
    });
    m_impl->threadId = m_impl->thread.get_id();
}

TaskCalendarEds::~TaskCalendarEds()
{
    // Quitting goes through the queue like other jobs. Those posted before it run first, and it
    // cannot take effect before g_main_loop_run has begun, when a direct quit would be lost.
    GMainLoop *loop = m_impl->loop;
    post([loop] { g_main_loop_quit(loop); });
    if (std::this_thread::get_id() == m_impl->threadId)
        m_impl->thread.detach(); // the last job let go of the store on its own thread: it ends by itself
    else
        m_impl->thread.join();
}

void TaskCalendarEds::post(std::function<void()> job)
{
    // Always queued, never run in the caller's stack, even before the loop
    // has started (a plain invoke would run it here if the context were free).
    GSource *source = g_idle_source_new();
    // GLib takes plain functions and one pointer, so the job travels on the heap. The last
    // function frees it when the source is destroyed, which also covers a job that did not get to
    // run. G_SOURCE_REMOVE is what limits the job to one run.
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()> *>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
    g_source_attach(source, m_impl->context);
    g_source_unref(source);
}

QList<TaskCalendarInfo> TaskCalendarEds::calendars()
{
    QList<TaskCalendarInfo> found;
    for (const GRef<ESource> &source : m_impl->sources(E_SOURCE_EXTENSION_CALENDAR)) {
        ECalClient *client = m_impl->client(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
        if (!client)
            continue;
        found << TaskCalendarInfo{text(e_source_get_uid(source.get())), text(e_source_get_display_name(source.get())),
                                  m_impl->writable(client)};
    }
    return found;
}

std::optional<QString> TaskCalendarEds::defaultCalendarId()
{
    GRef<ESource> source(e_source_registry_ref_default_calendar(m_impl->ensureRegistry()));
    if (!source)
        return std::nullopt;
    return text(e_source_get_uid(source.get()));
}

QList<TaskCalendarRecord> TaskCalendarEds::events(const QDateTime &from, const QDateTime &to,
                                                  const std::optional<QString> &calendarId)
{
    QList<TaskCalendarRecord> records;
    for (const GRef<ESource> &source : m_impl->sources(E_SOURCE_EXTENSION_CALENDAR)) {
        const QString id = text(e_source_get_uid(source.get()));
        if (calendarId && id != *calendarId)
            continue;
        if (ECalClient *client = m_impl->client(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS))
            records << m_impl->occurrences(client, id, from, to);
    }
    // Keep what overlaps the range (a moment-long event at its start counts).
    records.removeIf([&](const TaskCalendarRecord &r) {
        // Needed although the store was asked by range: a changed occurrence placed for its
        // original start may now lie outside. The range is half open, so an event starting at `to`
        // is dropped, and so is one of some length that ends exactly at `from`.
        if (!r.start)
            return true;
        const QDateTime end = r.end.value_or(*r.start);
        return !(*r.start < to && (end > from || end == *r.start));
    });
    return records;
}

std::optional<TaskCalendarRecord> TaskCalendarEds::event(const QString &uid)
{
    const auto holder = m_impl->holderOf(uid);
    if (!holder)
        return std::nullopt;
    GRef<ICalComponent> component = m_impl->storedComponent(holder->second, uid);
    return m_impl->recordOf(holder->second, component.get(), holder->first, nullptr, nullptr);
}

TaskCalendarRecord TaskCalendarEds::save(const TaskCalendarRecord &record)
{
    // Every save needs a calendarId that names a writable calendar, also for an event that is
    // already stored; without one it is refused before anything is touched.
    ECalClient *target = record.calendarId ? m_impl->eventClient(*record.calendarId) : nullptr;
    if (!target || !m_impl->writable(target))
        throw TaskCalendarStoreError("the calendar cannot be written");
    const QString targetId = *record.calendarId;
    if (record.uid.isEmpty()) {
        gchar *uid = e_util_generate_uid();
        const QString fresh = text(uid);
        g_free(uid);
        return m_impl->createIn(target, targetId, record, fresh);
    }
    const auto holder = m_impl->holderOf(record.uid);
    if (!holder)
        throw TaskCalendarStoreError("the event is no longer there");
    GError *error = nullptr;
    // An occurrence stays in the calendar that holds its series: both the write and the answer use
    // the holder, and a different calendarId moves nothing here.
    if (record.repeats && record.recurrenceId) {
        // One occurrence: saved as an exception of its series, never the series.
        GRef<ICalTime> rid = recurrenceIdFor(record);
        const QString ridText = ridString(rid.get());
        // The service answers an occurrence (changed before or not) with its
        // own component; the series' rules come off it, so it stands alone.
        GRef<ICalComponent> component = m_impl->storedComponent(holder->second, record.uid, ridText.toUtf8().constData());
        if (!component)
            component = m_impl->storedComponent(holder->second, record.uid);
        if (!component)
            throw TaskCalendarStoreError("the event is no longer there");
        // RECURRENCE-ID goes too, so that the one set below is the only one. With a rule left in,
        // the exception would itself read as a series.
        for (ICalPropertyKind kind : {I_CAL_RRULE_PROPERTY, I_CAL_RDATE_PROPERTY, I_CAL_EXDATE_PROPERTY,
                                      I_CAL_EXRULE_PROPERTY, I_CAL_RECURRENCEID_PROPERTY})
            removeAll(component.get(), kind);
        i_cal_component_set_recurrenceid(component.get(), rid.get());
        Impl::applyRecord(component.get(), record);
        e_cal_client_modify_object_sync(holder->second, component.get(), E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE,
                                        nullptr, &error);
        throwIf(error, "the calendar did not save the occurrence");
        return m_impl->readBack(holder->second, record.uid, holder->first, ridText);
    }
    if (holder->first != targetId) {
        // Moving a whole event: into the new calendar first, so a failure
        // loses nothing, then out of the old one.
        const TaskCalendarRecord moved = m_impl->createIn(target, targetId, record, record.uid);
        e_cal_client_remove_object_sync(holder->second, record.uid.toUtf8().constData(), nullptr, E_CAL_OBJ_MOD_ALL,
                                        E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
        throwIf(error, "the event was copied to the new calendar but not removed from the old one");
        return moved;
    }
    // Starts from the stored component, so that properties a record has no field for, such as
    // alarms or attendees, are kept.
    GRef<ICalComponent> component = m_impl->storedComponent(holder->second, record.uid);
    if (!component)
        throw TaskCalendarStoreError("the event is no longer there");
    Impl::applyRecord(component.get(), record);
    e_cal_client_modify_object_sync(holder->second, component.get(), E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE,
                                    nullptr, &error);
    throwIf(error, "the calendar did not save the event");
    return m_impl->readBack(holder->second, record.uid, holder->first, std::nullopt);
}

void TaskCalendarEds::remove(const TaskCalendarRecord &record)
{
    // Goes by the uid alone: the record's calendarId is not used, and the calendar that holds the
    // event is the one checked for writing.
    const auto holder = m_impl->holderOf(record.uid);
    if (!holder)
        throw TaskCalendarStoreError("the event is no longer there");
    if (!m_impl->writable(holder->second))
        throw TaskCalendarStoreError("the calendar cannot be written");
    GError *error = nullptr;
    // An occurrence is named by its rid, for example 20250303T090000Z, and only that one is
    // removed. The other branch passes no rid and MOD_ALL, which removes the event or the whole
    // series.
    if (record.repeats && record.recurrenceId) {
        const QString rid = ridString(recurrenceIdFor(record).get());
        e_cal_client_remove_object_sync(holder->second, record.uid.toUtf8().constData(), rid.toUtf8().constData(),
                                        E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    } else {
        e_cal_client_remove_object_sync(holder->second, record.uid.toUtf8().constData(), nullptr, E_CAL_OBJ_MOD_ALL,
                                        E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    }
    throwIf(error, "the calendar did not remove the event");
}

QList<TaskReminderRecord> TaskCalendarEds::openReminders()
{
    QList<TaskReminderRecord> reminders;
    for (const GRef<ESource> &source : m_impl->sources(E_SOURCE_EXTENSION_TASK_LIST)) {
        ECalClient *client = m_impl->client(source.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS);
        if (!client)
            continue;
        GSList *components = nullptr;
        GError *error = nullptr;
        // "#t" is the query that matches every object; completed tasks are left out below.
        if (!e_cal_client_get_object_list_sync(client, "#t", &components, nullptr, &error)) {
            qCWarning(edsLog) << "a task list did not read:" << (error ? error->message : "no reason")
                              << "- its tasks are left out";
            if (error)
                g_error_free(error);
            continue;
        }
        for (GSList *it = components; it; it = it->next) {
            auto *component = static_cast<ICalComponent *>(it->data);
            // Either sign is enough, since a task may have a completion date without the matching
            // status, or the reverse.
            const bool completed = i_cal_component_get_status(component) == I_CAL_STATUS_COMPLETED
                || i_cal_component_count_properties(component, I_CAL_COMPLETED_PROPERTY) > 0;
            if (completed)
                continue;
            TaskReminderRecord reminder;
            reminder.title = optionalText(i_cal_component_get_summary(component));
            reminder.notes = optionalText(i_cal_component_get_description(component));
            GRef<ICalTime> due(i_cal_component_get_due(component));
            if (due && !i_cal_time_is_null_time(due.get())) {
                if (i_cal_time_is_date(due.get())) {
                    reminder.dueDay = dateOf(due.get());
                } else {
                    // The due time is brought to the local zone before it is split, so 23:30 UTC
                    // becomes 00:30 on the next day in a zone one hour ahead. Seconds are cut off,
                    // not rounded: 09:15:40 becomes 09:15.
                    const QDateTime local = m_impl->momentOf(client, component, I_CAL_DUE_PROPERTY, due.get())
                                                .toTimeZone(localCalendar().zone);
                    reminder.dueDay = local.date();
                    reminder.dueTime = QTime(local.time().hour(), local.time().minute());
                }
            }
            reminders << reminder;
        }
        e_util_free_nullable_object_slist(components);
    }
    return reminders;
}

void TaskCalendarEds::createReminder(const TaskReminderRecord &reminder)
{
    GRef<ESource> source(e_source_registry_ref_default_task_list(m_impl->ensureRegistry()));
    ECalClient *client = source ? m_impl->client(source.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS) : nullptr;
    if (!client)
        throw TaskCalendarStoreError("there is no task list to add the reminder to");
    GRef<ICalComponent> component(i_cal_component_new(I_CAL_VTODO_COMPONENT));
    gchar *uid = e_util_generate_uid();
    i_cal_component_set_uid(component.get(), uid);
    g_free(uid);
    i_cal_component_set_dtstamp(component.get(), nowUtc().get());
    if (reminder.title)
        i_cal_component_set_summary(component.get(), reminder.title->toUtf8().constData());
    if (reminder.notes)
        i_cal_component_set_description(component.get(), reminder.notes->toUtf8().constData());
    // A dueTime without a dueDay is ignored, and the task then has no due date.
    if (reminder.dueDay) {
        // Wall-clock components without a zone: due at that time wherever the
        // person is.
        ICalTime *due = i_cal_time_new_null_time();
        i_cal_time_set_date(due, reminder.dueDay->year(), reminder.dueDay->month(), reminder.dueDay->day());
        // With a time, 3 March 2025 at 09:15 is written as 20250303T091500, without a trailing Z,
        // and momentOf reads that form as local time. With only a day it becomes 20250303, which
        // openReminders returns without a dueTime.
        if (reminder.dueTime)
            i_cal_time_set_time(due, reminder.dueTime->hour(), reminder.dueTime->minute(), 0);
        else
            i_cal_time_set_is_date(due, TRUE);
        i_cal_component_set_due(component.get(), due);
        g_object_unref(due);
    }
    i_cal_component_take_property(component.get(), i_cal_property_new_lastmodified(nowUtc().get()));
    GError *error = nullptr;
    gchar *newUid = nullptr;
    e_cal_client_create_object_sync(client, component.get(), E_CAL_OPERATION_FLAG_NONE, &newUid, nullptr, &error);
    g_free(newUid);
    throwIf(error, "the task list did not save the reminder");
}
