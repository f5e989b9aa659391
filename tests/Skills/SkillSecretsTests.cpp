// The rules of skill secrets over the memory vault: which names may hold a
// value, what a value may hold, where it is stored, which values a command of
// the skill receives, and how the vault's failures come through.
#include "oru/Skills/SkillSecrets.h"

#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/SkillSecretsKeychain.h"
#include "oru/Skills/SkillsForMemory.h"
#include "support/TempHome.h"
#include "tests/Skills/SkillSecretsTestSupport.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace SkillSecretsTests {

namespace {

using Case = SkillSecretsRefusal::Case;
using SkillSecretsTest::refusalOf;

// Tests spell its accounts out as "weather-report/NAME", so changing this slug means changing
// those literals as well as the schema name expected of the keyring.
const QString kSlug = QStringLiteral("weather-report");

// The memory vault with failures to switch on, values that read as absent,
// and a count of the listings it answered.
class TestVault : public SkillSecretsMemoryVault
{
public:
    // An account in unreadableValues reads as nothing although the listings still name it. That
    // gap between "listed" and "readable" is what the unreadable-value test relies on.
    std::optional<QString> read(const QString &account) override
    {
        if (unreadableValues.contains(account))
            return std::nullopt;
        return SkillSecretsMemoryVault::read(account);
    }
    // The switch is checked before the memory vault is touched, so a refused write leaves the
    // earlier contents as they were. The removals below follow the same order.
    void write(const QString &value, const QString &account) override
    {
        if (failWrites)
            throw SkillSecretsRefusal(Case::notSaved);
        SkillSecretsMemoryVault::write(value, account);
    }
    void remove(const QString &account) override
    {
        if (failRemovals)
            throw SkillSecretsRefusal(Case::notRemoved);
        SkillSecretsMemoryVault::remove(account);
    }
    void deleteAll() override
    {
        if (failRemovals)
            throw SkillSecretsRefusal(Case::notRemoved);
        SkillSecretsMemoryVault::deleteAll();
    }
    // The count goes up before the failure check, so a refused listing is counted as well. Tests
    // that only want to look at the contents call SkillSecretsMemoryVault::accounts() by its
    // qualified name, which skips both the count and the failure.
    QStringList accounts() override
    {
        ++listings;
        if (failListings)
            throw SkillSecretsRefusal(Case::unreadable);
        return SkillSecretsMemoryVault::accounts();
    }
    QStringList accounts(const QString &slug) override
    {
        ++listings;
        if (failListings)
            throw SkillSecretsRefusal(Case::unreadable);
        return SkillSecretsMemoryVault::accounts(slug);
    }
    // Shares failRemovals with the other two removals, so a test need not know whether the code
    // under test clears one account, one skill or the whole vault.
    void deleteAll(const QString &slug) override
    {
        if (failRemovals)
            throw SkillSecretsRefusal(Case::notRemoved);
        SkillSecretsMemoryVault::deleteAll(slug);
    }

