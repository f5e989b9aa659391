// The tap tool's argument check, its card and the results after an action.
#include "OruMac/Screen/Tools/MacScreenTapTool.h"

#include <gtest/gtest.h>

namespace {

TaskArguments arguments(const char *json)
{
    return TaskArguments::parse(QString::fromUtf8(json));
}

MacScreenNode button(std::optional<QString> title)
{
    MacScreenNode node;
    node.role = QStringLiteral("AXButton");
    node.title = std::move(title);
    node.press = true;
    return node;
}

TEST(ScreenTapTests, ArgumentsNeedANodeAndRefuseOnlyATrueLong)
{
    const QString noNode = QStringLiteral("node must be an id from the latest screen_read, such as n12");
    const QString noLong = QStringLiteral("long is not available on this computer");
    struct Case
    {
        const char *json;
        std::optional<QString> problem;
    };
    const Case cases[] = {
        {R"({"node":"n12"})", std::nullopt},
        {R"({"node":"n12","long":false})", std::nullopt},
        {R"({"node":"n12","long":"yes"})", std::nullopt},
        {R"({"node":"n12","long":3})", std::nullopt},
        {R"({"node":"n12","long":true})", noLong},
        {R"({"node":"n12","long":"TRUE"})", noLong},
        {R"({"node":"n0","long":true})", noNode},
        {R"({})", noNode},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MacScreenTapTool::checkArguments(arguments(c.json)), c.problem) << c.json;
}

TEST(ScreenTapTests, TheCardNamesTheItemAndTheApp)
{
    MacScreenApp app;
    app.name = QStringLiteral("Mail");
    EXPECT_EQ(MacScreenTapTool::detail(button(QStringLiteral("Send")), app), QStringLiteral("“Send” in Mail"));

    // Nothing to name it by: the kind of thing is shown.
    app.name.clear();
    app.bundle = QStringLiteral("org.example.Mail");
    EXPECT_EQ(MacScreenTapTool::detail(button(std::nullopt), app),
              QStringLiteral("“an unnamed button” in org.example.Mail"));

    // A label from another app cannot hide words from the person.
    MacScreenNode sneaky = button(QStringLiteral("Cancel") + QChar(0x202E) + QStringLiteral("dneS"));
    app.bundle.reset();
    EXPECT_EQ(MacScreenTapTool::detail(sneaky, app), QStringLiteral("“Cancel\\u{202E}dneS” in "));

    // Long labels are cut for the card.
    const QString longTitle(200, QLatin1Char('x'));
    EXPECT_EQ(MacScreenActed::cardLabel(button(longTitle)), QString(80, QLatin1Char('x')) + QStringLiteral("…"));
}

TEST(ScreenTapTests, ResultsAfterAnActionShowTheScreenOrSayHowToSeeIt)
{
    const TaskToolOutcome withScreen = MacScreenActed::outcome(
        {{QStringLiteral("done"), MacScreenJSON::Value(true)}}, MacScreenActed::Shown{QStringLiteral("{\"windows\":[]}"), 1});
    EXPECT_EQ(withScreen.content, QStringLiteral("{\"done\":true,\"screen\":{\"windows\":[]}}"));
    EXPECT_EQ(withScreen.sent, QStringLiteral("1 screen item"));
    EXPECT_EQ(withScreen.status, TaskStepOutcome::done);

    const TaskToolOutcome emptyScreen = MacScreenActed::outcome(
        {{QStringLiteral("done"), MacScreenJSON::Value(false)}}, MacScreenActed::Shown{QStringLiteral("{}"), 0});
    EXPECT_EQ(emptyScreen.content, QStringLiteral("{\"done\":false,\"screen\":{}}"));
    EXPECT_FALSE(emptyScreen.sent.has_value());
    // A failed press is still a step that ran.
    EXPECT_EQ(emptyScreen.status, TaskStepOutcome::done);

    const TaskToolOutcome noted =
        MacScreenActed::outcome({{QStringLiteral("done"), MacScreenJSON::Value(false)}}, std::nullopt);
    EXPECT_EQ(noted.content, QStringLiteral("{\"done\":false,\"note\":\"Use screen_read to see the screen now.\"}"));
    EXPECT_FALSE(noted.sent.has_value());

    const TaskToolOutcome late = MacScreenActed::timedOut(MacScreenActed::tapTimedOutNote());
    EXPECT_EQ(late.content, QStringLiteral("{\"note\":\"The app did not answer in time. The click may have happened. "
                                           "Read the screen before you try again.\"}"));
    EXPECT_EQ(late.status, TaskStepOutcome::failed);
    EXPECT_FALSE(late.sent.has_value());
}

} // namespace
