// The contacts source against a real Evolution Data Server. The outer test
// runs this program again inside a private D-Bus session (dbus-run-session)
// with the service's source registry and address book factory, over a home
// folder of its own, so the person's own address book is never touched; the
// inner test (ContactsEdsLive.*) does the work there. Without the service
// installed the outer test says why and skips, except in CI, where it fails.
#include <libebook/libebook.h> // before Qt: GLib names struct members "signals"

#include "oru/Errands/Tools/Contacts/TaskContactsEds.h"

#include "oru/Platform/UserDefaults.h"
#include "tests/support/EventLoopHelpers.h"
#include "tests/support/LiveRequirement.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace ContactsEdsTests {

using OruTest::run;

namespace {

const char *const kSessionMark = "ORU_CONTACTS_EDS_SESSION";
const QString kSourceRegistry = QStringLiteral("/usr/libexec/evolution-source-registry");
const QString kBookFactory = QStringLiteral("/usr/libexec/evolution-addressbook-factory");

// The environment of the private session: folders of its own under `home`.
QProcessEnvironment sessionEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The run inside the session picks its own tests; a shard of ours
    // would leave it nothing to run.
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QString::fromLatin1(name), folder);
    }
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    environment.insert(QString::fromLatin1(kSessionMark), QStringLiteral("1"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // The service's client library keeps its registry connection's objects
    // for the life of the process; only those are excused from the leak check.
    const QString suppressions = home.filePath(QStringLiteral("leaks.supp"));
    QFile file(suppressions);
    if (file.open(QIODevice::WriteOnly))
        file.write("leak:libedataserver-1.2.so\nleak:libebook-1.2.so\nleak:libebook-contacts-1.2.so\n");
    auto append = [&environment](const QString &name, const QString &option) {
        const QString given = environment.value(name);
        environment.insert(name, given.isEmpty() ? option : given + u':' + option);
    };
    append(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("fast_unwind_on_malloc=0"));
    append(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    return environment;
}

TEST(ContactsEdsTest, TheSourceReadsTheDesktopAddressBookServiceInAPrivateSession)
{
    if (qEnvironmentVariableIsSet(kSessionMark))
        GTEST_SKIP() << "inside the private session already";
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    // The script below waits for each service with gdbus.
    const bool gdbus = !QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty();
    ORU_LIVE_REQUIRE(!session.isEmpty() && gdbus && QFileInfo(kSourceRegistry).isExecutable()
                         && QFileInfo(kBookFactory).isExecutable(),
                     "dbus-run-session, gdbus or Evolution Data Server's address book service is not installed "
                     "here, so the live contacts source is not tested");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    // A fixed script; the programs reach it as arguments. Each service is
    // awaited on the bus before the next starts.
    const QString script = QStringLiteral(
        R"(await_name() { gdbus wait --session --timeout 60 "$1"; }; )"
        R"("$1" & await_name org.gnome.evolution.dataserver.Sources5 || exit 3; )"
        R"("$2" & await_name org.gnome.evolution.dataserver.AddressBook10 || exit 4; )"
        R"(exec "$3" --gtest_filter='ContactsEdsLive.*')");
    QProcess child;
    child.setProcessEnvironment(sessionEnvironment(home));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(session, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                          kSourceRegistry, kBookFactory, QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForStarted(10000)) << child.errorString().toStdString();
    const bool finished = child.waitForFinished(240000);
    const QByteArray output = child.readAll();
    if (!finished)
        child.kill();
    ASSERT_TRUE(finished) << "the private session did not end:\n" << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// ---- inside the private session

// Writes contacts into the built-in address book, as another program would.
void addContacts(const QList<QByteArray> &vcards)
{
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry)
        throw std::runtime_error(error ? error->message : "no source registry");
    ESource *source = e_source_registry_ref_builtin_address_book(registry);
    EClient *client = e_book_client_connect_sync(source, 1, nullptr, &error);
    g_object_unref(source);
    if (!client) {
        g_object_unref(registry);
        throw std::runtime_error(error ? error->message : "no address book");
    }
    for (const QByteArray &vcard : vcards) {
        EContact *contact = e_contact_new_from_vcard(vcard.constData());
        const gboolean added =
            e_book_client_add_contact_sync(E_BOOK_CLIENT(client), contact, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr, &error);
        g_object_unref(contact);
        if (!added)
            throw std::runtime_error(error ? error->message : "not added");
    }
    g_object_unref(client);
    g_object_unref(registry);
}

TEST(ContactsEdsLive, ContactsComeSortedAndTheSearchMatchesThem)
{
    if (!qEnvironmentVariableIsSet(kSessionMark))
        GTEST_SKIP() << "runs inside the private session of ContactsEdsTest";
    addContacts({
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Berg\r\nN:Berg;Ann;;;\r\nORG:Oru\r\nTEL;TYPE=CELL:555-123-4567\r\n"
        "TEL;TYPE=HOME:+47 22 00 00 00\r\nEMAIL:ann@x.example\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ole Aas\r\nN:Aas;Ole;;;\r\nEMAIL:ole@y.example\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nORG:  Acme AS\t\r\nEND:VCARD\r\n",
    });

    MemoryUserDefaults defaults;
    defaults.set(QStringLiteral("oru-contacts-access"), QStringLiteral("authorized"));
    TaskContactsEds source(std::make_shared<TaskDeviceConsent>(TaskContactsConsent::states(), &defaults));
    EXPECT_EQ(source.access(), TaskDeviceAccess::granted);

    const QList<TaskContact> all = run(source.allContacts({}), 60000);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].name, QStringLiteral("Ole Aas"));
    EXPECT_EQ(all[1].name, QStringLiteral("Acme AS"));
    EXPECT_EQ(all[1].organization, QStringLiteral("Acme AS"));
    EXPECT_EQ(all[2], (TaskContact{.name = QStringLiteral("Ann Berg"),
                                   .organization = QStringLiteral("Oru"),
                                   .phones = {QStringLiteral("555-123-4567"), QStringLiteral("+47 22 00 00 00")},
                                   .emails = {QStringLiteral("ann@x.example")}}));

    const QList<TaskContact> byPhone = run(source.search(QStringLiteral("(555) 123"), {}), 60000);
    ASSERT_EQ(byPhone.size(), 1);
    EXPECT_EQ(byPhone[0].name, QStringLiteral("Ann Berg"));
    EXPECT_EQ(run(source.search(QStringLiteral("ACME"), {}), 60000).size(), 1);
    EXPECT_TRUE(run(source.search(QStringLiteral("nobody"), {}), 60000).isEmpty());
}

} // namespace

}  // namespace ContactsEdsTests
