// Reading a year of a busy calendar: calendar_events over 366 days with 5,000
// events, from the argument reading to the result text (every event turned
// into an item with its version hash, then into a result line).
//
// Two stores: the in-memory one (the cost of our own code), and the
// desktop's calendar service, Evolution Data Server, when it is installed.
// For the service the program runs itself again inside a private D-Bus
// session with a home folder of its own in a temporary folder (nothing of
// the person's calendars is read), fills the default calendar once, and
// measures there; a 1 ms timer on the interface thread reports the longest
// stall while the service works ("max_stall_ms", "p999_gap_ms").
#include "bench/BenchIterations.h"
#include <libecal/libecal.h> // before Qt: GLib names struct members "signals"

#include "oru/Errands/Tools/Calendar/TaskCalendar.h"
#include "oru/Errands/Tools/Calendar/TaskCalendarEds.h"
#include "oru/Errands/Tools/Calendar/TaskCalendarMemory.h"
#include "oru/Errands/Tools/Calendar/TaskCalendarTools.h"
#include "oru/Platform/UserDefaults.h"
#include "bench/BenchFinish.h"
#include "bench/StallMeter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr int kEvents = 5000;
const char *const kInsideSession = "ORU_CALENDAR_BENCH_SESSION";

QDateTime eventStart(int index)
{
    // Spread over 2024 (a leap year): about 14 a day, between 08:00 and 20:00.
    const QDate day = QDate(2024, 1, 1).addDays(index % 366);
    return QDateTime(day, QTime(8 + (index / 366) % 12, (index * 7) % 60), QTimeZone::systemTimeZone()).toUTC();
}

// The year's events in the store's default calendar "home"; `described`
// gives each a room and an agenda as well.
void fillYear(TaskCalendarMemory &memory, bool described)
{
    memory.addCalendar({QStringLiteral("home"), QStringLiteral("Home"), true});
    memory.setDefaultCalendar(QStringLiteral("home"));
    for (int i = 0; i < kEvents; ++i) {
        TaskCalendarRecord record;
        record.title = QStringLiteral("Meeting %1").arg(i);
        record.start = eventStart(i);
        record.end = record.start->addSecs(3600);
        if (described) {
            record.location = QStringLiteral("Room %1").arg(i % 40);
            record.notes = QStringLiteral("Agenda: budget, hiring, the offsite.\nBring the numbers.");
        }
        record.calendarId = QStringLiteral("home");
        memory.addEvent(record);
    }
}

struct Reader
{
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    TaskTool tool;

    explicit Reader(std::shared_ptr<TaskCalendarBackend> backend)
    {
        defaults->set(TaskCalendarConsent::key(TaskCalendarEntity::events), QStringLiteral("fullAccess"));
        auto store = std::make_shared<TaskCalendar>(std::move(backend), TaskCalendarConsent{defaults.get(), nullptr});
        tool = TaskCalendarTools::family(TaskErrandToolSources{}, store).value(QStringLiteral("calendar_events"));
    }

    TaskToolOutcome readYear() const
    {
        return finish(tool.run(TaskArguments::parse(QStringLiteral(R"({"from":"2024-01-01","to":"2024-12-31"})"))));
    }
};

void BM_CalendarReadYearInMemory(benchmark::State &state)
{
    auto memory = std::make_shared<TaskCalendarMemory>(QTimeZone::systemTimeZone());
    fillYear(*memory, true);
    const Reader reader(memory);
    for (auto _ : state) {
        const TaskToolOutcome outcome = reader.readYear();
        benchmark::DoNotOptimize(outcome.content);
        if (outcome.sent != QStringLiteral("Sent: %1 calendar events").arg(kEvents)) {
            state.SkipWithError("the read did not find every event");
            break;
        }
    }
    state.counters["events"] = kEvents;
}
BENCHMARK(BM_CalendarReadYearInMemory)->Unit(benchmark::kMillisecond);

// The in-memory store used from a thread of its own, as the service is: what
// the interface thread still does itself (its share of the stall).
class MemoryOnItsThread : public TaskCalendarMemory
{
public:
    using TaskCalendarMemory::TaskCalendarMemory;
    void post(std::function<void()> job) override { std::thread(std::move(job)).detach(); }
};

void BM_CalendarReadYearInMemoryOffThread(benchmark::State &state)
{
    auto memory = std::make_shared<MemoryOnItsThread>(QTimeZone::systemTimeZone());
    fillYear(*memory, false);
    const Reader reader(memory);
    StallMeter meter;
    for (auto _ : state) {
        meter.start();
        const TaskToolOutcome outcome = reader.readYear();
        meter.stop();
        benchmark::DoNotOptimize(outcome.content);
    }
    meter.report(state);
}
BENCHMARK(BM_CalendarReadYearInMemoryOffThread)->Unit(benchmark::kMillisecond);

