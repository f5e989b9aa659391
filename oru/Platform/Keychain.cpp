// GLib's headers use "signals" as a member name, which Qt defines as a macro.
#include "oru/Platform/ServiceSlot.h"
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "oru/Platform/Keychain.h"
#include "oru/Platform/Log.h"


#include <algorithm>
#include <sys/stat.h>

namespace {

const QLoggingCategory &lcKeychain()
{
    return ORU_LOG_APP("keychain");
}


// Builds the schema once, on the first call; initialisation of a function-local static is
// thread-safe, and the returned pointer stays valid between calls. All libsecret calls here share
// it, so items are written and looked up under the same schema name and the same two attributes.
const SecretSchema *schema()
{
    static const SecretSchema instance = [] {
        SecretSchema s{};
        s.name = SecretServiceKeychain::kSchemaName;
        // With no flags set, the schema name takes part in matching, so changing kSchemaName would
        // leave items stored earlier out of reach.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "account";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        // A null name ends the attribute list.
        s.attributes[2].name = nullptr;
        return s;
    }();
    return &instance;
}

// Owns a GError filled by a libsecret call.
struct ErrorHolder
{
    // Must be null when its address goes to a GLib call, so each operation uses a fresh holder.
    GError *error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
    explicit operator bool() const { return error != nullptr; }
    // Copies the text, so the result outlives the GError that the destructor frees.
    QString message() const
    {
        return error ? QString::fromUtf8(error->message) : QString();
    }
};

// Follows symbolic links and gives false when the path is missing or cannot be examined. True
// means only that a socket file exists, not that a bus answers on it.
bool isSocket(const QByteArray &path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Hands the error back so that a caller can log it and fill its result in one expression; callers
// that return a bool or nullopt ignore it.
QString failure(const char *operation, const QString &error)
{
    // Only the operation and the store's own message: never the secret.
    qCWarning(lcKeychain()) << operation << "failed:" << error;
    return error;
}

} // namespace

// ---------------------------------------------------------------- Keychain

Keychain &Keychain::standard()
{
    return ServiceSlot<Keychain>::get([] { return new SecretServiceKeychain; });
}

Keychain::~Keychain()
{
    ServiceSlot<Keychain>::uninstall(this);
}

void Keychain::install(Keychain *keychain)
{
    ServiceSlot<Keychain>::install(keychain);
}

// ---------------------------------------------------------------- SecretServiceKeychain

QString SecretServiceKeychain::sessionBusProblem()
{
    // An unset variable and one set to nothing both read as empty here. An empty return value
    // means that no problem was found up front; the connection itself may still fail.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        // GLib would fall back to $XDG_RUNTIME_DIR/bus, then try to launch a bus.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && isSocket(runtime + "/bus"))
            return {};
        return QStringLiteral("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is unset and there is no $XDG_RUNTIME_DIR/bus)");
    }
    // A ';'-separated list of "transport:key=value,..." alternatives. Only a
    // unix socket path can be checked up front; other transports are tried.
    bool allMissing = true;
    // One possibly usable alternative is enough. For "unix:path=/a;tcp:host=x" with no socket at
    // /a, the first entry leaves allMissing true and the second clears it.
    for (const QByteArray &alternative : address.split(';')) {
        if (alternative.isEmpty())
            continue;
        const qsizetype colon = alternative.indexOf(':');
        const QByteArray transport = colon < 0 ? alternative : alternative.left(colon);
        if (transport == "autolaunch")
            continue; // never start a bus of our own
        if (transport != "unix") {
            allMissing = false;
            break;
        }
        QByteArray path;
        bool other = false;
        // Without a colon, mid(0) yields the whole entry; a bare "unix" then matches no key,
        // leaves path empty and counts as missing.
        for (const QByteArray &pair : alternative.mid(colon + 1).split(',')) {
            // Values in a D-Bus address are percent-encoded: "path=/tmp/my%20bus" has to be
            // checked as "/tmp/my bus".
            if (pair.startsWith("path="))
                path = QByteArray::fromPercentEncoding(pair.mid(5));
            else if (pair.startsWith("abstract=") || pair.startsWith("dir=") || pair.startsWith("tmpdir=")
                     || pair.startsWith("runtime="))
                other = true;
        }
        // The keys that set `other` give no socket file that could be checked as it stands, so
        // such an entry is left to the real connection attempt.
        if (other || (!path.isEmpty() && isSocket(path))) {
            allMissing = false;
            break;
        }
    }
    if (allMissing)
        return QStringLiteral("the D-Bus session bus is not reachable (no socket at the configured address)");
    return {};
}