    // Holds full accounts such as "weather-report/TOKEN", not bare names, because read() compares
    // against the account it is given.
    QSet<QString> unreadableValues;
    bool failWrites = false;
    bool failRemovals = false;
    bool failListings = false;
    std::atomic<int> listings{0};
};

// The vault must stay declared before the secrets, since members are initialised in that order and
// the secrets take the pointer. Both share one vault, so a switch a test sets later still reaches
// the code under test. GoogleTest builds a new fixture for each test, so no stored value or switch
// carries over.
class SkillSecretRules : public ::testing::Test
{
protected:
    std::shared_ptr<TestVault> vault = std::make_shared<TestVault>();
    SkillSecrets secrets{vault};
};

// ---------------------------------------------------------------- names

TEST(SkillSecretNames, FollowTheNameRule)
{
    // One letter plus 63 more makes 64 characters, the longest name accepted. The table adds one
    // further Z to show that 65 is refused.
    const QString longest = QStringLiteral("A") + QString(63, QLatin1Char('Z'));
    struct Row
    {
        QString name;
        bool valid;
    };
    // The refused rows each probe one edge: a digit or underscore in first place, punctuation,
    // lower case, and a slash, which would blur the slug/name split of an account. The A with an
    // umlaut is an upper-case letter but not ASCII, and the final line break catches a pattern
    // whose end anchor would tolerate one.
    const std::vector<Row> cases = {
        {QStringLiteral("A"), true},
        {QStringLiteral("API_KEY"), true},
        {QStringLiteral("X9_"), true},
        {longest, true},
        {longest + QLatin1Char('Z'), false},
        {QString(), false},
        {QStringLiteral("1KEY"), false},
        {QStringLiteral("_KEY"), false},
        {QStringLiteral("API-KEY"), false},
        {QStringLiteral("API.KEY"), false},
        {QStringLiteral("API KEY"), false},
        {QStringLiteral("api_key"), false},
        {QStringLiteral("Api"), false},
        {QStringLiteral("KEY/OTHER"), false},
        {QStringLiteral("\u00C4PI"), false},
        {QStringLiteral("KEY\n"), false},
    };
    for (const Row &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(SkillSecrets::isValidName(c.name), c.valid);
    }
}

// Reserved is a separate question from valid: "http_proxy" breaks the name rule and is still
// reserved. "Https_Proxy" shows that the proxy names match in any case, while "lang" in the second
// list shows that LANG does not.
TEST(SkillSecretNames, ReservedNamesNeverGetAValue)
{
    // The shell's own names and the names that change how a Linux program
    // loads or runs, against names that merely look like them.
    const QStringList reserved = {
        QStringLiteral("PATH"), QStringLiteral("HOME"), QStringLiteral("SHELL"), QStringLiteral("TMPDIR"),
        QStringLiteral("TERM"), QStringLiteral("IFS"), QStringLiteral("ENV"), QStringLiteral("BASH_ENV"),
        QStringLiteral("CDPATH"), QStringLiteral("ZDOTDIR"), QStringLiteral("FPATH"), QStringLiteral("PS1"),
        QStringLiteral("PS4"), QStringLiteral("PROMPT_COMMAND"), QStringLiteral("SHELLOPTS"),
        QStringLiteral("BASHOPTS"), QStringLiteral("GLOBIGNORE"), QStringLiteral("READNULLCMD"),
        QStringLiteral("LANG"), QStringLiteral("LANGUAGE"), QStringLiteral("LC_ALL"), QStringLiteral("LD_PRELOAD"),
        QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("DYLD_INSERT_LIBRARIES"), QStringLiteral("PROOT_X"),
        QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("GCONV_PATH"), QStringLiteral("NODE_OPTIONS"),
        QStringLiteral("PYTHONPATH"), QStringLiteral("PYTHONSTARTUP"), QStringLiteral("PYTHON"),
        QStringLiteral("PERL5OPT"), QStringLiteral("PERL5LIB"), QStringLiteral("RUBYOPT"),
        QStringLiteral("GIT_SSH_COMMAND"), QStringLiteral("GIT_DIR"), QStringLiteral("SSH_AUTH_SOCK"),
        QStringLiteral("SSH_ASKPASS"), QStringLiteral("HTTP_PROXY"), QStringLiteral("HTTPS_PROXY"),
        QStringLiteral("NO_PROXY"), QStringLiteral("ALL_PROXY"), QStringLiteral("http_proxy"),
        QStringLiteral("Https_Proxy"), QStringLiteral("MALLOC_CHECK_"), QStringLiteral("MALLOC_ARENA_MAX"),
        QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_RUNTIME_DIR"),
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
    };
    // Near misses that guard against matching too broadly. HOMEDIR and PATHS only begin like a
    // reserved name, GITHUB_TOKEN and SSHKEY lack the underscore of the GIT_ and SSH_ names, and
    // XDG, LD, MALLOC and DBUS are prefixes without their underscore. MY_PROXY_HOST has the proxy
    // part in the middle, not at the end.
    const QStringList ordinary = {
        QStringLiteral("HOMEDIR"), QStringLiteral("LANGX"), QStringLiteral("API_KEY"), QStringLiteral("TOKEN"),
        QStringLiteral("lang"), QStringLiteral("GITHUB_TOKEN"), QStringLiteral("SSHKEY"),
        QStringLiteral("PROXY"), QStringLiteral("PROXY_URL"), QStringLiteral("MY_PROXY_HOST"),
        QStringLiteral("ENVIRONMENT"), QStringLiteral("PATHS"), QStringLiteral("XDG"), QStringLiteral("LD"),
        QStringLiteral("MALLOC"), QStringLiteral("DBUS"), QStringLiteral("SHELL_NAME"), QStringLiteral("PERL5"),
    };
    // The trace puts the name into a failure message; without it a failing row of the loop could
    // not be told from the others.
    for (const QString &name : reserved) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(SkillSecrets::isReserved(name));
    }
    for (const QString &name : ordinary) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(SkillSecrets::isReserved(name));
    }
}

