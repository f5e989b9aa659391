// contacts_search over an address book of 5,000 people, the whole call as an
// errand makes it: the device gate (access already allowed), the search of
// every contact (each name, organisation and address folded for case,
// marks and width, each phone's digits compared) on a worker thread, the
// first ten kept and written as the result.
//
//   BM_ContactsSearchMemory/0  a name query that finds many ("ann")
//   BM_ContactsSearchMemory/1  a phone query ("(555) 123")
//   BM_ContactsSearchMemory/2  a query that finds nobody, so every text is folded
//   BM_ContactsSearchEds/...   the same queries against Evolution Data Server:
//                              every call reads all 5,000 contacts from the
//                              service (connection kept between calls)
//
// The service benchmark runs only inside a private session with the source
// registry and the address book factory, over a throw-away home folder (one
// command, written here over three lines):
//
//   H=$(mktemp -d); HOME=$H XDG_DATA_HOME=$H/d XDG_CONFIG_HOME=$H/c XDG_CACHE_HOME=$H/k
//   GSETTINGS_BACKEND=memory ORU_CONTACTS_BENCH_SESSION=1 dbus-run-session -- sh -c
//     '/usr/libexec/evolution-source-registry & gdbus wait --session org.gnome.evolution.dataserver.Sources5;
//      /usr/libexec/evolution-addressbook-factory & gdbus wait --session org.gnome.evolution.dataserver.AddressBook10;
//      ./bench_ContactsSearchBench'
//
// Figures on the shared build machine (Release, 8 cores, load 5-15 from
// other builds, three repetitions each; "CPU" is the interface thread's own
// time, the search runs on workers):
//   BM_ContactsSearchMemory/0..2   6.9-10 ms wall, 0.05-0.22 ms CPU
//   BM_ContactsSearchEds/0..2      150-210 ms wall, 2.7-6.3 ms CPU (the
//                                  service hands over all 5,000 contacts
//                                  on every call; the first call after the
//                                  service started took 15 s while an address
//                                  book was waited for 15 s, now 1 s)
#include <libebook/libebook.h> // before Qt: GLib names struct members "signals"

#include "oru/Errands/Tools/Contacts/TaskContacts.h"
#include "oru/Errands/Tools/Contacts/TaskContactsEds.h"
#include "oru/Platform/UserDefaults.h"

#include "bench/QtBenchmarkMain.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

constexpr int kPeople = 5000;

const char *const kQueries[] = {"ann", "(555) 123", "zzzq"};

const char *const kGiven[] = {"Ann", "Ole", "Kari", "Jörg", "Émile", "Siri", "Hannah", "Per", "Lars", "Ingrid"};
const char *const kFamily[] = {"Berg", "Aas", "Hansen", "Müller", "Dubois", "Nilsen", "Johansen", "Larsen"};

QList<TaskContact> people()
{
    QList<TaskContact> made;
    for (int i = 0; i < kPeople; ++i) {
        const QString given = QString::fromUtf8(kGiven[i % 10]);
        const QString family = QString::fromUtf8(kFamily[(i / 10) % 8]) + QString::number(i);
        TaskContact contact;
        contact.name = given + u' ' + family;
        if (i % 3 == 0)
            contact.organization = QStringLiteral("Company %1 AS").arg(i % 97);
        contact.phones << QStringLiteral("+47 %1 %2").arg(400 + i % 500).arg(10000 + i);
        if (i % 50 == 0)
            contact.phones << QStringLiteral("555-123-%1").arg(1000 + i);
        contact.emails << (given.toLower() + u'.' + family.toLower() + QStringLiteral("@example.com"));
        made << contact;
    }
    return made;
}

struct Finished
{
    bool done = false;
    std::optional<TaskToolOutcome> outcome;
};

QCoro::Task<void> collect(QCoro::Task<TaskToolOutcome> call, std::shared_ptr<Finished> finished)
{
    try {
        finished->outcome = co_await std::move(call);
    } catch (...) {
    }
    finished->done = true;
}

