// The tap tool's argument check, its card and the results after an action.
#include "oru/Screen/Tools/ScreenTapTool.h"
#include "Screen/ScreenTapFixture.h"

#include <gtest/gtest.h>

namespace ScreenTapTests {

namespace {

TaskArguments arguments(const char *json)
{
    return TaskArguments::parse(QString::fromUtf8(json));
}

// Without a title the node keeps `nullopt`, which is how the test for the unnamed wording gets its
// button.
ScreenNode button(std::optional<QString> title)
{
    ScreenNode node;
    node.role = QStringLiteral("push button");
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
    // `long` is refused only when it reads as true, as the boolean or as the text "TRUE"; "yes"
    // and 3 pass as if it were absent. The node is judged first: "n0" with a true `long` gives the
    // node's message, not the one about `long`.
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
        EXPECT_EQ(ScreenTapTool::checkArguments(arguments(c.json)), c.problem) << c.json;
}

TEST(ScreenTapTests, TheCardNamesTheItemAndTheApp)
{
    ScreenApp app;
    app.name = QStringLiteral("Mail");
    EXPECT_EQ(ScreenTapTool::detail(button(QStringLiteral("Send")), app), QStringLiteral("“Send” in Mail"));

    // Nothing to name it by: the kind of thing is shown.
    app.name.clear();
    // The bundle id stands in only once the name is empty.
    app.bundle = QStringLiteral("org.example.Mail");
    EXPECT_EQ(ScreenTapTool::detail(button(std::nullopt), app),
              QStringLiteral("“an unnamed button” in org.example.Mail"));

    // A label from another app cannot hide words from the person.
    ScreenNode sneaky = button(QStringLiteral("Cancel") + QChar(0x202E) + QStringLiteral("dneS"));
    // With the name empty and the bundle gone, nothing follows "in", which is why the expected
    // text ends with a space.
    app.bundle.reset();
    EXPECT_EQ(ScreenTapTool::detail(sneaky, app), QStringLiteral("“Cancel\\u{202E}dneS” in "));

    // Long labels are cut for the card.
    const QString longTitle(200, QLatin1Char('x'));
    // The ellipsis is added after the 80 kept characters, so the card's label is 81 characters
    // long.
    EXPECT_EQ(ScreenActed::cardLabel(button(longTitle)), QString(80, QLatin1Char('x')) + QStringLiteral("…"));
}

TEST(ScreenTapTests, ResultsAfterAnActionShowTheScreenOrSayHowToSeeIt)
{
    // The document is placed under "screen" as JSON, not as a quoted string, and the count beside
    // it becomes the "1 screen item" text.
    const TaskToolOutcome withScreen = ScreenActed::outcome(
        {{QStringLiteral("done"), ScreenJSON::Value(true)}}, ScreenActed::Shown{QStringLiteral("{\"windows\":[]}"), 1});
    EXPECT_EQ(withScreen.content, QStringLiteral("{\"done\":true,\"screen\":{\"windows\":[]}}"));
    EXPECT_EQ(withScreen.sent, QStringLiteral("1 screen item"));
    EXPECT_EQ(withScreen.status, TaskStepOutcome::done);

    // A count of 0 leaves `sent` unset rather than giving "0 screen items".
    const TaskToolOutcome emptyScreen = ScreenActed::outcome(
        {{QStringLiteral("done"), ScreenJSON::Value(false)}}, ScreenActed::Shown{QStringLiteral("{}"), 0});
    EXPECT_EQ(emptyScreen.content, QStringLiteral("{\"done\":false,\"screen\":{}}"));
    EXPECT_FALSE(emptyScreen.sent.has_value());
    // A failed press is still a step that ran.
    EXPECT_EQ(emptyScreen.status, TaskStepOutcome::done);

    // Without a `Shown` there is no "screen" key, and a note tells the model how to get one.
    const TaskToolOutcome noted =
        ScreenActed::outcome({{QStringLiteral("done"), ScreenJSON::Value(false)}}, std::nullopt);
    EXPECT_EQ(noted.content, QStringLiteral("{\"done\":false,\"note\":\"Use screen_read to see the screen now.\"}"));
    EXPECT_FALSE(noted.sent.has_value());

    // There is no "done" key here, because neither true nor false is known. Unlike a press that
    // plainly failed, this step counts as failed.
    const TaskToolOutcome late = ScreenActed::timedOut(ScreenActed::tapTimedOutNote());
    EXPECT_EQ(late.content, QStringLiteral("{\"note\":\"The app did not answer in time. The click may have happened. "
                                           "Read the screen before you try again.\"}"));
    EXPECT_EQ(late.status, TaskStepOutcome::failed);
    EXPECT_FALSE(late.sent.has_value());
}

} // namespace

namespace {

class ScreenTapRunTests : public ScreenToolsFixture
{
protected:
    // Folds the outcome and the refusal into one text, which is enough where only the wording
    // counts. Tests that need the status, `sent` or the kind of failure use `call` itself.
    QString tapOn(const QString &id) { return call(tapper, QStringLiteral(R"({"node":"%1"})").arg(id)).content(); }
};

const QString kNote = QStringLiteral("Use screen_read to see the screen now.");

TEST_F(ScreenTapRunTests, ATapPressesTheItemAndSaysHowToSeeTheScreen)
{
    const auto read = readSeen();
    const QString id = idOf(read, QStringLiteral("Send"));
    ASSERT_FALSE(id.isEmpty()) << read.content().toStdString();
    const auto tapped = call(tapper, QStringLiteral(R"({"node":"%1"})").arg(id));
    EXPECT_EQ(tapped.content(), QStringLiteral("{\"done\":true,\"note\":\"%1\"}").arg(kNote));
    EXPECT_EQ(send->presses, 1);
    // The first card asked for the read and the second for the tap. Reading was not allowed for
    // the whole errand, so the result carries the note and not the screen.
    ASSERT_EQ(record->cards.size(), 2);
    EXPECT_EQ(record->cards[1].heading, QStringLiteral("Oru wants to click"));
    EXPECT_EQ(record->cards[1].detail, QStringLiteral("“Send” in Mail"));
}

TEST_F(ScreenTapRunTests, WithReadingAllowedForTheErrandTheScreenComesBack)
{
    // The same answer goes to the card for the read and to the one for the tap, so both are
    // allowed for the rest of the errand. It has to be set before the first read asks.
    record->answer = TaskApprovalAnswer::forErrand;
    const auto read = readSeen();
    const auto tapped = call(tapper, QStringLiteral(R"({"node":"%1"})").arg(idOf(read, QStringLiteral("Send"))));
    ASSERT_TRUE(tapped.outcome.has_value()) << tapped.content().toStdString();
    // Only the start is compared, since the rest is the whole screen document.
    EXPECT_TRUE(tapped.content().startsWith(QStringLiteral("{\"done\":true,\"screen\":{\"front\":")))
        << tapped.content().toStdString();
    EXPECT_TRUE(tapped.outcome->sent.has_value());
    // The tap was allowed for the rest of the errand too: the next tap asks nobody.
    const qsizetype cards = record->cards.size();
    const auto again = readSeen();
    EXPECT_EQ(record->cards.size(), cards);
    call(tapper, QStringLiteral(R"({"node":"%1"})").arg(idOf(again, QStringLiteral("Send"))));
    EXPECT_EQ(record->cards.size(), cards);
    // Two presses with no new card: the approval skipped the question, not the tap.
    EXPECT_EQ(send->presses, 2);
}

TEST_F(ScreenTapRunTests, ATextInsideAButtonPressesTheButton)
{
    const auto read = readSeen();
    // The "Open" button has no name of its own; the text belongs to a label inside it that has no
    // click action. The tap therefore has to climb to the button, while the card still shows the
    // label's text.
    const QString id = idOf(read, QStringLiteral("Open"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(tapOn(id), QStringLiteral("{\"done\":true,\"note\":\"%1\"}").arg(kNote));
    EXPECT_EQ(open->presses, 1);
    EXPECT_EQ(record->cards.last().detail, QStringLiteral("“Open” in Mail"));
}

TEST_F(ScreenTapRunTests, RefusalsBeforeAnythingIsPressed)
{
    const QString noItem = refused(QStringLiteral("no item has this id; read the screen again with screen_read"));
    const QString changed = refused(QStringLiteral("The screen changed after screen_read. Read it again."));
    // No read yet.
    EXPECT_EQ(tapOn(QStringLiteral("n1")), noItem);
    // A read the model has not been sent.
    const auto unseen = call(reader, QStringLiteral("{}"));
    // The plain `call` skips the `noteSeen` step of `readSeen`. The id exists in the kept read,
    // but the model has not been shown it, so the answer is "changed" and not "no item".
    EXPECT_EQ(tapOn(idOf(unseen, QStringLiteral("Send"))), changed);
    // An id the read does not have.
    readSeen();
    EXPECT_EQ(tapOn(QStringLiteral("n999")), noItem);
    // A text with no pressable element above it.
    const auto read = readSeen();
    // Neither the row's label nor the scroll pane around it has a click action, so climbing finds
    // nothing to press.
    EXPECT_EQ(tapOn(idOf(read, QStringLiteral("Row 1"))), refused(QStringLiteral("this item cannot be tapped")));
    // One check covers every refusal above, because the presses would add up over the whole test.
    EXPECT_EQ(send->presses + open->presses, 0);
}

TEST_F(ScreenTapRunTests, AButtonThatMovedAfterTheCardIsNotPressed)
{
    const auto read = readSeen();
    // Set after the read, so it runs while the tap's card is open and not the read's. The item
    // still matched when the card was made, so only a second look after the answer can notice the
    // move.
    record->whileAsking = [this] { place(send, 300, 300, 80, 20); };
    EXPECT_EQ(tapOn(idOf(read, QStringLiteral("Send"))),
              refused(QStringLiteral("The screen changed after screen_read. Read it again.")));
    EXPECT_EQ(send->presses, 0);
}

TEST_F(ScreenTapRunTests, ThePressOutcomeDecidesTheResult)
{
    // Every round takes a new read before it taps, so each result comes from the press outcome and
    // not from an outdated read.
    send->pressResult = AccessibleActionResult::failed;
    auto read = readSeen();
    EXPECT_EQ(tapOn(idOf(read, QStringLiteral("Send"))), QStringLiteral("{\"done\":false,\"note\":\"%1\"}").arg(kNote));

    send->pressResult = AccessibleActionResult::unknown;
    read = readSeen();
    const auto late = call(tapper, QStringLiteral(R"({"node":"%1"})").arg(idOf(read, QStringLiteral("Send"))));
    ASSERT_TRUE(late.outcome.has_value());
    EXPECT_EQ(late.outcome->content, QStringLiteral("{\"note\":\"The app did not answer in time. The click may have "
                                                    "happened. Read the screen before you try again.\"}"));
    EXPECT_EQ(late.outcome->status, TaskStepOutcome::failed);

    // A stop that came while the app was pressing: the press may have happened.
    send->pressResult = AccessibleActionResult::done;
    read = readSeen();
    // The stop comes from inside the press, after the checks that go before it, and the call gives
    // an outcome instead of a failure. This round is last because it cancels the record that the
    // earlier ones use.
    send->onPress = [this](AccessibleFakeNode &) { record->cancel.cancel(); };
    const auto stopped = call(tapper, QStringLiteral(R"({"node":"%1"})").arg(idOf(read, QStringLiteral("Send"))));
    ASSERT_TRUE(stopped.outcome.has_value()) << stopped.content().toStdString();
    EXPECT_EQ(stopped.outcome->content, QStringLiteral("Not done: the person stopped the task."));
}

TEST_F(ScreenTapRunTests, TappingTurnedOffIsNotPressed)
{
    const auto read = readSeen();
    // Changed after the read and for this tool alone, so the read succeeds and the id is good;
    // only the level can stop the tap.
    levels.insert(QStringLiteral("screen_tap"), TaskPermissionLevel::never);
    const auto refusedCall = call(tapper, QStringLiteral(R"({"node":"%1"})").arg(idOf(read, QStringLiteral("Send"))));
    // Checked by type and not by wording, which tells a refusal by level apart from the refusals
    // about the screen or the item.
    EXPECT_TRUE(OruTest::errorAs<TaskLevelRefusal>(refusedCall.failure).has_value());
    EXPECT_EQ(send->presses, 0);
}

} // namespace

}  // namespace ScreenTapTests
