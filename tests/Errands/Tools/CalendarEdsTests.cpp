// The calendar store against a real Evolution Data Server. The outer test
// starts a private D-Bus session with the service's source registry and
// calendar factory, over a home folder of its own in a temporary folder, and
// runs the inner tests (CalendarEdsLive.*) of this same program inside it, so
// nothing of the person's own calendars is ever touched. Without the service
// installed the test says why and skips, except in CI, where it fails.
#include <libecal/libecal.h> // before Qt: GLib names struct members "signals"

#include "oru/Errands/Tools/Calendar/TaskCalendarEds.h"
#include "oru/Errands/Tools/Calendar/TaskCalendarTools.h"

#include "CalendarFixture.h"
#include "support/LiveRequirement.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace CalendarEdsTests {

using namespace CalendarTest;
using OruTest::run;

namespace {

const char *const kInsideSession = "ORU_CALENDAR_EDS_SESSION";
const QString kRegistry = QStringLiteral("/usr/libexec/evolution-source-registry");
const QString kFactory = QStringLiteral("/usr/libexec/evolution-calendar-factory");
// The birthdays calendar reads the address books; started beside the others
// it answers at once instead of after a D-Bus activation time-out.
const QString kAddressBooks = QStringLiteral("/usr/libexec/evolution-addressbook-factory");

TEST(CalendarEdsTest, TheStoreWorksAgainstTheDesktopCalendarServiceInAPrivateSession)
{
    if (qEnvironmentVariableIsSet(kInsideSession))
        GTEST_SKIP() << "already inside the private session";
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    ORU_LIVE_REQUIRE(!session.isEmpty() && QFileInfo(kRegistry).isExecutable() && QFileInfo(kFactory).isExecutable(),
                     "Evolution Data Server (evolution-source-registry, evolution-calendar-factory) or "
                     "dbus-run-session is not installed here, so the live calendar store is not tested");

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The run inside the session picks its own tests; a shard of ours
    // would leave it nothing to run.
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    for (const char *folder : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(folder));
        ASSERT_TRUE(QDir().mkpath(path));
        environment.insert(QString::fromLatin1(folder), path);
    }
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    environment.insert(QString::fromLatin1(kInsideSession), QStringLiteral("1"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // The service's client library keeps a few bytes of its own for the life
    // of the process (the D-Bus object manager of its registry thread); only
    // what that library's own thread allocates is excused from the leak check.
    const QString suppressions = home.filePath(QStringLiteral("lsan.supp"));
    QFile supp(suppressions);
    ASSERT_TRUE(supp.open(QIODevice::WriteOnly));
    supp.write("leak:e_dbus_object_manager_client_new_for_bus_sync\nleak:libedataserver-1.2.so\n");
    supp.close();
    // Matching a suppression needs whole stacks through the libraries.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("fast_unwind_on_malloc=0"));
    const QString lsan = environment.value(QStringLiteral("LSAN_OPTIONS"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       (lsan.isEmpty() ? QString() : lsan + QLatin1Char(':')) + QStringLiteral("suppressions=") + suppressions);

    // The script is fixed text; the programs reach it as arguments, never
    // spliced into it.
    // One service at a time, each waited for on the bus, so the factory
    // never starts a second source registry of its own while ours is still
    // coming up.
    const QString script = QStringLiteral(
        R"(wait_for() { if command -v gdbus >/dev/null; then gdbus wait --session --timeout 60 "$1"; fi; }; )"
        R"("$1" & wait_for org.gnome.evolution.dataserver.Sources5; )"
        R"("$2" & wait_for org.gnome.evolution.dataserver.Calendar8; )"
        R"(if [ -x "$3" ]; then "$3" & wait_for org.gnome.evolution.dataserver.AddressBook10; fi; )"
        R"(exec "$4" --gtest_filter='CalendarEdsLive.*')");
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(session, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                          kRegistry, kFactory, kAddressBooks, QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForStarted(10000)) << child.errorString().toStdString();
    constexpr int kBoundMs = 240000;
    const bool finished = child.waitForFinished(kBoundMs);
    const QByteArray output = child.readAll();
    if (!finished)
        child.kill();
    ASSERT_TRUE(finished) << "the private session did not end:\n" << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.toStdString();
    EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
}

// ---- inside the private session

// A client of the default calendar of our own, standing in for another
// program that edits the same calendar.
class OtherProgram
{
public:
    OtherProgram()
    {
        GError *error = nullptr;
        m_registry = e_source_registry_new_sync(nullptr, &error);
        if (!m_registry)
            throw std::runtime_error(error ? error->message : "no registry");
        ESource *source = e_source_registry_ref_default_calendar(m_registry);
        m_client = E_CAL_CLIENT(e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 30, nullptr, &error));
        g_object_unref(source);
        if (!m_client)
            throw std::runtime_error(error ? error->message : "no client");
    }
    ~OtherProgram()
    {
        g_object_unref(m_client);
        g_object_unref(m_registry);
    }

    QString addWeekly(const char *title, const QDateTime &start, int count)
    {
        const QString ical = QStringLiteral("BEGIN:VEVENT\r\nUID:%1\r\nSUMMARY:%2\r\nDTSTART:%3\r\nDTEND:%4\r\n"
                                            "RRULE:FREQ=WEEKLY;COUNT=%5\r\nEND:VEVENT\r\n")
                                 .arg(QStringLiteral("series-%1").arg(++m_made), QString::fromUtf8(title),
                                      start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")),
                                      start.toUTC().addSecs(3600).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")))
                                 .arg(count);
        ICalComponent *component = i_cal_component_new_from_string(ical.toUtf8().constData());
        gchar *uid = nullptr;
        GError *error = nullptr;
        const bool made = e_cal_client_create_object_sync(m_client, component, E_CAL_OPERATION_FLAG_NONE, &uid,
                                                          nullptr, &error);
        g_object_unref(component);
        EXPECT_TRUE(made) << (error ? error->message : "");
        const QString result = QString::fromUtf8(uid ? uid : "");
        g_free(uid);
        return result;
    }

    void setNotes(const QString &uid, const char *notes)
    {
        ICalComponent *component = nullptr;
        GError *error = nullptr;
        ASSERT_TRUE(e_cal_client_get_object_sync(m_client, uid.toUtf8().constData(), nullptr, &component, nullptr, &error));
        i_cal_component_set_description(component, notes);
        EXPECT_TRUE(e_cal_client_modify_object_sync(m_client, component, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                                    nullptr, &error))
            << (error ? error->message : "");
        g_object_unref(component);
    }

private:
    ESourceRegistry *m_registry = nullptr;
    ECalClient *m_client = nullptr;
    int m_made = 0;
};

class CalendarEdsLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kInsideSession))
            GTEST_SKIP() << "runs inside the private session that CalendarEdsTest starts";
        defaults->set(TaskCalendarConsent::key(TaskCalendarEntity::events), QStringLiteral("fullAccess"));
        defaults->set(TaskCalendarConsent::key(TaskCalendarEntity::reminders), QStringLiteral("fullAccess"));
    }

    static QDateTime local(int y, int mo, int d, int h = 0, int mi = 0)
    {
        return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::systemTimeZone()).toUTC();
    }

    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<TaskCalendarEds> eds = std::make_shared<TaskCalendarEds>();
    std::shared_ptr<TaskCalendar> store = std::make_shared<TaskCalendar>(eds, TaskCalendarConsent{defaults.get(), nullptr});
};