// Fills the service's default calendar with the year's events in one batch.
bool fillServiceCalendar(QString &why)
{
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        why = QString::fromUtf8(error ? error->message : "no registry");
        return false;
    }
    ESource *source = e_source_registry_ref_default_calendar(registry);
    EClient *client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 30, nullptr, &error);
    g_object_unref(source);
    g_object_unref(registry);
    if (!client) {
        why = QString::fromUtf8(error ? error->message : "no calendar");
        return false;
    }
    GSList *components = nullptr;
    for (int i = 0; i < kEvents; ++i) {
        ICalComponent *component = i_cal_component_new(I_CAL_VEVENT_COMPONENT);
        i_cal_component_set_uid(component, QStringLiteral("bench-%1").arg(i).toUtf8().constData());
        i_cal_component_set_summary(component, QStringLiteral("Meeting %1").arg(i).toUtf8().constData());
        i_cal_component_set_location(component, QStringLiteral("Room %1").arg(i % 40).toUtf8().constData());
        i_cal_component_set_description(component, "Agenda: budget, hiring, the offsite.\nBring the numbers.");
        const QDateTime start = eventStart(i);
        ICalTime *from = i_cal_time_new_from_timet_with_zone(start.toSecsSinceEpoch(), FALSE, i_cal_timezone_get_utc_timezone());
        ICalTime *to = i_cal_time_new_from_timet_with_zone(start.toSecsSinceEpoch() + 3600, FALSE, i_cal_timezone_get_utc_timezone());
        i_cal_component_set_dtstart(component, from);
        i_cal_component_set_dtend(component, to);
        g_object_unref(from);
        g_object_unref(to);
        components = g_slist_prepend(components, component);
    }
    const bool made = e_cal_client_create_objects_sync(E_CAL_CLIENT(client), components, E_CAL_OPERATION_FLAG_NONE,
                                                       nullptr, nullptr, &error);
    g_slist_free_full(components, g_object_unref);
    g_object_unref(client);
    if (!made)
        why = QString::fromUtf8(error ? error->message : "not saved");
    return made;
}

void BM_CalendarReadYearFromService(benchmark::State &state)
{
    if (!qEnvironmentVariableIsSet(kInsideSession)) {
        state.SkipWithError("runs inside the private session this program starts");
        return;
    }
    static bool filled = false;
    static QString why;
    if (!filled && !(filled = fillServiceCalendar(why))) {
        state.SkipWithError(qPrintable(QStringLiteral("the calendar service could not be filled: ") + why));
        return;
    }
    const Reader reader(std::make_shared<TaskCalendarEds>());
    reader.readYear(); // connects to the service once, outside the measure
    StallMeter meter;
    for (auto _ : state) {
        meter.start();
        const TaskToolOutcome outcome = reader.readYear();
        meter.stop();
        benchmark::DoNotOptimize(outcome.content);
        if (outcome.sent != QStringLiteral("Sent: %1 calendar events").arg(kEvents)) {
            state.SkipWithError(qPrintable(QStringLiteral("the read found: ") + outcome.sent.value_or(QString())));
            break;
        }
    }
    meter.report(state);
    state.counters["events"] = kEvents;
}
BENCHMARK(BM_CalendarReadYearFromService)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(5));

// Runs the service benchmark again inside a private session, when the
// service is installed; its report is passed through.
void runInsidePrivateSession(const QStringList &given)
{
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString registry = QStringLiteral("/usr/libexec/evolution-source-registry");
    const QString factory = QStringLiteral("/usr/libexec/evolution-calendar-factory");
    if (session.isEmpty() || !QFileInfo(registry).isExecutable() || !QFileInfo(factory).isExecutable()) {
        std::printf("The calendar service (Evolution Data Server) is not installed: its benchmark is left out.\n");
        return;
    }
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *folder : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        environment.insert(QString::fromLatin1(folder), path);
    }
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    environment.insert(QString::fromLatin1(kInsideSession), QStringLiteral("1"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QStringList arguments{QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral(
                              R"(wait_for() { if command -v gdbus >/dev/null; then gdbus wait --session --timeout 60 "$1"; fi; }; )"
                              R"("$1" & wait_for org.gnome.evolution.dataserver.Sources5; )"
                              R"("$2" & wait_for org.gnome.evolution.dataserver.Calendar8; shift 2; exec "$@")"),
                          QStringLiteral("sh"), registry, factory,
                          QCoreApplication::applicationFilePath(),
                          QStringLiteral("--benchmark_filter=BM_CalendarReadYearFromService")};
    for (const QString &argument : given) {
        if (!argument.startsWith(QStringLiteral("--benchmark_filter")))
            arguments << argument;
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(session, arguments);
    child.waitForFinished(600000);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The benchmark flags as given, for the run inside the session.
    const QStringList given = app.arguments().mid(1);
    const bool inside = qEnvironmentVariableIsSet(kInsideSession);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!inside)
        runInsidePrivateSession(given);
    return 0;
}
