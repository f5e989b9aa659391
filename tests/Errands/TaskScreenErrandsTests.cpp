// The screen allowances of errands: tokens that go stale when an errand is
// forgotten or everything is cleared, keys that never leak across errands,
// and the kept read marked seen only for the text the model was sent.
#include "oru/Errands/Runtime/TaskScreenErrands.h"

#include "oru/Privacy/SecretScrubber.h"

#include <gtest/gtest.h>

namespace TaskScreenErrandsTests {

namespace {

// Both keys are already spelled the way errandKey() returns them, upper case with hyphens and no
// braces, so the tests can pass them straight to calls that take an errand.
const QString kA = QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
const QString kB = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString kRead = QString::fromLatin1(TaskScreenErrands::kReadRow);
const QString kAct = QString::fromLatin1(TaskScreenErrands::kActRow);

// The value from hold() stays in a local because token() takes it as an argument. It is destroyed
// on return, so a call to tokenOf() can stand as an argument of allow() or keep(), which then call
// hold() themselves.
TaskScreenErrands::Token tokenOf(TaskScreenErrands &screens, const QString &errand)
{
    const auto held = screens.hold();
    return screens.token(held, errand);
}

void allow(TaskScreenErrands &screens, const TaskScreenErrands::Token &token, const QString &errand,
           const QString &row, const QString &target)
{
    const auto held = screens.hold();
    screens.allow(held, token, errand, row, target);
}

// Keeps a plain int as the read beside its text. The int tells the tests which read is held now;
// the text is what noteSeen() later looks for.
void keep(TaskScreenErrands &screens, const TaskScreenErrands::Token &token, const QString &errand, int read,
          const QString &text)
{
    const auto held = screens.hold();
    screens.keepRead(held, token, errand, read, text);
}

bool seen(TaskScreenErrands &screens, const QString &errand)
{
    const auto held = screens.hold();
    return screens.wasSeen(held, errand);
}

TEST(TaskScreenErrands, ErrandKeysAreUpperCaseHyphenatedUuids)
{
    EXPECT_EQ(TaskScreenErrands::errandKey(kA.toLower()), kA);
    EXPECT_EQ(TaskScreenErrands::errandKey(QStringLiteral("{") + kA.toLower() + QStringLiteral("}")), kA);
    EXPECT_EQ(TaskScreenErrands::errandKey(QUuid(kA)), kA);
    // U+001F closes the prefix, so the prefix of a key AB is not the start of the prefix of a key
    // ABC.
    EXPECT_EQ(TaskScreenErrands::errandPrefix(kA), kA + QChar(0x1F));
}

TEST(TaskScreenErrands, ANeverForgottenErrandHasGenerationZero)
{
    TaskScreenErrands screens;
    // Both numbers of a token start at 0. Forgetting one errand raises its generation to 1, while
    // forgetAll() turns {0, 0} into {1, 0}, as later tests check.
    EXPECT_EQ(tokenOf(screens, kA), (TaskScreenErrands::Token{0, 0}));
}

TEST(TaskScreenErrands, CurrentTokensRecordEveryKind)
{
    TaskScreenErrands screens;
    const auto token = tokenOf(screens, kA);
    allow(screens, token, kA, kAct, QStringLiteral("org.gnome.Calculator"));
    screens.noteManual(token, kA, QStringLiteral("firefox"));
    screens.noteEveryTime(token, kA, QStringLiteral("firefox/Passwords"));
    keep(screens, token, kA, 7, QStringLiteral("read text"));

    // An allowance holds for errand, row and target together: the act row granted to kA opens
    // neither the read row for the same app nor the act row for kB.
    EXPECT_TRUE(screens.isAllowed(kA, kAct, QStringLiteral("org.gnome.Calculator")));
    EXPECT_FALSE(screens.isAllowed(kA, kRead, QStringLiteral("org.gnome.Calculator")));
    EXPECT_FALSE(screens.isAllowed(kB, kAct, QStringLiteral("org.gnome.Calculator")));
    EXPECT_TRUE(screens.isManual(kA, QStringLiteral("firefox")));
    EXPECT_TRUE(screens.isEveryTime(kA, QStringLiteral("firefox/Passwords")));
    ASSERT_TRUE(screens.keptRead(kA).has_value());
    // The read comes back as a std::any, and this cast throws std::bad_any_cast unless exactly an
    // int was stored. The ASSERT before it keeps the dereference from touching an empty optional.
    EXPECT_EQ(std::any_cast<int>(*screens.keptRead(kA)), 7);
    EXPECT_FALSE(screens.keptRead(kB).has_value());
    EXPECT_FALSE(seen(screens, kA));
}

TEST(TaskScreenErrands, ACallThatOutlivedItsErrandRecordsNothing)
{
    TaskScreenErrands screens;
    const auto token = tokenOf(screens, kA);
    // The token was taken before this call and still carries generation 0, so the four writes
    // below are dropped silently instead of failing.
    screens.forgetErrand(kA);

    allow(screens, token, kA, kRead, QStringLiteral("app"));
    keep(screens, token, kA, 1, QStringLiteral("text"));
    screens.noteManual(token, kA, QStringLiteral("app"));
    screens.noteEveryTime(token, kA, QStringLiteral("app/part"));

    EXPECT_FALSE(screens.isAllowed(kA, kRead, QStringLiteral("app")));
    EXPECT_FALSE(screens.keptRead(kA).has_value());
    EXPECT_FALSE(screens.isManual(kA, QStringLiteral("app")));
    EXPECT_FALSE(screens.isEveryTime(kA, QStringLiteral("app/part")));
    // A new call of the same errand starts afresh.
    const auto fresh = tokenOf(screens, kA);
    // One forgetting moved the generation from 0 to 1, and a token taken now matches it, so the
    // same write that was dropped above is recorded.
    EXPECT_EQ(fresh.generation, 1u);
    allow(screens, fresh, kA, kRead, QStringLiteral("app"));
    EXPECT_TRUE(screens.isAllowed(kA, kRead, QStringLiteral("app")));
}

TEST(TaskScreenErrands, ForgettingAnErrandLeavesErrandsWhoseKeyOnlySharesItsStart)
{
    TaskScreenErrands screens;
    // Keys are opaque texts here: one errand's key is a prefix of the other's.
    const QString shortKey = QStringLiteral("AB");
    const QString longKey = QStringLiteral("ABC");
    allow(screens, tokenOf(screens, shortKey), shortKey, kRead, QStringLiteral("x"));
    allow(screens, tokenOf(screens, longKey), longKey, kRead, QStringLiteral("x"));
    screens.noteManual(tokenOf(screens, longKey), longKey, QStringLiteral("x"));

    // Matching on the bare text AB would also take the entries of ABC. Allowances and manual marks
    // are both checked, since either could be cleared too widely.
    screens.forgetErrand(shortKey);

    EXPECT_FALSE(screens.isAllowed(shortKey, kRead, QStringLiteral("x")));
    EXPECT_TRUE(screens.isAllowed(longKey, kRead, QStringLiteral("x")));
    EXPECT_TRUE(screens.isManual(longKey, QStringLiteral("x")));
}

TEST(TaskScreenErrands, AWashClearsEverythingAndStalesEveryEarlierToken)
{
    TaskScreenErrands screens;
    const auto tokenA = tokenOf(screens, kA);
    const auto tokenB = tokenOf(screens, kB);
    allow(screens, tokenA, kA, kRead, QStringLiteral("x"));
    keep(screens, tokenA, kA, 1, QStringLiteral("text"));

    screens.forgetAll();

    EXPECT_FALSE(screens.isAllowed(kA, kRead, QStringLiteral("x")));
    EXPECT_FALSE(screens.keptRead(kA).has_value());
    // kB recorded nothing before the wash and was not forgotten by itself, so only forgetAll() can
    // have made tokenB stale.
    allow(screens, tokenB, kB, kRead, QStringLiteral("x"));
    EXPECT_FALSE(screens.isAllowed(kB, kRead, QStringLiteral("x")));
    EXPECT_EQ(tokenOf(screens, kB), (TaskScreenErrands::Token{1, 0}));
}

TEST(TaskScreenErrands, AKeptReadIsSeenWhenATextSentToTheModelHoldsIt)
{
    TaskScreenErrands screens;
    keep(screens, tokenOf(screens, kA), kA, 1, QStringLiteral("Inbox: 3 unread"));

    screens.noteSeen(kA, {QStringLiteral("something else")}, {});
    EXPECT_FALSE(seen(screens, kA));
    // One matching text in the list is enough, and the kept text may sit inside a larger one, here
    // as a value in a JSON object.
    screens.noteSeen(kA, {QStringLiteral("x"), QStringLiteral("{\"r\":\"Inbox: 3 unread\"}")}, {});
    EXPECT_TRUE(seen(screens, kA));
    // Nothing was kept for kB, so there is nothing to mark, whatever was sent.
    screens.noteSeen(kB, {QStringLiteral("Inbox")}, {});
    EXPECT_FALSE(seen(screens, kB));
}

TEST(TaskScreenErrands, AReadSentOnlyInScrubbedFormIsStillSeen)
{
    TaskScreenErrands screens;
    const QString secret = QStringLiteral("sk-live-12345678");
    keep(screens, tokenOf(screens, kA), kA, 1, QStringLiteral("token: ") + secret);
    const SecretScrubber scrubber({secret});
    const QString sent = scrubber.scrubText(QStringLiteral("token: ") + secret);
    ASSERT_FALSE(sent.contains(secret));

    screens.noteSeen(kA, {sent}, {});
    // The sent text has the mask where the kept text has the secret, so a plain search fails.
    // Passing the scrubber's needles lets noteSeen() recognise the scrubbed form as well.
    EXPECT_FALSE(seen(screens, kA));
    screens.noteSeen(kA, {sent}, scrubber.needles());
    EXPECT_TRUE(seen(screens, kA));
}

TEST(TaskScreenErrands, AReadKeptWhileASearchRunsIsNotMarkedByIt)
{
    TaskScreenErrands screens;
    keep(screens, tokenOf(screens, kA), kA, 1, QStringLiteral("same words"));
    // A new read is kept after the search found the old text and before it
    // marks anything; the new read's text would match too.
    screens.setSearchedHookForTests([&] { keep(screens, tokenOf(screens, kA), kA, 2, QStringLiteral("same")); });

    // The search matches read 1, then the hook replaces it with read 2, whose text "same" also
    // occurs in "same words". Comparing texts again could not tell the two apart, so the mark has
    // to depend on the read still being the one that was searched for.
    screens.noteSeen(kA, {QStringLiteral("same words")}, {});

    EXPECT_FALSE(seen(screens, kA));
    EXPECT_EQ(std::any_cast<int>(*screens.keptRead(kA)), 2);
}

} // namespace

}  // namespace TaskScreenErrandsTests