TEST_F(CalendarEdsLive, EventsAreWrittenReadChangedAndDeleted)
{
    const TaskCalendarRef personal = run(store->calendarNamed(std::nullopt), 60000);
    EXPECT_FALSE(personal.title.isEmpty());

    TaskCalendarItem draft;
    draft.title = QStringLiteral("Dentist");
    draft.start = local(2024, 5, 6, 15, 30);
    draft.end = local(2024, 5, 6, 16, 30);
    draft.location = QStringLiteral("Main Street");
    draft.notes = QStringLiteral("Bring the card");
    const TaskCalendarItem saved = run(store->createEvent(draft), 60000);
    ASSERT_TRUE(saved.id);
    EXPECT_EQ(saved.calendarId, personal.id);
    EXPECT_EQ(saved.start, draft.start);
    EXPECT_EQ(saved.end, draft.end);
    EXPECT_EQ(saved.location, draft.location);
    EXPECT_FALSE(saved.readOnly);

    const QList<TaskCalendarItem> day = run(store->events(local(2024, 5, 6), local(2024, 5, 7)), 60000);
    ASSERT_EQ(day.size(), 1);
    EXPECT_EQ(day[0].id, saved.id);
    EXPECT_EQ(day[0].version, saved.version);

    // Another program edits the notes: the version the card holds is stale.
    OtherProgram other;
    other.setNotes(*saved.id, "Bring the card and the letter");
    TaskCalendarChange change;
    change.title = QStringLiteral("Dentist (moved)");
    EXPECT_EQ(failureText(store->updateEvent(*saved.id, std::nullopt, saved.version, change)),
              QStringLiteral("The event changed while you reviewed this card. Ask again to see the new version."));
    const TaskCalendarItem fresh = *run(store->event(*saved.id, std::nullopt), 60000);
    EXPECT_NE(fresh.version, saved.version);
    change.location = QString();
    const TaskCalendarItem changed = run(store->updateEvent(*saved.id, std::nullopt, fresh.version, change), 60000);
    EXPECT_EQ(changed.title, QStringLiteral("Dentist (moved)"));
    EXPECT_FALSE(changed.location);
    EXPECT_EQ(changed.notes, QStringLiteral("Bring the card and the letter"));

    run(store->deleteEvent(*saved.id, std::nullopt, changed.version), 60000);
    EXPECT_FALSE(run(store->event(*saved.id, std::nullopt), 60000));
}

