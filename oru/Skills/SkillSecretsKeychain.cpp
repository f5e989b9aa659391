// GLib's headers use "signals" as a member name, which Qt defines as a macro.
#include "oru/Skills/SkillSecretsKeychain.h"
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "oru/Platform/Keychain.h"
#include "oru/Skills/SkillsLog.h"

#include <QStringDecoder>

#include <memory>

namespace {

using Case = SkillSecretsRefusal::Case;

// Attribute tables hold these pointers themselves, not copies, so the keys must be constants that
// live as long as the program.
constexpr const char *kService = "service";
constexpr const char *kAccount = "account";
constexpr const char *kSkill = "skill";
constexpr const char *kName = "name";

// The attributes every item carries, in one schema description.
SecretSchema *newSchema(const QByteArray &name, SecretSchemaFlags flags)
{
    // The variadic list is read in pairs of attribute name and type until the closing null, so a
    // new attribute goes before it. libsecret copies the name, which lets callers pass a
    // temporary.
    return secret_schema_new(name.constData(), flags, kService, SECRET_SCHEMA_ATTRIBUTE_STRING, kAccount,
                             SECRET_SCHEMA_ATTRIBUTE_STRING, kSkill, SECRET_SCHEMA_ATTRIBUTE_STRING, kName,
                             SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
}

struct SchemaUnref
{
    void operator()(SecretSchema *schema) const { secret_schema_unref(schema); }
};
using Schema = std::unique_ptr<SecretSchema, SchemaUnref>;

// Matches every skill's items, whatever schema they were stored under.
Schema anySkill()
{
    // With this flag libsecret leaves the schema name out of the match and compares attributes
    // alone. Items written under a skill's own schema are therefore still found.
    return Schema(newSchema(QByteArrayLiteral("ai.quoril.oru.SkillSecret"), SECRET_SCHEMA_DONT_MATCH_NAME));
}

// Owns a GError filled by a libsecret call.
struct Error
{
    // The destructor frees this also when refuse() throws out of the calling function.
    GError *error = nullptr;
    ~Error()
    {
        if (error)
            g_error_free(error);
    }
    explicit operator bool() const { return error != nullptr; }
    QString message() const { return error ? QString::fromUtf8(error->message) : QString(); }
};

// Attribute tables built from text, kept alive for the call.
struct Attributes
{
    // Only values have a free function, because keys are the static constants above.
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    ~Attributes() { g_hash_table_unref(table); }
    Attributes &add(const char *key, const QString &value)
    {
        // The UTF-8 bytes are a temporary that dies with this statement, so the table gets its own
        // copy and frees it later.
        g_hash_table_insert(table, const_cast<char *>(key), g_strdup(value.toUtf8().constData()));
        return *this;
    }
};

// Never returns: callers rely on the throw to skip the rest of their work, so anything not owned
// by a destructor must be released before calling it.
void refuse(const char *operation, Case kind, const QString &why)
{
    // The operation and the keyring's own words only: never a value.
    qCWarning(SkillsLog::log()) << "skill secrets:" << operation << "failed:" << why;
    throw SkillSecretsRefusal(kind);
}

// Throws `kind` when the session bus is known to be out of reach.
void requireBus(const char *operation, Case kind)
{
    if (const QString problem = SecretServiceKeychain::connectSessionBus(); !problem.isEmpty())
        refuse(operation, kind, problem);
}

// Reads the account attribute of each found item and skips items without one. The list stays the
// caller's to free.
QStringList accountsOf(GList *items)
{
    QStringList result;
    for (GList *node = items; node; node = node->next) {
        GHashTable *attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(node->data));
        if (!attributes)
            continue;
        if (const auto *account = static_cast<const gchar *>(g_hash_table_lookup(attributes, kAccount)))
            result.append(QString::fromUtf8(account));
        // Each call above hands over a reference to the table, so it is dropped once per item,
        // after the account text has been copied.
        g_hash_table_unref(attributes);
    }
    return result;
}

QStringList search(const SecretSchema *schema, const Attributes &attributes, const char *operation)
{
    requireBus(operation, Case::unreadable);
    Error error;
    // SECRET_SEARCH_ALL asks for every match instead of just the first. Without the load and
    // unlock flags, the search fetches no secret values and does not ask to unlock anything.
    GList *items = secret_password_searchv_sync(schema, attributes.table, SECRET_SEARCH_ALL, nullptr, &error.error);
    if (error) {
        // Freed before refuse() throws, since no destructor owns the list; a null list is fine
        // here.
        g_list_free_full(items, g_object_unref);
        refuse(operation, Case::unreadable, error.message());
    }
    const QStringList result = accountsOf(items);
    g_list_free_full(items, g_object_unref);
    return result;
}

void clear(const SecretSchema *schema, const Attributes &attributes, const char *operation)
{
    requireBus(operation, Case::notRemoved);
    Error error;
    // False with no error only means there was nothing to remove.
    secret_password_clearv_sync(schema, attributes.table, nullptr, &error.error);
    if (error)
        refuse(operation, Case::notRemoved, error.message());
}

} // namespace

SkillSecretsKeychain::SkillSecretsKeychain(QString service) : m_service(std::move(service)) {}