// The slash is the only separator, so neither half may contain one. If "weather/report" were
// accepted as a slug, "weather/report/API_KEY" could equally be read as the skill "weather" with
// the name "report/API_KEY".
TEST(SkillSecretNames, AccountIsSlugSlashName)
{
    EXPECT_EQ(SkillSecrets::account(kSlug, QStringLiteral("API_KEY")), QStringLiteral("weather-report/API_KEY"));
    struct Bad
    {
        QString slug;
        QString name;
    };
    // The first six rows break the slug and keep a good name, the last three do the reverse. Both
    // kinds end in the same badName refusal.
    const std::vector<Bad> cases = {
        {QStringLiteral("Weather"), QStringLiteral("API_KEY")},
        {QStringLiteral("weather/report"), QStringLiteral("API_KEY")},
        {QStringLiteral(".."), QStringLiteral("API_KEY")},
        {QStringLiteral(".hidden"), QStringLiteral("API_KEY")},
        {QString(), QStringLiteral("API_KEY")},
        {QString(65, QLatin1Char('a')), QStringLiteral("API_KEY")},
        {kSlug, QStringLiteral("api_key")},
        {kSlug, QStringLiteral("KEY/OTHER")},
        {kSlug, QString()},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE((c.slug + QLatin1Char('|') + c.name).toStdString());
        EXPECT_EQ(refusalOf([&] { SkillSecrets::account(c.slug, c.name); }), Case::badName);
    }
}

// ---------------------------------------------------------------- saving

TEST_F(SkillSecretRules, SavesTheTrimmedValueUnderTheAccount)
{
    // Two spaces in front and a space with a line break behind are trimmed, which leaves "sk-123".
    // Trimming has to come before the control check, or the final line break would get this value
    // refused.
    secrets.set(QStringLiteral("  sk-123 \n"), QStringLiteral("API_KEY"), kSlug);
    EXPECT_EQ(vault->SkillSecretsMemoryVault::accounts(), QStringList{QStringLiteral("weather-report/API_KEY")});
    EXPECT_EQ(vault->read(QStringLiteral("weather-report/API_KEY")), QStringLiteral("sk-123"));

    // A later save replaces the value.
    secrets.set(QStringLiteral("\u00A0\u2003sk-456\u3000"), QStringLiteral("API_KEY"), kSlug);
    // The second value was wrapped in a no-break space, an em space and an ideographic space, so
    // trimming covers Unicode white space and not just ASCII.
    EXPECT_EQ(vault->read(QStringLiteral("weather-report/API_KEY")), QStringLiteral("sk-456"));
}

