// The consent sheet's answer: which texts it writes, what it leaves alone,
// and that the presenter hears of it only after the answer is stored.
#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruAPI.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/AIConsentChoice.h"
#include "oru/Privacy/AIConsentCopy.h"

#include <gtest/gtest.h>

namespace AIConsentChoiceTests {

namespace {

// Taken from the store's own constant, so the tests and the code under test use the same entry.
const QString kKey = QString::fromLatin1(AIDataConsentStore::kDefaultsKey);

// Gives each test its own in-memory settings. They are installed globally as well, because
// AIDataConsentStore::current() and OruAPI::requireAIDataConsent() take no settings argument,
// whereas choose() and decision() are handed them directly.
class AIConsentChoiceTest : public ::testing::Test
{
protected:
    void SetUp() override { UserDefaults::install(&defaults); }
    // Runs before the fixture and its `defaults` are destroyed, so the global does not keep
    // pointing at a dead object.
    void TearDown() override { UserDefaults::install(nullptr); }
    MemoryUserDefaults defaults;
};

TEST_F(AIConsentChoiceTest, EachChoiceIsStoredBeforeThePresenterHears)
{
    const struct
    {
        // No value means the key is removed first. Rows share one settings object, so without that
        // the answer of the row before would still be there.
        std::optional<const char *> before;
        const char *choice;
        AIDataConsent after;
    } cases[] = {
        {std::nullopt, "allowed", AIDataConsent::allowed},
        {std::nullopt, "declined", AIDataConsent::declined},
        {"allowed", "declined", AIDataConsent::declined}, // "Not now" takes back an earlier yes
        {"declined", "allowed", AIDataConsent::allowed},
        {"Allowed", "allowed", AIDataConsent::allowed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.choice);
        if (c.before)
            defaults.set(kKey, QString::fromLatin1(*c.before));
        else
            defaults.remove(kKey);
        // Read inside the callback: a check after choose() returns could not tell whether the
        // answer was stored before or after the presenter was called.
        std::optional<QString> seenByPresenter;
        int finished = 0;
        EXPECT_TRUE(AIConsentChoice::choose(defaults, QString::fromLatin1(c.choice), [&] {
            ++finished;
            seenByPresenter = defaults.stringValue(kKey);
        }));
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(seenByPresenter, QString::fromLatin1(c.choice));
        // The same answer seen two ways: the enum that current() derives and the raw text that
        // decision() returns.
        EXPECT_EQ(AIDataConsentStore::current(), c.after);
        EXPECT_EQ(AIConsentChoice::decision(defaults), QString::fromLatin1(c.choice));
    }
}

TEST_F(AIConsentChoiceTest, WithoutAPresenterTheAnswerIsStillStored)
{
    // The callback may be left out; the result and the stored text do not depend on it.
    EXPECT_TRUE(AIConsentChoice::choose(defaults, QStringLiteral("allowed")));
    EXPECT_EQ(defaults.stringValue(kKey), QStringLiteral("allowed"));
}

TEST_F(AIConsentChoiceTest, TextsThatAreNoChoiceWriteNothing)
{
    // Matching is exact, so other case, added spaces and the empty text are refused. "unknown" is
    // what decision() reports when there is no answer, and cannot be chosen either.
    for (const char *raw : {"unknown", "Allowed", " allowed", "allowed ", "", "yes"}) {
        SCOPED_TRACE(raw);
        // A valid earlier answer is put back for each text, so that a refused one which overwrote
        // or cleared it would be noticed.
        defaults.set(kKey, QStringLiteral("declined"));
        int finished = 0;
        EXPECT_FALSE(AIConsentChoice::choose(defaults, QString::fromLatin1(raw), [&] { ++finished; }));
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(defaults.stringValue(kKey), QStringLiteral("declined"));
    }
}

TEST_F(AIConsentChoiceTest, OnlyTheExactAllowedOpensTheWay)
{
    struct Case
    {
        const char *name;
        // Not limited to text, so that a value of another type under the key can be tried.
        std::optional<DefaultsValue> stored;
        QString decision;
        bool sends;
    };
    // decision() passes on any stored text unchanged, even "Allowed", and falls back to "unknown"
    // if the key is missing or holds something other than text, such as the boolean. Just the last
    // row may send.
    const Case cases[] = {
        {"missing", std::nullopt, QStringLiteral("unknown"), false},
        {"unknown", DefaultsValue("unknown"), QStringLiteral("unknown"), false},
        {"declined", DefaultsValue("declined"), QStringLiteral("declined"), false},
        {"capitalised", DefaultsValue("Allowed"), QStringLiteral("Allowed"), false},
        {"leading space", DefaultsValue(" allowed"), QStringLiteral(" allowed"), false},
        {"not text", DefaultsValue(true), QStringLiteral("unknown"), false},
        {"allowed", DefaultsValue("allowed"), QStringLiteral("allowed"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            defaults.set(kKey, *c.stored);
        else
            defaults.remove(kKey);
        // The sheet shows the raw text; every sender reads anything but
        // "allowed" as a refusal.
        EXPECT_EQ(AIConsentChoice::decision(defaults), c.decision);
        EXPECT_EQ(AIDataConsentStore::current() == AIDataConsent::allowed, c.sends);
        // The gate must agree with current(): it returns quietly for an exact "allowed" and throws
        // APIError in all the other rows.
        if (c.sends)
            EXPECT_NO_THROW(OruAPI::requireAIDataConsent());
        else
            EXPECT_THROW(OruAPI::requireAIDataConsent(), OruAPI::APIError);
    }
}

TEST(AIConsentCopyTest, PolicyPageIsOnTheSiteWithoutQueryOrFragment)
{
    // Slashes at the end of the base collapse into one, a path is kept ("site//" becomes
    // "site/privacy.html"), and query and fragment are dropped.
    const struct
    {
        const char *base, *expected;
    } cases[] = {
        {"https://oru.example", "https://oru.example/privacy.html"},
        {"https://oru.example/", "https://oru.example/privacy.html"},
        {"https://oru.example/site//", "https://oru.example/site/privacy.html"},
        {"https://oru.example/?a=b#c", "https://oru.example/privacy.html"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(AIConsentCopy::privacyPolicyAddress(QUrl(QString::fromLatin1(c.base))).toString(),
                  QString::fromLatin1(c.expected));
    }
}

TEST(AIConsentCopyTest, RowsSayWhatWhoAndHowInThatOrder)
{
    const auto rows = AIConsentCopy::rows();
    // Fatal, because the titles below are read by index.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].title, QStringLiteral("What may be sent"));
    EXPECT_EQ(rows[1].title, QStringLiteral("Who receives it"));
    EXPECT_EQ(rows[2].title, QStringLiteral("How it is protected"));
    // Symbols and body texts may change freely as long as no symbol is empty and each body ends
    // with a full stop; the titles and their order are fixed above.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        EXPECT_FALSE(row.symbol.isEmpty());
        EXPECT_TRUE(row.body.endsWith(QLatin1Char('.')));
    }
}

} // namespace

}  // namespace AIConsentChoiceTests
