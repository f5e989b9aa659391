// screen_read and its card over the in-memory app: the document, the kept
// read, the one-time accessibility switch and the errand-wide allowance.
#include "Screen/ScreenTapFixture.h"

namespace ScreenReadToolTests {

namespace {

// Adds nothing to the shared fixture; the empty class gives these tests a suite name of their own.
class ScreenReadToolTests : public ScreenToolsFixture
{
};

TEST(ScreenReadToolCardTests, TheCardSaysWhichAppIsInFront)
{
    // With no name set the card falls back to the bundle id; once a name is set, the name wins.
    ScreenApp app;
    app.bundle = QStringLiteral("org.example.Mail");
    EXPECT_EQ(ScreenReadTool::detail(app), QStringLiteral("org.example.Mail is in front."));
    app.name = QStringLiteral("Mail") + QChar(0x200B);
    EXPECT_EQ(ScreenReadTool::detail(app), QStringLiteral("Mail\\u{200B} is in front."));
}

TEST_F(ScreenReadToolTests, AReadGivesTheDocumentAndKeepsIt)
{
    // An argument the tool does not know must not make the read fail.
    const auto read = call(reader, QStringLiteral(R"({"anything":"ignored"})"));
    ASSERT_TRUE(read.outcome.has_value()) << read.content().toStdString();
    const Json::Value parsed = Json::parse(read.outcome->content.toUtf8());
    EXPECT_EQ(Json::toQString(parsed["front"]["app"]), QStringLiteral("Mail"));
    EXPECT_FALSE(idOf(read, QStringLiteral("Send")).isEmpty());
    EXPECT_FALSE(read.outcome->content.contains(QStringLiteral("hunter2")));
    // The expected count is taken from the document itself, so adding nodes to the fixture's
    // window does not break this check.
    const qsizetype count = parsed["windows"][0]["nodes"].size();
    EXPECT_EQ(read.outcome->sent, QStringLiteral("%1 screen items").arg(count));
    ASSERT_EQ(record->cards.size(), 1);
    EXPECT_EQ(record->cards[0].heading, QStringLiteral("Oru wants to read the screen"));
    EXPECT_EQ(record->cards[0].detail, QStringLiteral("Mail is in front."));
    EXPECT_TRUE(errands.keptRead(QString::fromLatin1(kErrand)).has_value());
}

TEST_F(ScreenReadToolTests, TheAppIsSwitchedOnOncePerErrandWithAPauseAfter)
{
    call(reader, QStringLiteral("{}"));
    EXPECT_EQ(fake.app()->manualAccessibilityAsks, 1);
    // Just a lower bound is set on the pauses of the first read; what matters is that the second
    // read adds none.
    const int firstPauses = pauses;
    EXPECT_GE(firstPauses, 1);
    call(reader, QStringLiteral("{}"));
    EXPECT_EQ(fake.app()->manualAccessibilityAsks, 1);
    EXPECT_EQ(pauses, firstPauses);
}

TEST_F(ScreenReadToolTests, AllowingTheRestOfTheErrandSkipsLaterReadCardsOnly)
{
    record->answer = TaskApprovalAnswer::forErrand;
    call(reader, QStringLiteral("{}"));
    ASSERT_EQ(record->cards.size(), 1);
    call(reader, QStringLiteral("{}"));
    // The waiter runs under the allowance given on the first read card, so three calls in this
    // errand leave one card.
    call(waiter, QStringLiteral(R"({"timeout_s":1})"));
    EXPECT_EQ(record->cards.size(), 1);
    // Another errand asks again.
    failureOfCall(reader, arguments(QStringLiteral("{}"), QStringLiteral("OTHER-ERRAND")), record);
    EXPECT_EQ(record->cards.size(), 2);
}

TEST_F(ScreenReadToolTests, NothingIsReadWhenTheAppIsGoneTheScreenLockedOrReadingOff)
{
    system->isLocked = true;
    EXPECT_EQ(call(reader, QStringLiteral("{}")).content(), refused(ScreenAccess::lockedText()));
    // Each cause is undone before the next is set up, so every refusal here has a single possible
    // reason.
    system->isLocked = false;
    system->list.windows.clear();
    EXPECT_EQ(call(reader, QStringLiteral("{}")).content(), refused(ScreenAccess::noAppText()));
    system->list.windows = {ScreenWindowEntry{kAppPid, 0, true}};
    // A level of never surfaces as a typed failure, unlike the two refusals above, which are
    // compared as text.
    levels.insert(QStringLiteral("screen_read"), TaskPermissionLevel::never);
    EXPECT_TRUE(OruTest::errorAs<TaskLevelRefusal>(call(reader, QStringLiteral("{}")).failure).has_value());
    EXPECT_FALSE(errands.keptRead(QString::fromLatin1(kErrand)).has_value());
}

} // namespace

}  // namespace ScreenReadToolTests