// Several attempts break more than one rule at once, and the expected refusal shows which check
// comes first: name and slug, then reserved, then empty, then control characters, then length. The
// first row has a bad slug, a reserved name and no value, and must report badName.
TEST_F(SkillSecretRules, RefusesInOrderAndStoresNothing)
{
    // Exactly at the limit, so a single extra character makes it too long. With U+007F in front it
    // is both too long and holds a control character, and the control refusal has to win.
    const QString longest(SkillSecrets::kMaxValueScalars, QLatin1Char('x'));
    struct Attempt
    {
        const char *what;
        QString value;
        QString name;
        QString slug;
        Case refusal;
    };
    const std::vector<Attempt> attempts = {
        {"bad slug before anything else", QString(), QStringLiteral("HOME"), QStringLiteral("Bad"), Case::badName},
        {"lower-case home is a bad name, not reserved", QStringLiteral("v"), QStringLiteral("home"), kSlug,
         Case::badName},
        {"reserved before the value is looked at", QString(), QStringLiteral("HOME"), kSlug, Case::reserved},
        {"reserved prefix", QStringLiteral("v"), QStringLiteral("LD_PRELOAD"), kSlug, Case::reserved},
        {"hardened name", QStringLiteral("v"), QStringLiteral("NODE_OPTIONS"), kSlug, Case::reserved},
        {"nothing", QString(), QStringLiteral("TOKEN"), kSlug, Case::empty},
        {"only spaces and line breaks", QStringLiteral(" \n\t\r\n "), QStringLiteral("TOKEN"), kSlug, Case::empty},
        {"tab inside", QStringLiteral("a\tb"), QStringLiteral("TOKEN"), kSlug, Case::control},
        {"line break inside", QStringLiteral("a\nb"), QStringLiteral("TOKEN"), kSlug, Case::control},
        {"NUL inside", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("TOKEN"), kSlug,
         Case::control},
        {"C1 control inside", QStringLiteral("a\u0085b\u0090"), QStringLiteral("TOKEN"), kSlug, Case::control},
        {"control before length", QStringLiteral("\u007F") + longest, QStringLiteral("TOKEN"), kSlug,
         Case::control},
        {"one scalar too many", longest + QLatin1Char('x'), QStringLiteral("TOKEN"), kSlug, Case::tooLong},
    };
    // The attempts share one vault on purpose: the check after the loop then proves that none of
    // them left anything behind.
    for (const Attempt &a : attempts) {
        SCOPED_TRACE(a.what);
        EXPECT_EQ(refusalOf([&] { secrets.set(a.value, a.name, a.slug); }), a.refusal);
    }
    EXPECT_EQ(vault->SkillSecretsMemoryVault::accounts(), QStringList());
}

// Each emoji lies outside the Basic Multilingual Plane and takes two UTF-16 units in a QString. A
// limit that used size() would refuse this value at half the permitted number of characters.
TEST_F(SkillSecretRules, CountsUnicodeScalarsNotBytes)
{
    const QString emoji = QStringLiteral("\U0001F600");
    QString longest;
    for (int i = 0; i < SkillSecrets::kMaxValueScalars; ++i)
        longest += emoji;
    // Confirms the premise of the test: the string really has twice as many units as scalars. If
    // it did not, the checks below would prove nothing about how characters are counted.
    ASSERT_EQ(longest.size(), 2 * SkillSecrets::kMaxValueScalars);

    // The added spaces and line break put the raw text three scalars over the limit, so it is
    // accepted only because the length is measured after trimming.
    secrets.set(QStringLiteral("  ") + longest + QStringLiteral("\n"), QStringLiteral("TOKEN"), kSlug);
    EXPECT_EQ(vault->read(QStringLiteral("weather-report/TOKEN")), longest);
    secrets.set(QString(SkillSecrets::kMaxValueScalars, QLatin1Char('x')), QStringLiteral("OTHER"), kSlug);
    EXPECT_EQ(refusalOf([&] { secrets.set(longest + emoji, QStringLiteral("TOKEN"), kSlug); }), Case::tooLong);
    // The refused save used the same account, so this also shows that a failed replacement keeps
    // the earlier value.
    EXPECT_EQ(vault->read(QStringLiteral("weather-report/TOKEN")), longest);
}

TEST_F(SkillSecretRules, AVaultThatCannotSavePassesItsRefusalOn)
{
    // The value, name and slug are all acceptable, so the refusal can only come from the vault and
    // must arrive with its kind unchanged.
    vault->failWrites = true;
    EXPECT_EQ(refusalOf([&] { secrets.set(QStringLiteral("v"), QStringLiteral("TOKEN"), kSlug); }), Case::notSaved);
}

// ---------------------------------------------------------------- reading