// Connects to the session bus the way libsecret will (the connection is
// shared), so that an unreachable bus is reported before any item call, and
// keeps a later loss of the bus from terminating the process (GLib's shared
// connection would raise SIGTERM on close). Empty on success.
QString SecretServiceKeychain::connectSessionBus()
{
    // Has to come before g_bus_get_sync, which might otherwise launch a bus when no address is
    // configured.
    const QString problem = SecretServiceKeychain::sessionBusProblem();
    if (!problem.isEmpty())
        return problem;
    ErrorHolder error;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (!bus)
        return error ? error.message() : QStringLiteral("the D-Bus session bus is not reachable");
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // Gives up only the reference obtained above; other users of the shared connection keep
    // theirs.
    g_object_unref(bus);
    return {};
}

Keychain::ReadResult SecretServiceKeychain::read(const QString &service, const QString &account)
{
    if (const QString problem = connectSessionBus(); !problem.isEmpty())
        return {ReadResult::Failed, {}, failure("keychain read", problem)};
    // The UTF-8 copies are named locals because the call below takes raw pointers into them.
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    ErrorHolder error;
    SecretValue *value = secret_password_lookup_binary_sync(schema(), nullptr, &error.error, "service",
                                                            s.constData(), "account", a.constData(), nullptr);
    // Checked before the null test: a null value comes back both for an error and for no match,
    // and only the error tells Failed from Missing.
    if (error) {
        if (value)
            secret_value_unref(value);
        return {ReadResult::Failed, {}, failure("keychain read", error.message())};
    }
    if (!value)
        return {ReadResult::Missing, {}, {}};
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    // The bytes belong to `value`, so they are copied before the unref. The explicit length keeps
    // any zero bytes inside the secret.
    ReadResult result{ReadResult::Found, QByteArray(bytes, qsizetype(length)), {}};
    secret_value_unref(value);
    return result;
}

bool SecretServiceKeychain::write(const QString &service, const QString &account, const QByteArray &value)
{
    if (const QString problem = connectSessionBus(); !problem.isEmpty()) {
        failure("keychain write", problem);
        return false;
    }
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    // The label is for display, such as "mail (anna)" for service "mail" and account "anna";
    // lookups go by the attributes alone.
    const QByteArray label = (service + QStringLiteral(" (") + account + QLatin1Char(')')).toUtf8();
    SecretValue *secret = secret_value_new(value.constData(), value.size(), "application/octet-stream");
    ErrorHolder error;
    // Stores replace an item with the same attributes (update, else add).
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                          secret, nullptr, &error.error, "service", s.constData(),
                                                          "account", a.constData(), nullptr);
    // Released before the outcome is examined, so both the failure and the success path have
    // dropped it.
    secret_value_unref(secret);
    if (!ok || error) {
        failure("keychain write", error ? error.message() : QStringLiteral("the secret store refused the item"));
        return false;
    }
    return true;
}

Keychain::DeleteResult SecretServiceKeychain::remove(const QString &service, const QString &account)
{
    if (const QString problem = connectSessionBus(); !problem.isEmpty())
        return {DeleteResult::Failed, failure("keychain delete", problem)};
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    ErrorHolder error;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error.error, "service", s.constData(),
                                                        "account", a.constData(), nullptr);
    if (error)
        return {DeleteResult::Failed, failure("keychain delete", error.message())};
    // No removal without an error means that nothing matched.
    return {removed ? DeleteResult::Deleted : DeleteResult::Missing, {}};
}

