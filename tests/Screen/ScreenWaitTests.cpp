// The wait tool's arguments, its card and the test for a text on screen.
#include "oru/Screen/Tools/ScreenWaitTool.h"
#include "Screen/ScreenTapFixture.h"

#include <gtest/gtest.h>

namespace ScreenWaitTests {

namespace {

// Feeds raw JSON through the parser, so each table row covers both the decoding of a value and the
// check on it.
TaskArguments arguments(const QString &json)
{
    return TaskArguments::parse(json);
}

// With several bad fields the text problem wins: the row with text 5 and timeout_s 0 expects the
// text message. A missing field and an explicit null both pass.
TEST(ScreenWaitTests, ArgumentsAreCheckedTextFirst)
{
    const QString badText = QStringLiteral("text must be 1 to 300 characters on one line");
    const QString badTime = QStringLiteral("timeout_s must be a whole number from 1 to 30");
    struct Case
    {
        QString json;
        // No value means the arguments are accepted; otherwise this is the exact message expected.
        std::optional<QString> problem;
    };
    // The rows sit on the edges: 300 characters pass and 301 do not, and the line separator U+2028
    // counts as a line break just as a newline does. Three spaces are a valid text, but an empty
    // one is not. For the time, 30.0 and "30" are whole numbers, while 2.5 and true are not. A
    // value of 31 is refused, not lowered to 30.
    const Case cases[] = {
        {QStringLiteral("{}"), std::nullopt},
        {QStringLiteral(R"({"text":null,"timeout_s":null})"), std::nullopt},
        {QStringLiteral(R"({"text":"   "})"), std::nullopt},
        {QStringLiteral(R"({"text":"%1"})").arg(QString(300, QLatin1Char('a'))), std::nullopt},
        {QStringLiteral(R"({"text":"%1"})").arg(QString(301, QLatin1Char('a'))), badText},
        {QStringLiteral(R"({"text":""})"), badText},
        {QStringLiteral(R"({"text":"a\nb"})"), badText},
        {QStringLiteral("{\"text\":\"a\u2028b\"}"), badText},
        {QStringLiteral(R"({"text":5,"timeout_s":0})"), badText},
        {QStringLiteral(R"({"timeout_s":30})"), std::nullopt},
        {QStringLiteral(R"({"timeout_s":30.0})"), std::nullopt},
        {QStringLiteral(R"({"timeout_s":"30"})"), std::nullopt},
        {QStringLiteral(R"({"timeout_s":0})"), badTime},
        {QStringLiteral(R"({"timeout_s":31})"), badTime},
        {QStringLiteral(R"({"timeout_s":2.5})"), badTime},
        {QStringLiteral(R"({"timeout_s":true})"), badTime},
        {QStringLiteral(R"({"timeout_s":"soon"})"), badTime},
        // "gone" only ever narrows what is waited for; a bad one is not fatal.
        {QStringLiteral(R"({"text":"x","gone":"maybe"})"), std::nullopt},
    };
    // The label is cut to 60 characters so that a failing 300-character row stays readable.
    for (const Case &c : cases)
        EXPECT_EQ(ScreenWaitTool::checkArguments(arguments(c.json)), c.problem) << c.json.left(60).toStdString();
}

// Without a text the wait is for a settled screen and "gone" has no effect. With a text, only a
// usable "gone" turns the wait round: "maybe" is read as not gone. The time defaults to 10
// seconds, so the string "5" becomes 5000 milliseconds and a missing value 10000.
TEST(ScreenWaitTests, TheWishAndItsCard)
{
    ScreenApp app;
    app.name = QStringLiteral("Mail");
    struct Case
    {
        const char *json;
        const char *key;
        qint64 milliseconds;
        const char *card;
    };
    const Case cases[] = {
        {"{}", "settled", 10000, "In Mail\nUntil the screen stops changing, up to 10 seconds"},
        {R"({"gone":true})", "settled", 10000, "In Mail\nUntil the screen stops changing, up to 10 seconds"},
        {R"({"text":"Sent","timeout_s":"5"})", "found", 5000, "In Mail\nUntil “Sent” shows, up to 5 seconds"},
        {R"({"text":"Sending","gone":true,"timeout_s":1})", "found", 1000,
         "In Mail\nUntil “Sending” goes, up to 1 second"},
        {R"({"text":"Sent","gone":"maybe"})", "found", 10000, "In Mail\nUntil “Sent” shows, up to 10 seconds"},
        {R"({"text":"a\u200Bb"})", "found", 10000, "In Mail\nUntil “a\\u{200B}b” shows, up to 10 seconds"},
    };
    for (const Case &c : cases) {
        const auto wish = ScreenWaitTool::wish(arguments(QString::fromUtf8(c.json)));
        EXPECT_EQ(wish.resultKey(), QString::fromLatin1(c.key)) << c.json;
        EXPECT_EQ(wish.milliseconds(), c.milliseconds) << c.json;
        // The cards hold curly quotes, so they have to be decoded as UTF-8.
        EXPECT_EQ(ScreenWaitTool::detail(wish, app), QString::fromUtf8(c.card)) << c.json;
    }
}

// Title, value and description are each searched, ignoring case and matching part of a text:
// "saved at" is found inside "Draft saved at noon".
TEST(ScreenWaitTests, ATextShowsInAnyNodeButAPasswordField)
{
    ScreenNode title;
    title.title = QStringLiteral("Save");
    ScreenNode value;
    value.value = QStringLiteral("Draft saved at noon");
    ScreenNode described;
    described.desc = QStringLiteral("Status: Uploading");
    ScreenNode secret;
    secret.secure = true;
    secret.value = QStringLiteral("hunter2");
    // The value and described nodes sit in the second window, so a search that stopped at the
    // first would fail. The password node shares a window with a node that does match.
    const std::vector<ScreenWindow> windows{{nullptr, QStringLiteral("Main"), std::nullopt, {title, secret}},
                                               {nullptr, std::nullopt, std::nullopt, {value, described}}};

    EXPECT_TRUE(ScreenWaitTool::textShows(QStringLiteral("SAVE"), windows));
    EXPECT_TRUE(ScreenWaitTool::textShows(QStringLiteral("saved at"), windows));
    EXPECT_TRUE(ScreenWaitTool::textShows(QStringLiteral("uploading"), windows));
    // Values are searched in other nodes, so only the secure flag can keep this one out.
    EXPECT_FALSE(ScreenWaitTool::textShows(QStringLiteral("hunter2"), windows));
    // The window's own title is not a node.
    EXPECT_FALSE(ScreenWaitTool::textShows(QStringLiteral("Main"), windows));
    EXPECT_FALSE(ScreenWaitTool::textShows(QStringLiteral("Save"), {}));
}

} // namespace

namespace {

class ScreenWaitRunTests : public ScreenToolsFixture
{
};

// No timeout_s is given, so the card shows the default of 10 seconds.
TEST_F(ScreenWaitRunTests, ATextAlreadyShownEndsTheWaitAtOnce)
{
    const auto found = call(waiter, QStringLiteral(R"({"text":"SEND"})"));
    // This must be an ASSERT, because the outcome is dereferenced below.
    ASSERT_TRUE(found.outcome.has_value()) << found.content().toStdString();
    EXPECT_TRUE(found.content().startsWith(QStringLiteral("{\"found\":true,\"screen\":{"))) << found.content().toStdString();
    EXPECT_TRUE(found.outcome->sent.has_value());
    EXPECT_EQ(record->cards.last().detail, QStringLiteral("In Mail\nUntil “SEND” shows, up to 10 seconds"));
}

TEST_F(ScreenWaitRunTests, ALabelThatChangesWhileWaitingIsFound)
{
    int passes = 0;
    // The label changes on the third pause only, so the wait has to read the screen again after
    // pausing; a single read at the start would never find "Sent".
    onPause = [this, &passes] {
        if (++passes == 3)
            send->attributes.insert(QStringLiteral("name"), AccessibleValue::ofString(QStringLiteral("Sent")));
    };
    const auto found = call(waiter, QStringLiteral(R"({"text":"Sent","timeout_s":5})"));
    EXPECT_TRUE(found.content().startsWith(QStringLiteral("{\"found\":true,\"screen\":"))) << found.content().toStdString();
    // The screen in the reply must be the one read after the change, not the first.
    EXPECT_TRUE(found.content().contains(QStringLiteral("\"text\":\"Sent\"")));
}

TEST_F(ScreenWaitRunTests, ATextThatNeverShowsTimesOutWithTheLastRead)
{
    const auto missing = call(waiter, QStringLiteral(R"({"text":"hunter2","timeout_s":1})"));
    ASSERT_TRUE(missing.outcome.has_value()) << missing.content().toStdString();
    // Password fields are never searched.
    EXPECT_TRUE(missing.content().startsWith(QStringLiteral("{\"found\":false,\"screen\":{")));
    // Running out of time is a normal answer, told by "found":false, and not a failed step.
    EXPECT_EQ(missing.outcome->status, TaskStepOutcome::done);
}

// For a "gone" wait, "found":true means the wish came true, here that the text is absent. Without
// a text the reply's key is "settled", even with "gone" set. A bad time is refused with the same
// message that checkArguments gives.
TEST_F(ScreenWaitRunTests, GoneAndSettledWaits)
{
    EXPECT_TRUE(call(waiter, QStringLiteral(R"({"text":"Not here","gone":true})")).content().startsWith(
        QStringLiteral("{\"found\":true,")));
    const auto settled = call(waiter, QStringLiteral(R"({"gone":true,"timeout_s":3})"));
    EXPECT_TRUE(settled.content().startsWith(QStringLiteral("{\"settled\":true,\"screen\":"))) << settled.content().toStdString();
    EXPECT_EQ(call(waiter, QStringLiteral(R"({"timeout_s":31})")).content(),
              refused(QStringLiteral("timeout_s must be a whole number from 1 to 30")));
}

} // namespace

}  // namespace ScreenWaitTests