TEST_F(SkillSecretRules, NamesAreTheSkillsOwnValidNamesSorted)
{
    // Written straight to the vault, because set() would refuse "lower" and "A/B" as names.
    // "reportage" and "report-two" begin with the same letters as "report" and would slip in if
    // the prefix were compared without its slash.
    for (const char *account : {"report/TOKEN", "report/API_KEY", "report-two/SECRET", "report/lower",
                                "report/A/B", "reportage/KEY", "other/TOKEN"})
        vault->write(QStringLiteral("v"), QString::fromLatin1(account));
    // TOKEN was written before API_KEY, so the expected order comes from sorting and not from the
    // order of storing.
    EXPECT_EQ(secrets.names(QStringLiteral("report")), (QStringList{QStringLiteral("API_KEY"), QStringLiteral("TOKEN")}));
    EXPECT_EQ(secrets.names(QStringLiteral("report-two")), QStringList{QStringLiteral("SECRET")});
    // A skill with nothing stored yields an empty list, not a refusal.
    EXPECT_EQ(secrets.names(QStringLiteral("missing")), QStringList());
}

TEST_F(SkillSecretRules, UsableAndMissingKeepDeclaredOrder)
{
    // PATH and GIT_DIR are reserved and drop out of both results. TOKEN stays ahead of API_KEY,
    // which is the declared order and not the alphabetical one that names() gives.
    const QStringList declared = {QStringLiteral("TOKEN"), QStringLiteral("PATH"), QStringLiteral("API_KEY"),
                                  QStringLiteral("GIT_DIR")};
    EXPECT_EQ(SkillSecrets::usable(declared), (QStringList{QStringLiteral("TOKEN"), QStringLiteral("API_KEY")}));
    EXPECT_EQ(secrets.missing(declared, kSlug), (QStringList{QStringLiteral("TOKEN"), QStringLiteral("API_KEY")}));

    secrets.set(QStringLiteral("v"), QStringLiteral("TOKEN"), kSlug);
    // Storing TOKEN takes only that name off the list; a reserved name is not reported as missing,
    // since no value could be saved for it.
    EXPECT_EQ(secrets.missing(declared, kSlug), QStringList{QStringLiteral("API_KEY")});
    secrets.set(QStringLiteral("v"), QStringLiteral("API_KEY"), kSlug);
    EXPECT_EQ(secrets.missing(declared, kSlug), QStringList());
}

TEST_F(SkillSecretRules, OnlyReservedNamesNeedNoVault)
{
    // With listings set to fail, a call that asked the vault would throw. The unchanged count
    // confirms that missing() returns early when no usable name is left, so a skill that declares
    // only reserved names works with a broken vault too.
    vault->failListings = true;
    const int before = vault->listings;
    EXPECT_EQ(secrets.missing({QStringLiteral("PATH"), QStringLiteral("LC_ALL")}, kSlug), QStringList());
    EXPECT_EQ(secrets.missing({}, kSlug), QStringList());
    EXPECT_EQ(vault->listings, before);
}

TEST_F(SkillSecretRules, EnvironmentHoldsOnlyDeclaredUsableStoredValues)
{
    secrets.set(QStringLiteral("t"), QStringLiteral("TOKEN"), kSlug);
    secrets.set(QStringLiteral("k"), QStringLiteral("API_KEY"), kSlug);
    secrets.set(QStringLiteral("old"), QStringLiteral("NO_LONGER_DECLARED"), kSlug);
    // Same name under another slug, and one that is the beginning of kSlug. Its value "theirs"
    // must not show up in place of "t".
    secrets.set(QStringLiteral("theirs"), QStringLiteral("TOKEN"), QStringLiteral("weather"));
    // Values that saving would refuse, placed in the store behind its back.
    vault->write(QStringLiteral("/tmp/evil.so"), QStringLiteral("weather-report/LD_PRELOAD"));
    // Reserved names are filtered again on the way out, not just when saving, so an entry that
    // reached the store by another route still stays out of a command's environment.
    vault->write(QStringLiteral("--require=/tmp/x.js"), QStringLiteral("weather-report/NODE_OPTIONS"));

    const QStringList declared = {QStringLiteral("TOKEN"), QStringLiteral("API_KEY"), QStringLiteral("LD_PRELOAD"),
                                  QStringLiteral("NODE_OPTIONS"), QStringLiteral("UNSET")};
    // Five names are declared and two remain: LD_PRELOAD and NODE_OPTIONS are reserved, UNSET has
    // no value. NO_LONGER_DECLARED is stored but was not asked for, so being stored is not enough.
    const QMap<QString, QString> expected = {{QStringLiteral("API_KEY"), QStringLiteral("k")},
                                             {QStringLiteral("TOKEN"), QStringLiteral("t")}};
    EXPECT_EQ(secrets.environment(declared, kSlug), expected);
    EXPECT_EQ(secrets.environment({}, kSlug), (QMap<QString, QString>()));
    EXPECT_EQ(secrets.environment(declared, QStringLiteral("nothing-stored")), (QMap<QString, QString>()));
}

