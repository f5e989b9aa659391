// Skill secrets in a real Secret Service: each skill's items under a schema of
// its own, found and cleared through the keyring's search, values that are
// not UTF-8 read as absent; and every operation refused, not faked, when
// there is no session bus.
#include "oru/Skills/SkillSecretsKeychain.h"

#include "oru/Platform/Keychain.h"
#include "oru/Skills/SkillSecrets.h"
#include "support/LiveSecretService.h"
#include "tests/Skills/SkillSecretsTestSupport.h"

// GLib's headers use "signals" as a member name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>

namespace SkillSecretsKeychainTests {

namespace {

using Case = SkillSecretsRefusal::Case;
using SkillSecretsTest::refusalOf;

constexpr const char *kLiveChildVariable = "ORU_SKILL_SECRETS_LIVE_CHILD";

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
    OruTest::EnvironmentGuard env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.path()) + "/no-bus");
    env.set("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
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

// The round trip runs in a child process of its own (see
// LiveSecretService.h); without a Secret Service it is skipped, except in CI.
TEST(SkillSecretsKeychainLiveChild, RoundTrip)
{
    ASSERT_NO_FATAL_FAILURE(OruTest::enterLiveChild(kLiveChildVariable));
    if (IsSkipped())
        return;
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
    OruTest::runLiveChild(kLiveChildVariable, QStringLiteral("SkillSecretsKeychainLiveChild.RoundTrip"));
}

}  // namespace SkillSecretsKeychainTests
