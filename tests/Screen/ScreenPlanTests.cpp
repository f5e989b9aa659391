// The keys and cards of the approval step, and when an allowance for the
// rest of the errand is recorded.
#include "Screen/ScreenGateFixture.h"

namespace ScreenPlanTests {

namespace {

// Adds nothing of its own: app, errands, access and the ready-made plan come from the gate
// fixture, and the tests below change copies of them or reset them.
class ScreenPlanTests : public ScreenGateFixture
{
};

TEST(ScreenApprovalKeysTests, OnlyAnAppWhoseIdMatchesItsVouchedIdentityHasAnAppKey)
{
    // The key joins the two parts of the signed identity, as in "deb:mail/org.a.Mail". With no
    // bundle the identity alone is enough, but a bundle that contradicts it gives no key. The
    // manual key exists in each row: the bundle, or the pid as text when there is none.
    const struct
    {
        std::optional<QString> bundle;
        std::optional<SignedIdentity> identity;
        std::optional<QString> key;
        QString manual;
    } cases[] = {
        {QStringLiteral("org.a.Mail"), vouched("org.a.Mail", "deb:mail"), QStringLiteral("deb:mail/org.a.Mail"),
         QStringLiteral("org.a.Mail")},
        {std::nullopt, vouched("org.a.Mail", "deb:mail"), QStringLiteral("deb:mail/org.a.Mail"), QStringLiteral("77")},
        {QStringLiteral("org.a.Other"), vouched("org.a.Mail", "deb:mail"), std::nullopt, QStringLiteral("org.a.Other")},
        {QStringLiteral("org.a.Mail"), std::nullopt, std::nullopt, QStringLiteral("org.a.Mail")},
    };
    for (const auto &row : cases) {
        const ScreenApp app = liveApp(77, row.bundle, row.identity);
        EXPECT_EQ(ScreenApproval::appKey(app), row.key);
        EXPECT_EQ(ScreenApproval::verified(app), row.key.has_value());
        EXPECT_EQ(ScreenApproval::manualKey(app), row.manual);
    }
}

TEST_F(ScreenPlanTests, CardsOfferTheErrandOnlyWhenTheAppNeedNotBeAskedEveryTime)
{
    // A copy without signed identity, so that the fixture's app stays verified for the other rows.
    ScreenApp unverified = app;
    unverified.signedIdentity.reset();
    const struct
    {
        ScreenReach reach;
        ScreenApp app;
        bool offers;
        std::optional<QString> warning;
    } cases[] = {
        {ScreenReach::ordinary, app, true, std::nullopt},
        {ScreenReach::askEveryTime, app, false, ScreenApproval::everyTimeWarning()},
        {ScreenReach::askEveryTime, unverified, false, ScreenApproval::unverifiedWarning()},
    };
    // The last row would earn both warnings, being unverified and asked every time; the card must
    // then carry the one about the missing verification.
    for (const auto &row : cases) {
        ScreenPlan plan = sendPlan(row.reach);
        plan.app = row.app;
        const TaskApproval card = ScreenApproval::card(QStringLiteral("screen_tap"), plan);
        EXPECT_EQ(card.toolName, QStringLiteral("screen_tap"));
        EXPECT_EQ(card.heading, plan.heading);
        EXPECT_EQ(card.detail, plan.detail);
        EXPECT_FALSE(card.snapshot);
        EXPECT_EQ(card.offersForErrand, row.offers);
        EXPECT_EQ(card.warning, row.warning);
    }
}

TEST_F(ScreenPlanTests, AnAllowanceIsRecordedOnlyForAForErrandAnswerInAVerifiedOrdinaryAppWithACurrentToken)
{
    const QString errand = QString::fromLatin1(kErrand);
    const QString key = *ScreenApproval::appKey(app);
    // Each value breaks one condition while the others still hold, so a failing row names the
    // condition that was not checked. Only the untouched case may leave an allowance behind.
    enum class Spoil { nothing, answerAllow, everyTime, unverified, noToken, forgotten };
    const struct
    {
        Spoil spoil;
        bool recorded;
    } cases[] = {
        {Spoil::nothing, true},     {Spoil::answerAllow, false}, {Spoil::everyTime, false},
        {Spoil::unverified, false}, {Spoil::noToken, false},     {Spoil::forgotten, false},
    };
    ScriptedScreenTool tool;
    for (const auto &row : cases) {
        // The rows share one errand and one key. Without this reset the allowance recorded by the
        // first row would still be there for the rows that expect none.
        errands.forgetAll();
        auto record = std::make_shared<LiveRecord>();
        ScreenCall call(arguments(), liveFor(record));
        {
            // The token is taken under a hold that ends with this block, so nothing is held any
            // more when the errand is forgotten or the allowance recorded below.
            const auto held = errands.hold();
            call.token = errands.token(held, call.errand);
        }
        call.answer = TaskApprovalAnswer::forErrand;
        ScreenPlan plan = sendPlan();
        switch (row.spoil) {
        case Spoil::nothing:
            break;
        case Spoil::answerAllow:
            call.answer = TaskApprovalAnswer::allow;
            break;
        case Spoil::everyTime:
            plan.reach = ScreenReach::askEveryTime;
            break;
        case Spoil::unverified:
            // The bundle no longer matches the signed identity, so the plan's app has no key. The
            // check below still looks under the key of the untouched app.
            plan.app.bundle = QStringLiteral("org.example.Other");
            break;
        case Spoil::noToken:
            call.token.reset();
            break;
        case Spoil::forgotten:
            // The call keeps its token here, but it was handed out before the reset and no longer
            // counts as current.
            errands.forgetErrand(errand); // the errand was reset while the call ran
            break;
        }
        access->recordAllowance(call, tool, plan);
        EXPECT_EQ(errands.isAllowed(errand, QStringLiteral("screen.act"), key), row.recorded) << int(row.spoil);
    }
}

TEST_F(ScreenPlanTests, ACardAnsweredWhileTheNoticeIsUpTravelsThroughTheNoticeOperation)
{
    auto tool = tapTool();
    auto record = std::make_shared<LiveRecord>();
    QStringList noticed;
    // Stands in for the notice shown while a card waits. It must call wait and pass its result on,
    // since the answer reaches the call through it; noting the errand key proves that this path
    // was taken, and just once.
    ScreenNoticeOperation notice = [&noticed](QString errandKey, ScreenAnswerWait wait) {
        noticed << errandKey;
        return wait();
    };
    const TaskToolOutcome outcome = OruTest::run(access->runCall(tool, arguments(), liveFor(record), notice));
    EXPECT_EQ(outcome.content, QStringLiteral("{\"done\":true}"));
    EXPECT_EQ(noticed, QStringList{QString::fromLatin1(kErrand)});
    EXPECT_EQ(record->cards.size(), 1);
}

} // namespace

}  // namespace ScreenPlanTests