TEST_F(SkillSecretRules, AnUnreadableValueIsSetButNeverHandedOut)
{
    secrets.set(QStringLiteral("t"), QStringLiteral("TOKEN"), kSlug);
    secrets.set(QStringLiteral("k"), QStringLiteral("API_KEY"), kSlug);
    vault->unreadableValues.insert(QStringLiteral("weather-report/TOKEN"));

    const QStringList declared = {QStringLiteral("TOKEN"), QStringLiteral("API_KEY")};
    // names() and missing() go by the listing, so TOKEN counts as set. environment() needs the
    // value itself and leaves TOKEN out without failing, so API_KEY still gets through.
    EXPECT_EQ(secrets.names(kSlug), (QStringList{QStringLiteral("API_KEY"), QStringLiteral("TOKEN")}));
    EXPECT_EQ(secrets.missing(declared, kSlug), QStringList());
    EXPECT_EQ(secrets.environment(declared, kSlug),
              (QMap<QString, QString>{{QStringLiteral("API_KEY"), QStringLiteral("k")}}));
}

// A failed listing must surface as a refusal. An empty result would look the same as "nothing
// stored" and would make a saved key appear to be missing.
TEST_F(SkillSecretRules, AnUnreadableVaultStopsEveryReadingOperation)
{
    secrets.set(QStringLiteral("t"), QStringLiteral("TOKEN"), kSlug);
    vault->failListings = true;
    const QStringList declared = {QStringLiteral("TOKEN")};
    EXPECT_EQ(refusalOf([&] { secrets.names(kSlug); }), Case::unreadable);
    EXPECT_EQ(refusalOf([&] { secrets.missing(declared, kSlug); }), Case::unreadable);
    EXPECT_EQ(refusalOf([&] { secrets.environment(declared, kSlug); }), Case::unreadable);
    // Removal reports unreadable and not notRemoved, because it lists the skill's accounts before
    // it removes anything and only the listing fails here.
    EXPECT_EQ(refusalOf([&] { secrets.removeAll(kSlug); }), Case::unreadable);
    vault->failListings = false;
    // The value is still there once listings work again, so the refused removal deleted nothing.
    EXPECT_EQ(secrets.names(kSlug), QStringList{QStringLiteral("TOKEN")});
}

// ---------------------------------------------------------------- removing

TEST_F(SkillSecretRules, RemoveAllTakesOnlyTheSkillsOwnValues)
{
    // The neighbours are chosen on both sides of the slug: "weather" is a shorter beginning of it
    // and "weather-report-two" a longer continuation. A loose prefix match would clear one of them
    // as well.
    secrets.set(QStringLiteral("t"), QStringLiteral("TOKEN"), kSlug);
    secrets.set(QStringLiteral("k"), QStringLiteral("API_KEY"), kSlug);
    secrets.set(QStringLiteral("w"), QStringLiteral("TOKEN"), QStringLiteral("weather"));
    secrets.set(QStringLiteral("w"), QStringLiteral("TOKEN"), QStringLiteral("weather-report-two"));

    secrets.removeAll(kSlug);
    EXPECT_EQ(secrets.names(kSlug), QStringList());
    EXPECT_EQ(secrets.names(QStringLiteral("weather")), QStringList{QStringLiteral("TOKEN")});
    EXPECT_EQ(secrets.names(QStringLiteral("weather-report-two")), QStringList{QStringLiteral("TOKEN")});
    // Nothing left to remove is no failure.
    EXPECT_NO_THROW(secrets.removeAll(kSlug));
}