// Runs one call to its end on this thread's event loop.
TaskToolOutcome runCall(const TaskTool &tool, const TaskArguments &arguments)
{
    auto finished = std::make_shared<Finished>();
    collect(tool.run(arguments), finished);
    while (!finished->done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // sleeps until the worker answers
    if (!finished->outcome)
        throw std::runtime_error("the search failed");
    return *finished->outcome;
}

void searchWith(benchmark::State &state, const std::shared_ptr<TaskContactsAccess> &source)
{
    const TaskTool tool = makeContactsTools(TaskContactsTools{.contacts = source, .denials = nullptr})
                              .value(QStringLiteral("contacts_search"));
    const TaskArguments arguments = TaskArguments::parse(
        QStringLiteral(R"({"query": "%1"})").arg(QString::fromUtf8(kQueries[state.range(0)])));
    qsizetype sent = 0;
    for (auto _ : state) {
        const TaskToolOutcome outcome = runCall(tool, arguments);
        sent = outcome.content.size();
        benchmark::DoNotOptimize(sent);
    }
    state.counters["result_units"] = double(sent);
}

MemoryUserDefaults &allowed()
{
    static MemoryUserDefaults defaults;
    defaults.set(QStringLiteral("oru-contacts-access"), QStringLiteral("authorized"));
    return defaults;
}

void BM_ContactsSearchMemory(benchmark::State &state)
{
    static const auto source = std::make_shared<TaskContactsMemory>(
        people(), std::make_shared<TaskDeviceConsent>(TaskContactsConsent::states(), &allowed()));
    searchWith(state, source);
}
BENCHMARK(BM_ContactsSearchMemory)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Fills the session's built-in address book once.
void fillServiceBook()
{
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry)
        throw std::runtime_error("no source registry");
    ESource *source = e_source_registry_ref_builtin_address_book(registry);
    EClient *client = e_book_client_connect_sync(source, 1, nullptr, &error);
    g_object_unref(source);
    if (!client)
        throw std::runtime_error("no address book");
    GSList *contacts = nullptr;
    for (const TaskContact &person : people()) {
        EContact *contact = e_contact_new();
        const QByteArray name = person.name.toUtf8();
        e_contact_set(contact, E_CONTACT_FULL_NAME, name.constData());
        const QStringList parts = person.name.split(u' ');
        const QByteArray given = parts.value(0).toUtf8();
        const QByteArray family = parts.value(1).toUtf8();
        e_contact_set(contact, E_CONTACT_GIVEN_NAME, given.constData());
        e_contact_set(contact, E_CONTACT_FAMILY_NAME, family.constData());
        if (person.organization) {
            const QByteArray organization = person.organization->toUtf8();
            e_contact_set(contact, E_CONTACT_ORG, organization.constData());
        }
        const QByteArray phone = person.phones.value(0).toUtf8();
        e_contact_set(contact, E_CONTACT_PHONE_MOBILE, phone.constData());
        if (person.phones.size() > 1) {
            const QByteArray work = person.phones.value(1).toUtf8();
            e_contact_set(contact, E_CONTACT_PHONE_BUSINESS, work.constData());
        }
        const QByteArray email = person.emails.value(0).toUtf8();
        e_contact_set(contact, E_CONTACT_EMAIL_1, email.constData());
        contacts = g_slist_prepend(contacts, contact);
    }
    if (!e_book_client_add_contacts_sync(E_BOOK_CLIENT(client), contacts, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr,
                                         &error))
        throw std::runtime_error(error ? error->message : "not added");
    g_slist_free_full(contacts, g_object_unref);
    g_object_unref(client);
    g_object_unref(registry);
}

void BM_ContactsSearchEds(benchmark::State &state)
{
    static const std::shared_ptr<TaskContactsEds> source = std::make_shared<TaskContactsEds>(
        std::make_shared<TaskDeviceConsent>(TaskContactsConsent::states(), &allowed()));
    searchWith(state, source);
}

const bool kServiceRegistered = [] {
    if (!qEnvironmentVariableIsSet("ORU_CONTACTS_BENCH_SESSION"))
        return false;
    // Filled before any timing starts.
    try {
        fillServiceBook();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "the address book service could not be filled (%s); its benchmark is left out\n", error.what());
        return false;
    }
    benchmark::RegisterBenchmark("BM_ContactsSearchEds", &BM_ContactsSearchEds)
            ->Arg(0)
            ->Arg(1)
            ->Arg(2)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace

ORU_QT_BENCHMARK_MAIN();
