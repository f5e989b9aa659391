// Skill secrets in a real Secret Service: each skill's items under a schema of
// its own, found and cleared through the keyring's search, values that are
// not UTF-8 read as absent; and every operation refused, not faked, when
// there is no session bus.
#include "OruMac/Skills/SkillSecretsKeychain.h"

#include "OruMac/Platform/Keychain.h"
#include "OruMac/Skills/SkillSecrets.h"

// GLib's headers use "signals" as a member name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {

using Case = SkillSecretsRefusal::Case;

constexpr const char *kLiveChildVariable = "ORU_SKILL_SECRETS_LIVE_CHILD";
constexpr const char *kNoSecretService = "NO-SECRET-SERVICE: ";

template <class Body>
std::optional<Case> refusalOf(Body body)
{
    try {
        body();
    } catch (const SkillSecretsRefusal &refusal) {
        return refusal.kind();
    }
    return std::nullopt;
}

// Sets one environment variable (or unsets it, with nothing) for a scope.
class EnvironmentGuard
{
public:
    EnvironmentGuard(const char *name, const std::optional<QByteArray> &value)
        : m_name(name), m_saved(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~EnvironmentGuard() { set(m_saved); }

private:
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }
    const char *m_name;
    std::optional<QByteArray> m_saved;
};

// Why no Secret Service can be reached on the session bus; empty when one can.
QString secretServiceProblem()
{
    if (const QString busProblem = SecretServiceKeychain::sessionBusProblem(); !busProblem.isEmpty())
        return busProblem;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QStringLiteral("the session bus is not reachable: ") + bus.lastError().message();
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name))
        return {};
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    if (activatable.isValid() && activatable.value().contains(name))
        return {};
    return QStringLiteral("no service owns or can start org.freedesktop.secrets on the session bus");
}

// Stores raw bytes the way the vault does, so a test can plant a value that
// is not UTF-8.
bool storeRawBytes(const SkillSecretsKeychain &vault, const QString &slug, const QString &name, const QByteArray &bytes)
{
    SecretSchema *schema = secret_schema_new(vault.schemaName(slug).toUtf8().constData(), SECRET_SCHEMA_NONE,
                                             "service", SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                             SECRET_SCHEMA_ATTRIBUTE_STRING, "skill", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                             "name", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    const QByteArray service = vault.service().toUtf8();
    const QByteArray account = (slug + QLatin1Char('/') + name).toUtf8();
    const QByteArray s = slug.toUtf8();
    const QByteArray n = name.toUtf8();
    GError *error = nullptr;
    const gboolean ok = secret_password_store_binary_sync(schema, SECRET_COLLECTION_DEFAULT, "planted", value, nullptr,
                                                          &error, "service", service.constData(), "account",
                                                          account.constData(), "skill", s.constData(), "name",
                                                          n.constData(), nullptr);
    secret_value_unref(value);
    secret_schema_unref(schema);
    if (error)
        g_error_free(error);
    return ok;
}

} // namespace

// Without a reachable bus nothing is attempted and nothing pretends to work.
// No connection is made here (the bus is ruled out up front), so the live
// child below is unaffected.
TEST(SkillSecretsKeychain, WithoutASessionBusEveryOperationIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EnvironmentGuard address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.path()) + "/no-bus");
    EnvironmentGuard runtime("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    ASSERT_FALSE(SecretServiceKeychain::sessionBusProblem().isEmpty());

    SkillSecretsKeychain vault(QStringLiteral("ai.quoril.oru.test-nobus"));
    EXPECT_EQ(vault.read(QStringLiteral("report/TOKEN")), std::nullopt);
    EXPECT_EQ(refusalOf([&] { vault.write(QStringLiteral("v"), QStringLiteral("report/TOKEN")); }), Case::notSaved);
    EXPECT_EQ(refusalOf([&] { vault.remove(QStringLiteral("report/TOKEN")); }), Case::notRemoved);
    EXPECT_EQ(refusalOf([&] { vault.deleteAll(); }), Case::notRemoved);
    EXPECT_EQ(refusalOf([&] { vault.deleteAll(QStringLiteral("report")); }), Case::notRemoved);
    EXPECT_EQ(refusalOf([&] { vault.accounts(); }), Case::unreadable);
    EXPECT_EQ(refusalOf([&] { vault.accounts(QStringLiteral("report")); }), Case::unreadable);

    SkillSecrets secrets(std::make_shared<SkillSecretsKeychain>(QStringLiteral("ai.quoril.oru.test-nobus")));
    EXPECT_EQ(refusalOf([&] { secrets.missing({QStringLiteral("TOKEN")}, QStringLiteral("report")); }),
              Case::unreadable);
}

TEST(SkillSecretsKeychain, AnAccountWithoutASkillIsNeverStored)
{
    SkillSecretsKeychain vault(QStringLiteral("ai.quoril.oru.test-noskill"));
    EXPECT_EQ(refusalOf([&] { vault.write(QStringLiteral("v"), QStringLiteral("TOKEN")); }), Case::notSaved);
    EXPECT_EQ(refusalOf([&] { vault.write(QStringLiteral("v"), QStringLiteral("/TOKEN")); }), Case::notSaved);
}