TEST_F(SkillSecretRules, RemoveAllRefusesABadSlugOnlyWhenSomethingIsStored)
{
    // With nothing stored under it, even an impossible slug returns quietly. The slug is judged
    // only once there is something to remove, and then the refusal leaves the stored value in
    // place.
    EXPECT_NO_THROW(secrets.removeAll(QStringLiteral("Not A Slug")));
    vault->write(QStringLiteral("v"), QStringLiteral("Bad/TOKEN"));
    EXPECT_EQ(refusalOf([&] { secrets.removeAll(QStringLiteral("Bad")); }), Case::badName);
    EXPECT_EQ(vault->read(QStringLiteral("Bad/TOKEN")), QStringLiteral("v"));
}

TEST_F(SkillSecretRules, RemoveAllPassesOnAFailedRemoval)
{
    secrets.set(QStringLiteral("t"), QStringLiteral("TOKEN"), kSlug);
    vault->failRemovals = true;
    // The listing succeeds here and the removal fails, so the kind is notRemoved. The name is
    // still listed afterwards, which matches what the caller was told.
    EXPECT_EQ(refusalOf([&] { secrets.removeAll(kSlug); }), Case::notRemoved);
    EXPECT_EQ(secrets.names(kSlug), QStringList{QStringLiteral("TOKEN")});
}

// The per-skill forms of accounts() and deleteAll() are left to the base class, which has to build
// them from the five overrides. "report-two" must survive, so those defaults need the slash in
// their prefix as well.
TEST(SkillSecretVaultDefaults, ASkillsAccountsAndRemovalGoThroughTheFiveOperations)
{
    // A vault that only has the five basic operations still lists and clears
    // one skill by its prefix.
    class Plain : public SkillSecretVault
    {
    public:
        std::optional<QString> read(const QString &account) override { return memory.read(account); }
        void write(const QString &value, const QString &account) override { memory.write(value, account); }
        void remove(const QString &account) override { memory.remove(account); }
        void deleteAll() override { memory.deleteAll(); }
        QStringList accounts() override { return memory.accounts(); }
        // Held as a member and not used as a base class, so that the one-skill calls run the
        // defaults of SkillSecretVault and not whatever the memory vault provides.
        SkillSecretsMemoryVault memory;
    };
    auto plain = std::make_shared<Plain>();
    SkillSecrets over(plain);
    over.set(QStringLiteral("a"), QStringLiteral("TOKEN"), QStringLiteral("report"));
    over.set(QStringLiteral("b"), QStringLiteral("KEY"), QStringLiteral("report"));
    over.set(QStringLiteral("c"), QStringLiteral("TOKEN"), QStringLiteral("report-two"));
    EXPECT_EQ(over.names(QStringLiteral("report")), (QStringList{QStringLiteral("KEY"), QStringLiteral("TOKEN")}));
    over.removeAll(QStringLiteral("report"));
    EXPECT_EQ(plain->memory.accounts(), QStringList{QStringLiteral("report-two/TOKEN")});
}

// ---------------------------------------------------------------- texts

TEST(SkillSecretRefusals, SayWhatHappenedInThePersonsTerms)
{
    // A default-constructed QLocale is a copy of the current default, kept so that it can be put
    // back at the end.
    const QLocale previous;
    // German groups thousands with a dot, so a text that followed the default locale would say
    // "4.096". The expected "4,096" pins the number to the English wording around it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Text
    {
        Case kind;
        const char *text;
    };
    const std::vector<Text> texts = {
        {Case::badName, "This key has a name O.ru cannot use."},
        {Case::reserved, "O.ru cannot pass this name to a command."},
        {Case::empty, "Enter a value first."},
        {Case::control, "The value has a character O.ru cannot pass on. Paste it again."},
        {Case::tooLong, "The value is too long. Use at most 4,096 characters."},
        {Case::notSaved, "O.ru could not save the key on this device. Try again."},
        {Case::notRemoved, "O.ru could not remove the key. Try again."},
        {Case::unreadable, "O.ru could not read the keys on this device. Try again."},
        {Case::skillGone, "This skill was deleted."},
    };
    // The loop uses EXPECT and not ASSERT, so a wrong text does not leave the test before the
    // locale is restored.
    for (const Text &t : texts) {
        SCOPED_TRACE(SkillSecretsRefusal::caseName(t.kind));
        EXPECT_EQ(SkillSecretsRefusal(t.kind).description(), QString::fromLatin1(t.text));
        // what() has to carry the name of the case, while description() is compared in full with
        // the text shown to the person.
        EXPECT_TRUE(QByteArray(SkillSecretsRefusal(t.kind).what()).contains(SkillSecretsRefusal::caseName(t.kind)));
    }
    // The default locale belongs to the whole process, so leaving it German could change the
    // results of tests that run later.
    QLocale::setDefault(previous);
}