QString SkillSecretsKeychain::schemaName(const QString &slug) const
{
    // For example, service "app" and slug "pdf" give "app.pdf".
    return m_service + QLatin1Char('.') + slug;
}

// Unlike the other operations this one never throws a refusal: a missing bus, a keyring error, no
// such item and undecodable bytes all come back as nullopt. The failures are logged, while a plain
// miss is silent.
std::optional<QString> SkillSecretsKeychain::read(const QString &account)
{
    if (const QString problem = SecretServiceKeychain::connectSessionBus(); !problem.isEmpty()) {
        qCWarning(SkillsLog::log()) << "skill secrets: read failed:" << problem << "- the value counts as absent";
        return std::nullopt;
    }
    const Schema schema = anySkill();
    Attributes attributes;
    attributes.add(kService, m_service).add(kAccount, account);
    Error error;
    SecretValue *value = secret_password_lookupv_binary_sync(schema.get(), attributes.table, nullptr, &error.error);
    if (error) {
        qCWarning(SkillsLog::log()) << "skill secrets: read failed:" << error.message()
                                    << "- the value counts as absent";
        if (value)
            secret_value_unref(value);
        return std::nullopt;
    }
    // Null without an error means no item matched.
    if (!value)
        return std::nullopt;
    gsize length = 0;
    // The bytes still belong to the secret value, so they may be used only until it is released
    // below.
    const gchar *bytes = secret_value_get(value, &length);
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // decode() is lazy and runs when converted to QString. Keeping its result as `auto` would read
    // the bytes after their release and leave hasError() with nothing to report.
    QString text = utf8.decode(QByteArrayView(bytes, qsizetype(length)));
    secret_value_unref(value);
    if (utf8.hasError()) {
        qCInfo(SkillsLog::log()) << "skill secrets: a stored value is not UTF-8 - it counts as absent";
        return std::nullopt;
    }
    return text;
}

void SkillSecretsKeychain::write(const QString &value, const QString &account)
{
    // The account names its skill before the only slash.
    const qsizetype slash = account.indexOf(QLatin1Char('/'));
    // Refuses both a missing slash (-1) and an empty slug (0). For "pdf/API_KEY" the slash is at
    // 3, so the slug is "pdf" and the name "API_KEY".
    if (slash <= 0)
        refuse("write", Case::notSaved, QStringLiteral("the account names no skill"));
    const QString slug = account.left(slash);
    requireBus("write", Case::notSaved);

    // Stored under the skill's own schema name, which the per-skill listing and removal must build
    // the same way to find the item.
    const Schema schema(newSchema(schemaName(slug).toUtf8(), SECRET_SCHEMA_NONE));
    Attributes attributes;
    attributes.add(kService, m_service).add(kAccount, account).add(kSkill, slug).add(kName, account.mid(slash + 1));
    const QByteArray label = (QStringLiteral("O.ru skill secret ") + account).toUtf8();
    const QByteArray bytes = value.toUtf8();
    // The secret value takes its own copy of the bytes, with an explicit length so no terminator
    // is needed.
    SecretValue *secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    Error error;
    // Storing replaces the item with the same attributes, else adds one.
    const gboolean stored = secret_password_storev_binary_sync(schema.get(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                               label.constData(), secret, nullptr, &error.error);
    // Our reference is dropped before either refusal below can throw.
    secret_value_unref(secret);
    if (error)
        refuse("write", Case::notSaved, error.message());
    // Covers a store that reports failure without filling in an error, so that write() returns
    // normally only after a reported success.
    if (!stored)
        refuse("write", Case::notSaved, QStringLiteral("the keyring refused the item"));
}

// Needs no slug, because the service and account pick out the item under any schema. Removing an
// account that has no item succeeds quietly.
void SkillSecretsKeychain::remove(const QString &account)
{
    const Schema schema = anySkill();
    Attributes attributes;
    attributes.add(kService, m_service).add(kAccount, account);
    clear(schema.get(), attributes, "remove");
}

void SkillSecretsKeychain::deleteAll()
{
    const Schema schema = anySkill();
    Attributes attributes;
    // The service is the only filter, so every skill's items go while those of other services
    // stay.
    attributes.add(kService, m_service);
    clear(schema.get(), attributes, "remove all");
}

QStringList SkillSecretsKeychain::accounts()
{
    // Spans all skills by ignoring schema names; the order is whatever the keyring returns.
    const Schema schema = anySkill();
    Attributes attributes;
    attributes.add(kService, m_service);
    return search(schema.get(), attributes, "listing");
}

QStringList SkillSecretsKeychain::accounts(const QString &slug)
{
    // Here the schema name must match as well as the service and skill attributes.
    const Schema schema(newSchema(schemaName(slug).toUtf8(), SECRET_SCHEMA_NONE));
    Attributes attributes;
    attributes.add(kService, m_service).add(kSkill, slug);
    return search(schema.get(), attributes, "listing a skill");
}

void SkillSecretsKeychain::deleteAll(const QString &slug)
{
    // Uses the same schema and attributes as accounts(slug), so it clears what that call lists.
    const Schema schema(newSchema(schemaName(slug).toUtf8(), SECRET_SCHEMA_NONE));
    Attributes attributes;
    attributes.add(kService, m_service).add(kSkill, slug);
    clear(schema.get(), attributes, "removing a skill");
}