// Returns nullopt when the store could not be asked, and an empty list when it holds nothing for
// the service.
std::optional<QStringList> SecretServiceKeychain::accounts(const QString &service)
{
    if (const QString problem = connectSessionBus(); !problem.isEmpty()) {
        failure("keychain listing", problem);
        return std::nullopt;
    }
    const QByteArray s = service.toUtf8();
    ErrorHolder error;
    // Leaving out "account" matches the service's items whatever their account, and
    // SECRET_SEARCH_ALL asks for all matches instead of just one. The secrets themselves are not
    // requested.
    GList *items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error.error, "service",
                                               s.constData(), nullptr);
    if (error) {
        g_list_free_full(items, g_object_unref);
        failure("keychain listing", error.message());
        return std::nullopt;
    }
    QStringList result;
    for (GList *node = items; node; node = node->next) {
        GHashTable *attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(node->data));
        if (!attributes)
            continue;
        // The string belongs to the table, so it is copied into the result before the table is
        // released.
        const auto *itemAccount = static_cast<const gchar *>(g_hash_table_lookup(attributes, "account"));
        if (itemAccount)
            result.append(QString::fromUtf8(itemAccount));
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    // The search may return one account more than once, for example from two collections, so
    // repeats are dropped after sorting.
    result.sort();
    result.removeDuplicates();
    return result;
}

bool SecretServiceKeychain::removeAll(const QString &service)
{
    if (const QString problem = connectSessionBus(); !problem.isEmpty()) {
        failure("keychain delete all", problem);
        return false;
    }
    const QByteArray s = service.toUtf8();
    ErrorHolder error;
    // The return value is ignored because FALSE without an error means there was nothing to
    // delete, which counts as success here.
    secret_password_clear_sync(schema(), nullptr, &error.error, "service", s.constData(), nullptr);
    if (error) {
        failure("keychain delete all", error.message());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- MemoryKeychain

Keychain::ReadResult MemoryKeychain::read(const QString &service, const QString &account)
{
    // While m_failing is set, even a stored item reads as Failed, not Missing, and the items stay
    // untouched.
    if (m_failing)
        return {ReadResult::Failed, {}, QStringLiteral("simulated keychain failure")};
    QMutexLocker lock(&m_mutex);
    auto it = m_items.constFind({service, account});
    if (it == m_items.cend())
        return {ReadResult::Missing, {}, {}};
    // The result is built before the locker goes out of scope, so the item is read under the
    // mutex.
    return {ReadResult::Found, *it, {}};
}

bool MemoryKeychain::write(const QString &service, const QString &account, const QByteArray &value)
{
    if (m_failing)
        return false;
    QMutexLocker lock(&m_mutex);
    m_items.insert({service, account}, value);
    return true;
}

Keychain::DeleteResult MemoryKeychain::remove(const QString &service, const QString &account)
{
    if (m_failing)
        return {DeleteResult::Failed, QStringLiteral("simulated keychain failure")};
    QMutexLocker lock(&m_mutex);
    return {m_items.remove({service, account}) ? DeleteResult::Deleted : DeleteResult::Missing, {}};
}

std::optional<QStringList> MemoryKeychain::accounts(const QString &service)
{
    if (m_failing)
        return std::nullopt;
    QMutexLocker lock(&m_mutex);
    QStringList result;
    // The key is a (service, account) pair, so finding one service's accounts takes a pass over
    // all items.
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        if (it.key().first == service)
            result.append(it.key().second);
    }
    result.sort();
    return result;
}

bool MemoryKeychain::removeAll(const QString &service)
{
    if (m_failing)
        return false;
    QMutexLocker lock(&m_mutex);
    // Succeeds even when no item matches, as SecretServiceKeychain::removeAll does.
    m_items.removeIf([&](const auto &item) { return item.key().first == service; });
    return true;
}

int MemoryKeychain::count() const
{
    // Counts items across all services and, unlike the other operations, ignores m_failing.
    QMutexLocker lock(&m_mutex);
    return int(m_items.size());
}