// ---------------------------------------------------------------- the application's instance

TEST(SkillSecretsStandard, UsesTheInstalledVaultElseTheKeyring)
{
    // The installed vault is shared by the whole process. The test compares pointers, so
    // standard() must use this very object and not a copy of it.
    auto vault = std::make_shared<SkillSecretsMemoryVault>();
    SkillSecretVault::install(vault);
    EXPECT_EQ(SkillSecrets::standard().vault(), vault);
    // Copies share the vault.
    SkillSecrets::standard().set(QStringLiteral("v"), QStringLiteral("TOKEN"), kSlug);
    EXPECT_EQ(vault->read(QStringLiteral("weather-report/TOKEN")), QStringLiteral("v"));

    // Installing null takes the memory vault out again. That brings back the keyring default
    // checked below and also keeps this vault from reaching later tests.
    SkillSecretVault::install(nullptr);
    const auto *keyring = dynamic_cast<SkillSecretsKeychain *>(SkillSecrets::standard().vault().get());
    // The cast gives null when the default is some other kind of vault, so this has to stop the
    // test before the pointer is used.
    ASSERT_NE(keyring, nullptr);
    EXPECT_EQ(keyring->service(), QStringLiteral("ai.quoril.oru.skill-secrets"));
    // The schema name is the service, a dot and the slug, which gives each skill a schema of its
    // own in the keyring.
    EXPECT_EQ(keyring->schemaName(kSlug), QStringLiteral("ai.quoril.oru.skill-secrets.weather-report"));
}

// ---------------------------------------------------------------- the notes store's wash

class SkillsForMemoryWash : public ::testing::Test
{
protected:
    // The skills are attached here and not in the initialiser of the store, because the secrets
    // are declared after it and do not exist yet at that point. A failed ASSERT in SetUp keeps the
    // test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        store.setSkills(std::make_shared<SkillsForMemory>(secrets));
    }

    TempHome home;
    QTemporaryDir root;
    MemoryUserDefaults defaults;
    // The location uses the path of the temporary folder and a pointer to the defaults, so both
    // must stay declared above the store. They are then also destroyed after it.
    MemoryStore store{MemoryLocation(root.path() + QStringLiteral("/Memory"), &defaults)};
    std::shared_ptr<TestVault> vault = std::make_shared<TestVault>();
    SkillSecrets secrets{vault};
};

// The wash has to clear the vault as a whole. Going through known skills would miss "gone/TOKEN",
// which is written directly and belongs to no skill folder.
TEST_F(SkillsForMemoryWash, RemovesEverySkillSecret)
{
    secrets.set(QStringLiteral("t"), QStringLiteral("TOKEN"), kSlug);
    secrets.set(QStringLiteral("k"), QStringLiteral("KEY"), QStringLiteral("other"));
    // A value of a skill whose folder is long gone goes too.
    vault->write(QStringLiteral("x"), QStringLiteral("gone/TOKEN"));

    EXPECT_TRUE(store.wash());
    EXPECT_EQ(vault->SkillSecretsMemoryVault::accounts(), QStringList());
}

TEST_F(SkillsForMemoryWash, SaysSoWhenTheSecretsCannotBeRemoved)
{
    secrets.set(QStringLiteral("t"), QStringLiteral("TOKEN"), kSlug);
    vault->failRemovals = true;

    // The vault's refusal becomes a false result here and does not escape as an exception. The
    // value is still stored, so reporting success would be untrue.
    EXPECT_FALSE(store.wash());
    EXPECT_EQ(vault->read(QStringLiteral("weather-report/TOKEN")), QStringLiteral("t"));
}

} // namespace

}  // namespace SkillSecretsTests