TEST_F(CalendarEdsLive, AllDayEventsKeepTheirDaysAndOccurrencesAreChangedOneAtATime)
{
    // The live tests share one calendar service, so each keeps to days of
    // its own: another test reads every event of early May.
    TaskCalendarItem trip;
    trip.title = QStringLiteral("Trip");
    trip.allDay = true;
    trip.start = local(2024, 9, 2);
    trip.end = local(2024, 9, 4);
    const TaskCalendarItem saved = run(store->createEvent(trip), 60000);
    EXPECT_TRUE(saved.allDay);
    EXPECT_EQ(saved.start, local(2024, 9, 2));
    EXPECT_EQ(saved.end, local(2024, 9, 4));

    OtherProgram other;
    const QString series = other.addWeekly("Standup", local(2024, 6, 3, 9), 4);
    const QList<TaskCalendarItem> june = run(store->events(local(2024, 6, 1), local(2024, 7, 1)), 60000);
    ASSERT_EQ(june.size(), 4);
    for (const TaskCalendarItem &item : june)
        EXPECT_TRUE(item.repeats);

    const TaskCalendarItem second = *run(store->event(series, local(2024, 6, 10)), 60000);
    EXPECT_EQ(second.start, local(2024, 6, 10, 9));
    TaskCalendarChange move;
    move.title = QStringLiteral("Retro");
    move.timing = TaskEventTiming{local(2024, 6, 12, 9), local(2024, 6, 12, 10), false};
    const TaskCalendarItem moved = run(store->updateEvent(series, local(2024, 6, 10), second.version, move), 60000);
    EXPECT_EQ(moved.title, QStringLiteral("Retro"));
    // Found again by the day it originally fell on.
    EXPECT_EQ(run(store->event(series, local(2024, 6, 10)), 60000)->start, local(2024, 6, 12, 9));

    const TaskCalendarItem third = *run(store->event(series, local(2024, 6, 17)), 60000);
    run(store->deleteEvent(series, local(2024, 6, 17), third.version), 60000);
    QStringList titles;
    for (const TaskCalendarItem &item : run(store->events(local(2024, 6, 1), local(2024, 7, 1)), 60000))
        titles << item.title;
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Retro"), QStringLiteral("Standup"), QStringLiteral("Standup")}));
}

TEST_F(CalendarEdsLive, RemindersGoToTheDefaultTaskList)
{
    TaskCalendarItem draft;
    draft.title = QStringLiteral("Call mum");
    draft.start = local(2024, 5, 6, 15, 30);
    run(store->createReminder(draft), 60000);
    TaskCalendarItem undated;
    undated.title = QStringLiteral("Someday");
    run(store->createReminder(undated), 60000);
    QList<TaskCalendarItem> open = run(store->openReminders(), 60000);
    std::sort(open.begin(), open.end(), [](const auto &a, const auto &b) { return a.title < b.title; });
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0].title, QStringLiteral("Call mum"));
    EXPECT_EQ(open[0].start, local(2024, 5, 6, 15, 30));
    EXPECT_FALSE(open[1].start);
}

TEST_F(CalendarEdsLive, TheToolsRunOverTheServiceFromTheInterfaceThread)
{
    const TaskToolFamily family = TaskCalendarTools::family(TaskErrandToolSources{}, store);
    const TaskArguments arguments = TaskArguments::parse(
        QStringLiteral(R"({"title":"Lunch","start":"2024-08-01T12:00","end":"2024-08-01T13:00"})"));
    const TaskApproval card = run(family.value(QStringLiteral("calendar_create")).preview(arguments), 60000);
    const TaskToolOutcome added = run(family.value(QStringLiteral("calendar_create")).runAllowed(arguments, card), 60000);
    EXPECT_TRUE(added.content.startsWith(QStringLiteral("Added \"Lunch\" to the "))) << added.content.toStdString();
    const TaskToolOutcome listed = run(family.value(QStringLiteral("calendar_events"))
                                           .run(TaskArguments::parse(QStringLiteral(R"({"from":"2024-08-01","to":"2024-08-01"})"))),
                                       60000);
    EXPECT_TRUE(listed.content.startsWith(QString::fromUtf8("2024-08-01 12:00\u201313:00 Lunch"))) << listed.content.toStdString();
    EXPECT_EQ(listed.sent, QStringLiteral("Sent: 1 calendar event"));
}

} // namespace

}  // namespace CalendarEdsTests
