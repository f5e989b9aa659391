// The errand turn in the chat, its body, the chat's errand strip and the
// errand page opener: which runner a message finds, what the turn shows for
// each state of the errand, and what its controls do.
#include "oru/Interface/Errand/ErrandChatStrip.h"
#include "oru/Interface/Errand/ErrandChatViewsInstall.h"
#include "oru/Interface/Errand/ErrandRegistration.h"
#include "oru/Interface/Errand/ErrandPageOpener.h"
#include "oru/Interface/Errand/ErrandTurnView.h"

#include "ErrandPaneTestsFixture.h"
#include "ErrandSeamsTestsScene.h"
#include "ErrandStepRender.h"
#include "ErrandTurnFixtures.h"
#include "ErrandTurnScene.h"
#include "oru/Chat/Message.h"
#include "oru/Platform/UserDefaults.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ErrandTurnTests {

namespace {

using ErrandPaneTest::Registry;

// Builds a finished assistant message. A `taskId` of nullopt means the message names no errand at
// all, which differs from an empty or malformed id; the lookup table below tries all three.
std::shared_ptr<Message> errandMessage(std::optional<QString> taskId, const QString &content = QString())
{
    auto message = Message::create(QString::fromLatin1(Message::kRoleAssistant), content, MessageStatus::Done);
    message->setTaskId(std::move(taskId));
    return message;
}

// QUuid::toString writes lower-case hex digits, so the text is raised to upper case. The fold key
// of a transcript is compared with exactly this form, so the two must stay alike.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// GoogleTest makes a new fixture object for each test, so no test sees another's errands. The
// services hold a plain pointer into `registry`; the turns are locals of the test bodies and so
// are gone before the registry is.
class ErrandTurnTest : public ::testing::Test
{
protected:
    ErrandTurnView::Services services() { return {registry.runners.get(), {}, {}}; }
    Registry registry;
};

// Runs each id through both the static lookup and a whole turn, so the two cannot drift apart.
// Anything that does not lead to a stored errand ends in the same state: no runner, the gone line
// and the message's own text.
TEST_F(ErrandTurnTest, OnlyAMessageNamingAStoredErrandFindsARunner)
{
    const OruTask stored = registry.stored(ErrandPaneTest::record(TaskStatus::done, 1));
    const struct
    {
        const char *name;
        std::optional<QString> taskId;
        // Also settles the other expectations: the turn has a runner exactly when this is true,
        // and shows the gone line and the content exactly when it is false.
        bool finds;
    } cases[] = {
        {"no errand id", std::nullopt, false},
        {"not a UUID", QStringLiteral("errand-1"), false},
        {"an empty id", QString(), false},
        {"an errand not in the store", idText(QUuid::createUuid()), false},
        {"a stored errand", idText(stored.id), true},
        {"a stored errand, lower case", stored.id.toString(QUuid::WithoutBraces), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto runner = ErrandTurnView::runner(*errandMessage(c.taskId), registry.runners.get());
        EXPECT_EQ(runner != nullptr, c.finds);
        // EXPECT_EQ lets the test go on after a mismatch, so the runner is checked again before it
        // is read.
        if (runner) {
            EXPECT_EQ(runner->task().id, stored.id);
        }
        // The message needs words here. With empty content `showsContent()` would be false for a
        // gone errand too, and the last check of the loop would fail for the first four cases.
        ErrandTurnView turn(errandMessage(c.taskId, QStringLiteral("Booked.")), services());
        EXPECT_EQ(turn.hasRunner(), c.finds);
        EXPECT_EQ(turn.showsGoneLine(), !c.finds);
        EXPECT_EQ(turn.showsContent(), !c.finds);
    }
    // Without a registry even the id of a stored errand finds no runner, and the lookup returns
    // null.
    EXPECT_EQ(ErrandTurnView::runner(*errandMessage(idText(stored.id)), nullptr), nullptr);
}

// The id is not a UUID, so both cases are gone errands and only the content differs. The gone line
// shows in both; an empty message merely leaves out the text above or below it.
TEST_F(ErrandTurnTest, AGoneErrandShowsTheTextOnlyWhenThereIsOne)
{
    const struct
    {
        QString content;
        bool showsContent;
    } cases[] = {{QStringLiteral("Your train is booked."), true}, {QString(), false}};
    for (const auto &c : cases) {
        ErrandTurnView turn(errandMessage(QStringLiteral("not-a-uuid"), c.content), services());
        EXPECT_FALSE(turn.hasRunner());
        EXPECT_EQ(turn.showsContent(), c.showsContent);
        EXPECT_EQ(turn.content(), c.content);
        EXPECT_TRUE(turn.showsGoneLine());
        EXPECT_EQ(turn.goneLine(), QStringLiteral("This errand is no longer on this computer."));
    }
}

// The turn is built while its errand is stored and must notice the deletion by itself, since the
// same object is asked again afterwards.
TEST_F(ErrandTurnTest, TheTurnFollowsItsErrandLeavingTheStore)
{
    const OruTask stored = registry.stored(ErrandPaneTest::record(TaskStatus::done, 1));
    const auto message = errandMessage(idText(stored.id), QStringLiteral("Done."));
    ErrandTurnView turn(message, services());
    ASSERT_TRUE(turn.hasRunner());
    // The fold key comes from the id of the message, not from that of the errand, so open or
    // closed steps belong to one message.
    EXPECT_EQ(turn.body()->transcript()->foldKey(), idText(message->id()));
    // The spy has to exist before the errand is deleted, or the signal would be missed.
    QSignalSpy bodyChanged(&turn, &ErrandTurnView::bodyChanged);

    registry.runners->deleteTask(stored.id);
    EXPECT_FALSE(turn.hasRunner());
    EXPECT_TRUE(turn.showsContent());
    // At least one signal is asked for, not an exact number, so a deletion may announce itself
    // more than once.
    EXPECT_GE(bodyChanged.size(), 1);
}

// The status `approving` alone shows no card. The card appears once the runner's approver is asked
// a question, and goes again when that question has its answer.
TEST_F(ErrandTurnTest, ThePendingApprovalShowsItsCardUntilAnswered)
{
    const OruTask stored = registry.stored(ErrandPaneTest::record(TaskStatus::approving, 1));
    ErrandTurnView turn(errandMessage(idText(stored.id)), services());
    ASSERT_TRUE(turn.hasRunner());
    ErrandTurnBody &body = *turn.body();
    EXPECT_FALSE(body.showsApproval());

    TaskApproval approval;
    approval.toolName = QStringLiteral("run_shell");
    approval.heading = QStringLiteral("Run a command");
    approval.detail = QStringLiteral("ls ~/Downloads");
    std::optional<TaskApprovalAnswer> answer;
    // The coroutine reaches its captures through the lambda object, so `ask` is a named local that
    // outlives the wait. Calling a temporary lambda instead would leave the resumed coroutine with
    // dangling captures.
    auto ask = [&]() -> QCoro::Task<void> {
        QCoro::Task<TaskApprovalAnswer> asking = body.runner().approver().answer(approval);
        answer = co_await std::move(asking);
    };
    // A QCoro task starts running when it is called, so it has reached the approver and is
    // suspended there before the next line. That is why the card can be checked without turning
    // the event loop.
    QCoro::Task<void> asking = ask();
    EXPECT_TRUE(body.showsApproval());
    EXPECT_EQ(body.approvalCard()->heading(), QStringLiteral("Run a command"));
    EXPECT_FALSE(body.showsStop()); // approving is not waiting on an answer

    body.approvalCard()->decide(true);
    // The coroutine may resume only from the event loop, so the loop is turned until it has
    // written `answer`. Should the wait run out, `answer` is still empty and the comparison below
    // fails.
    OruTest::spinUntil([&] { return answer.has_value(); });
    EXPECT_EQ(answer, TaskApprovalAnswer::allow);
    EXPECT_FALSE(body.showsApproval());
    EXPECT_FALSE(body.approvalCard()->shown());
}

// The static rule is checked for the six statuses that must not offer the stop. The one that does,
// an errand with an open question, is then taken through a real turn and stopped.
TEST_F(ErrandTurnTest, StopShowsOnlyWhileWaitingAndStopsTheErrand)
{
    for (TaskStatus status : {TaskStatus::running, TaskStatus::approving, TaskStatus::paused, TaskStatus::done,
                              TaskStatus::stopped, TaskStatus::failed}) {
        OruTask task = ErrandPaneTest::record(status);
        EXPECT_FALSE(ErrandTurnBody::showsStop(task)) << toRaw(status).toStdString();
    }
    // This record carries an open question, which is why the turn offers the stop and the
    // transcript shows the question at the same time.
    const OruTask stored = registry.stored(ErrandPaneTest::asking());
    ErrandTurnView turn(errandMessage(idText(stored.id)), services());
    ASSERT_TRUE(turn.hasRunner());
    ErrandTurnBody &body = *turn.body();
    EXPECT_TRUE(body.showsStop());
    EXPECT_EQ(body.stopTitle(), QStringLiteral("Stop errand"));
    EXPECT_TRUE(body.transcript()->showsQuestion());

    QSignalSpy changed(&body, &ErrandTurnBody::stateChanged);
    body.stop();
    // The stop need not be finished when `stop()` returns, so the status is awaited before the
    // controls are checked. Stopping takes away the question as well as the stop control.
    OruTest::spinUntil([&] { return body.runner().task().status == TaskStatus::stopped; });
    EXPECT_EQ(body.runner().task().status, TaskStatus::stopped);
    EXPECT_FALSE(body.showsStop());
    EXPECT_FALSE(body.transcript()->showsQuestion());
    EXPECT_GE(changed.size(), 1);
}

// Either source is enough for the line: words kept in the record as unsent, or a failure handed in
// beside it. The first part tries the rule alone, the second a turn over a stored record.
TEST_F(ErrandTurnTest, AFollowUpFailureOrAnUnsentFollowUpShowsTheLine)
{
    const struct
    {
        std::optional<QString> unsent;
        // What counts is whether a value is present, not what it says: the last case is a failure
        // with an empty text and still shows the line.
        std::optional<QString> failure;
        bool shows;
    } cases[] = {
        {std::nullopt, std::nullopt, false},
        {QStringLiteral("and the hotel"), std::nullopt, true},
        {std::nullopt, QStringLiteral("and the hotel"), true},
        {std::nullopt, QString(), true},
    };
    for (const auto &c : cases) {
        OruTask task = ErrandPaneTest::record(TaskStatus::done);
        task.unsentFollowUp = c.unsent;
        EXPECT_EQ(ErrandTurnBody::showsFollowUpFailure(task, c.failure), c.shows);
    }
    OruTask task = ErrandPaneTest::record(TaskStatus::done);
    // Only the record says that the follow-up was not sent; no follow-up is attempted here. The
    // line therefore also shows for an errand that merely comes from the store with such words in
    // it.
    task.unsentFollowUp = QStringLiteral("and the hotel");
    const OruTask stored = registry.stored(task);
    ErrandTurnView turn(errandMessage(idText(stored.id)), services());
    ASSERT_TRUE(turn.hasRunner());
    EXPECT_TRUE(turn.body()->showsFollowUpFailure());
    EXPECT_EQ(turn.body()->followUpFailureLine(), QStringLiteral("Oru could not send your follow-up. Try again."));
}

// Having no errand counts as not live. A paused errand is not live either, although it has not
// ended.
TEST(ErrandStripRules, LiveOnlyWhileRunningWaitingOrApproving)
{
    EXPECT_FALSE(ErrandStrip::isLive(std::nullopt));
    const struct
    {
        TaskStatus status;
        bool live;
    } cases[] = {
        {TaskStatus::running, true}, {TaskStatus::waiting, true},  {TaskStatus::approving, true},
        {TaskStatus::paused, false}, {TaskStatus::done, false},    {TaskStatus::stopped, false},
        {TaskStatus::failed, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ErrandStrip::isLive(ErrandPaneTest::record(c.status)), c.live) << toRaw(c.status).toStdString();
}

// Live and running are different things: a waiting errand is live by the rule above, yet its strip
// does not run. The steps are filtered by kind, so words and notes never reach the strip.
TEST_F(ErrandTurnTest, TheStripTakesToolStepsOnlyAndRunsWhileWorking)
{
    const struct
    {
        TaskStatus status;
        bool running;
    } cases[] = {{TaskStatus::running, true}, {TaskStatus::approving, true}, {TaskStatus::waiting, false}};
    for (const auto &c : cases) {
        OruTask task = ErrandPaneTest::record(c.status, 2);
        // The note goes between the two tool steps, so a strip that merely cut off the end of the
        // list would be caught. Three steps go in and two come out.
        task.steps.insert(1, ErrandTurnFixtures::textStep(TaskStep::Kind::note, QStringLiteral("Stopped.")));
        RunnerTest::Harness harness;
        const TaskStepStrip::Values values = ErrandStrip::valuesOf(harness.make(task));
        EXPECT_EQ(values.steps.size(), 2);
        EXPECT_EQ(values.running, c.running);
        for (const TaskStep &step : values.steps)
            EXPECT_EQ(step.kind, TaskStep::Kind::tool);
    }
    // Only model and note steps: nothing for the strip.
    OruTask talk = ErrandPaneTest::record(TaskStatus::running);
    // Replaces the whole list, so the record has no tool step left and the strip's list must be
    // empty even though the errand is running.
    talk.steps = {ErrandTurnFixtures::textStep(TaskStep::Kind::model, QStringLiteral("Thinking it over."))};
    RunnerTest::Harness harness;
    EXPECT_TRUE(ErrandStrip::valuesOf(harness.make(talk)).steps.isEmpty());
}

// One strip object is kept throughout. It first finds the finished errand, then has to move to the
// running one stored after it was made, without being built again.
TEST_F(ErrandTurnTest, TheConversationStripFollowsItsLatestErrandAndStopsIt)
{
    const QUuid conversation = QUuid::createUuid();
    OruTask older = ErrandPaneTest::record(TaskStatus::done, 1);
    older.conversationId = conversation;
    // Puts this errand a minute before the fixtures' start time, so that the order by creation is
    // clear and does not rest on the order of storing.
    older.createdAt = RunnerTest::kStart.addSecs(-60);
    registry.stored(older);
    // No parent is given, so the caller owns the returned strip and holds it in a unique_ptr.
    std::unique_ptr<ErrandStrip> strip(ErrandStrip::forConversation(registry.runners.get(), conversation));
    ASSERT_NE(strip->runner(), nullptr);
    EXPECT_EQ(strip->runner()->task().id, older.id);
    EXPECT_FALSE(strip->live());

    OruTask newer = ErrandPaneTest::record(TaskStatus::running, 1);
    newer.conversationId = conversation;
    registry.stored(newer);
    ASSERT_NE(strip->runner(), nullptr);
    EXPECT_EQ(strip->runner()->task().id, newer.id);
    EXPECT_TRUE(strip->live());
    EXPECT_TRUE(strip->strip()->showsStop());

    strip->strip()->stop();
    // The runner is asked for anew on each pass, since the strip may change the runner it points
    // to. The status may change only after `stop()` has returned.
    OruTest::spinUntil([&] { return strip->runner()->task().status == TaskStatus::stopped; });
    EXPECT_EQ(strip->runner()->task().status, TaskStatus::stopped);
    EXPECT_FALSE(strip->live());

    // A conversation without errands still gets a strip object, but one with no runner. Callers
    // must check `runner()` before they use it.
    std::unique_ptr<ErrandStrip> none(ErrandStrip::forConversation(registry.runners.get(), QUuid::createUuid()));
    EXPECT_EQ(none->runner(), nullptr);
    EXPECT_FALSE(none->live());
}

// The opener acts on the change from false to true and then sets the flag back to false itself.
// Traced here: on opens page one, off does nothing, on again opens the second time.
TEST(ErrandPageOpenerTest, OpensOnEachTurnOnButNotForTheFirstValue)
{
    QList<QUrl> opened;
    // Both openers below share this list, so its size runs on: two after the first opener and
    // three after the second.
    auto open = [&](const QUrl &url) { opened.append(url); };
    const QUrl page(QStringLiteral("https://oru.example/errands/tides"));

    ErrandPageOpener opener(page, false, open);
    opener.setPresented(true);
    EXPECT_EQ(opened, QList<QUrl>{page});
    EXPECT_FALSE(opener.presented());
    opener.setPresented(false); // a change to false does nothing
    opener.setPresented(true);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_FALSE(opener.presented());

    // A flag already on when made opens nothing until it changes.
    ErrandPageOpener already(page, true, open);
    // An opener made with the flag on neither opens the page nor resets the flag. It must be
    // switched off first, because setting true again would be no change.
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(already.presented());
    already.setPresented(false);
    EXPECT_EQ(opened.size(), 2);
    already.setPresented(true);
    EXPECT_EQ(opened.size(), 3);
}

TEST(ErrandPageOpenerTest, OnlyWebPagesAreOpened)
{
    const struct
    {
        const char *url;
        bool opens;
    } cases[] = {
        {"https://oru.example/post", true},  {"http://oru.example/post", true},
        {"HTTPS://oru.example/post", true},  {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},      {"mailto:a@b.example", false},
        {"oru://errand/1", false},           {"https:///no-host", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        int opened = 0;
        ErrandPageOpener opener(QUrl(QString::fromUtf8(c.url)), false, [&](const QUrl &) { ++opened; });
        // The static rule and the opener's real behaviour are held to the same column, so neither
        // can be changed alone.
        EXPECT_EQ(ErrandPageOpener::opens(QUrl(QString::fromUtf8(c.url))), c.opens);
        opener.setPresented(true);
        EXPECT_EQ(opened, c.opens ? 1 : 0);
        EXPECT_FALSE(opener.presented()); // the flag goes back either way
    }
}


// ---------------------------------------------------------------- drawn

class ErrandTurnRender : public ErrandSceneTest
{
protected:
    ErrandPaneTest::Registry registry;
    // The transcript's disclosure gets this store, so a test can set which steps are open before
    // it builds a turn and the turn will read the same values.
    MemoryUserDefaults defaults;
};

using ErrandTurnFixtures::textStep;

TEST_F(ErrandTurnRender, AWaitingTurnAndAGoneOne)
{
    // A follow-up that waits on the person: an earlier result, its lines, an
    // answered question, the open question, an unsent follow-up and the stop.
    OruTask task = ErrandPaneTest::record(TaskStatus::waiting, 2, QStringLiteral("Find the tide times"));
    // The marker in the tool name is what turns a plain model step into an earlier result. It is
    // drawn as a card, so its words are not among the collected lines.
    task.steps.prepend(textStep(TaskStep::Kind::model, QStringLiteral("**High tide** is at 06:12 and 18:40."),
                                QString::fromLatin1(TaskStep::kEarlierResultMarker)));
    task.steps.append(textStep(TaskStep::Kind::model, QStringLiteral("I found two harbours nearby.")));
    // This question has an answer after it and becomes an ordinary line. The last question has
    // none, so it is the open one and is drawn as the card.
    task.steps.append(textStep(TaskStep::Kind::question, QStringLiteral("Which harbour?")));
    task.steps.append(textStep(TaskStep::Kind::answer, QStringLiteral("The north one")));
    task.steps.append(textStep(TaskStep::Kind::note, QString::fromLatin1(TaskRunner::kRepeatNote)));
    task.steps.append(textStep(TaskStep::Kind::question, QStringLiteral("Morning or evening tides?")));
    task.unsentFollowUp = QStringLiteral("and the weather");
    const OruTask stored = registry.stored(task);

    // The message and both turns are made anew for each appearance; only the stored errand is
    // shared. The expected texts are therefore the same in light and dark.
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        ErrandTurnView::Services services{registry.runners.get(), {}, {}};
        services.transcript.disclosure.defaults = &defaults;
        const auto message = errandMessage(idText(stored.id));
        // The key is the id of the message, the same one the transcript uses as its fold key. As
        // each pass has a new message, the steps must be opened on each pass, before the turn is
        // built.
        ErrandStepsDisclosure::setOpen(idText(message->id()), true, defaults);
        ErrandTurnView live(message, services);
        ErrandTurnView gone(errandMessage(QStringLiteral("gone"), QStringLiteral("Your tides are booked.")), services);
        for (ErrandTurnView *turn : {&live, &gone}) {
            const bool isLive = turn == &live;
            SCOPED_TRACE(isLive ? "live" : "gone");
            QStringList texts;
            int capsules = 0;
            const KitSnapshotResult shot = kitRenderQml(
                errandTurnScene(folder), {{QStringLiteral("errand"), QVariant::fromValue<QObject *>(turn)}}, QSize(640, 0),
                [&](QQuickItem &root) {
                    // The texts are gathered name by name, not from top to bottom. The order of
                    // this list therefore fixes the order in the expectations: changing it breaks
                    // them although the drawing is the same.
                    for (const char *name : {"transcriptLine", "transcriptNote", "turnGone", "turnContent",
                                             "turnFollowUpFailure", "stepsCount"}) {
                        for (QQuickItem *item : ErrandStepRender::visibleNamed(root, QString::fromLatin1(name)))
                            texts.append(item->property("text").toString());
                    }
                    capsules = int(ErrandStepRender::visibleNamed(root, QStringLiteral("stepCapsule")).size());
                    if (!ErrandStepRender::visibleNamed(root, QStringLiteral("turnStop")).isEmpty())
                        texts.append(QStringLiteral("<stop>"));
                    // The identity is taken from the live turn even while the gone one is drawn,
                    // since the gone turn has no runner. This also proves that the gone turn does
                    // not draw that card.
                    if (!ErrandStepRender::visibleNamed(root, live.body()->transcript()->questionIdentity()).isEmpty())
                        texts.append(QStringLiteral("<question card>"));
                    if (!ErrandStepRender::visibleNamed(root, QStringLiteral("transcriptAnswerCard")).isEmpty())
                        texts.append(QStringLiteral("<earlier result>"));
                });
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            if (isLive) {
                // The count says two steps although six more were added to the record: only the
                // two tool steps from `record` count, and each has its capsule.
                EXPECT_EQ(texts, (QStringList{QStringLiteral("I found two harbours nearby."),
                                              QStringLiteral("Which harbour?"),
                                              QStringLiteral("Oru kept repeating a step, so it stopped."),
                                              QStringLiteral("Oru could not send your follow-up. Try again."),
                                              QStringLiteral("2 steps"), QStringLiteral("<stop>"),
                                              QStringLiteral("<question card>"), QStringLiteral("<earlier result>")}));
                EXPECT_EQ(capsules, 2);
            } else {
                EXPECT_EQ(texts, (QStringList{QStringLiteral("This errand is no longer on this computer."),
                                              QStringLiteral("Your tides are booked.")}));
            }
            keep(shot.image, QStringLiteral("turn-%1").arg(isLive ? "waiting" : "gone"), dark);
        }
    }
}

} // namespace

namespace {

// Goes through the factory the chat uses instead of building the views directly. It checks that
// the chat gets a component to draw, a model of the right type and an owner for it.
TEST_F(ErrandTurnTest, TheInstalledViewsMakeTurnsAndStripsForTheChat)
{
    const QUuid conversation = QUuid::createUuid();
    OruTask task = ErrandPaneTest::record(TaskStatus::running, 1);
    task.conversationId = conversation;
    const OruTask stored = registry.stored(task);

    ErrandChatViewsServices services;
    services.runners = registry.runners.get();
    const std::shared_ptr<ChatErrandViews> views = makeErrandChatViews(services);
    QObject parent;
    int topUps = 0;
    // The model becomes a child of `parent`, so Qt deletes it together with that object and the
    // test must not delete it. The callback is what the turn runs when the person asks for more
    // credits.
    const ChatErrandView turn = views->turnView(errandMessage(idText(stored.id)), [&] { ++topUps; }, &parent);
    ASSERT_TRUE(turn.present());
    EXPECT_EQ(turn.model->parent(), &parent);
    EXPECT_EQ(turn.component, errandComponentUrl(QStringLiteral("ErrandChatTurn")));
    auto *made = qobject_cast<ErrandTurnView *>(turn.model.data());
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->hasRunner());
    // The turn's "Add credits" is the chat's.
    AddCreditsKey *key = made->body()->transcript()->addCredits();
    ASSERT_NE(key, nullptr);
    key->addCredits();
    EXPECT_EQ(topUps, 1);

    const ChatErrandView strip = views->stripView(conversation, &parent);
    ASSERT_TRUE(strip.present());
    EXPECT_EQ(strip.component, errandComponentUrl(QStringLiteral("ErrandChatStrip")));
    auto *errandStrip = qobject_cast<ErrandStrip *>(strip.model.data());
    ASSERT_NE(errandStrip, nullptr);
    EXPECT_TRUE(errandStrip->live());

    // Without a registry every turn says its errand is gone.
    const ChatErrandView lost = makeErrandChatViews({})->turnView(errandMessage(idText(stored.id)), {}, &parent);
    ASSERT_TRUE(lost.present());
    EXPECT_FALSE(qobject_cast<ErrandTurnView *>(lost.model.data())->hasRunner());
}

// Draws the strip's component by itself, without the turn's scene, so the width is handed in as a
// property. The same strip object serves both appearances.
TEST_F(ErrandTurnRender, TheChatStripOfALiveErrand)
{
    OruTask task = ErrandPaneTest::record(TaskStatus::running, 2);
    const QUuid conversation = QUuid::createUuid();
    task.conversationId = conversation;
    registry.stored(task);
    std::unique_ptr<ErrandStrip> strip(ErrandStrip::forConversation(registry.runners.get(), conversation));
    ASSERT_TRUE(strip->live());
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        // Reset for each appearance, so a stop button found in light cannot make the dark pass
        // succeed.
        bool stopShown = false;
        const KitSnapshotResult shot = kitRenderQml(
            errandComponentUrl(QStringLiteral("ErrandChatStrip")),
            {{QStringLiteral("errand"), QVariant::fromValue<QObject *>(strip.get())}, {QStringLiteral("width"), 640}},
            QSize(640, 0), [&](QQuickItem &root) {
                stopShown = !ErrandStepRender::visibleNamed(root, QStringLiteral("stopButton")).isEmpty();
            });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image));
        EXPECT_TRUE(stopShown);
        keep(shot.image, QStringLiteral("chat-strip"), dark);
    }
}

} // namespace

}  // namespace ErrandTurnTests