// The round trip runs in a child process: GLib keeps the first session bus it
// connects to for the life of the process. scripts/test provides a
// throw-away Secret Service (a private D-Bus session with an unlocked
// gnome-keyring); without one the test is skipped, except in CI.
TEST(SkillSecretsKeychainLiveChild, RoundTrip)
{
    if (qgetenv(kLiveChildVariable) != "1")
        GTEST_SKIP() << "runs only as the child of SkillSecretsKeychain.RoundTripInARealSecretService";
    if (const QString problem = secretServiceProblem(); !problem.isEmpty()) {
        std::printf("%s%s\n", kNoSecretService, qPrintable(problem));
        std::fflush(stdout);
        GTEST_SKIP() << qPrintable(problem);
    }
    const QString service = QStringLiteral("ai.quoril.oru.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto vault = std::make_shared<SkillSecretsKeychain>(service);
    SkillSecrets secrets(vault);

    EXPECT_EQ(vault->accounts(), QStringList());
    EXPECT_EQ(secrets.names(QStringLiteral("report")), QStringList());
    EXPECT_NO_THROW(secrets.removeAll(QStringLiteral("report")));
    EXPECT_NO_THROW(vault->remove(QStringLiteral("report/NOTHING")));

    secrets.set(QStringLiteral("  first \n"), QStringLiteral("TOKEN"), QStringLiteral("report"));
    secrets.set(QStringLiteral("s\u00E9cret \U0001F511"), QStringLiteral("TOKEN"), QStringLiteral("report"));
    secrets.set(QStringLiteral("k"), QStringLiteral("API_KEY"), QStringLiteral("report"));
    secrets.set(QStringLiteral("other"), QStringLiteral("TOKEN"), QStringLiteral("report-two"));
    ASSERT_TRUE(storeRawBytes(*vault, QStringLiteral("report"), QStringLiteral("RAW"), QByteArray("\xff\xfe", 2)));

    // The replaced value is one item, not two.
    QStringList all = vault->accounts();
    all.sort();
    EXPECT_EQ(all, (QStringList{QStringLiteral("report-two/TOKEN"), QStringLiteral("report/API_KEY"),
                                QStringLiteral("report/RAW"), QStringLiteral("report/TOKEN")}));
    QStringList mine = vault->accounts(QStringLiteral("report"));
    mine.sort();
    EXPECT_EQ(mine, (QStringList{QStringLiteral("report/API_KEY"), QStringLiteral("report/RAW"),
                                 QStringLiteral("report/TOKEN")}));
    EXPECT_EQ(vault->read(QStringLiteral("report/TOKEN")), QStringLiteral("s\u00E9cret \U0001F511"));
    EXPECT_EQ(vault->read(QStringLiteral("report/RAW")), std::nullopt);

    const QStringList declared = {QStringLiteral("TOKEN"), QStringLiteral("RAW"), QStringLiteral("MISSING")};
    EXPECT_EQ(secrets.names(QStringLiteral("report")),
              (QStringList{QStringLiteral("API_KEY"), QStringLiteral("RAW"), QStringLiteral("TOKEN")}));
    EXPECT_EQ(secrets.missing(declared, QStringLiteral("report")), QStringList{QStringLiteral("MISSING")});
    EXPECT_EQ(secrets.environment(declared, QStringLiteral("report")),
              (QMap<QString, QString>{{QStringLiteral("TOKEN"), QStringLiteral("s\u00E9cret \U0001F511")}}));

    vault->remove(QStringLiteral("report/API_KEY"));
    EXPECT_EQ(vault->read(QStringLiteral("report/API_KEY")), std::nullopt);

    // One skill's removal leaves its neighbour alone.
    secrets.removeAll(QStringLiteral("report"));
    EXPECT_EQ(vault->accounts(QStringLiteral("report")), QStringList());
    EXPECT_EQ(vault->accounts(), QStringList{QStringLiteral("report-two/TOKEN")});

    vault->deleteAll();
    EXPECT_EQ(vault->accounts(), QStringList());
    EXPECT_NO_THROW(vault->deleteAll());
}

TEST(SkillSecretsKeychain, RoundTripInARealSecretService)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kLiveChildVariable), QStringLiteral("1"));
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHUFFLE"));
    env.remove(QStringLiteral("GTEST_REPEAT"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SkillSecretsKeychainLiveChild.RoundTrip"),
                 QStringLiteral("--gtest_repeat=1")});
    ASSERT_TRUE(child.waitForFinished(120000)) << "the keyring child did not finish";
    const QString output = QString::fromLocal8Bit(child.readAll());
    const qsizetype marker = output.indexOf(QLatin1String(kNoSecretService));
    if (marker >= 0) {
        const QString reason = output.mid(marker).section(QLatin1Char('\n'), 0, 0);
        if (qgetenv("CI") == "true")
            FAIL() << "CI must reach a Secret Service (scripts/test starts one): " << qPrintable(reason);
        GTEST_SKIP() << "no Secret Service reachable, the keyring vault is not tested: " << qPrintable(reason);
    }
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(output);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << qPrintable(output);
}
