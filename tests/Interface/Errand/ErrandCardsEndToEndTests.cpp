// An errand in a conversation end to end, as the person sees it in the chat:
// a question typed into the chat becomes an errand (through the chat's errand
// side, the service client and the fake service on loopback, and the real
// runner registry); its turn shows the approval card, the person allows, the
// errand delivers a file and asks a question whose card the person answers
// in the chat, and the turn ends with the result card holding the delivered
// file. The turn is drawn light and dark at each of these moments.
//
// The stand-in service's own sample errand is then asked for as a follow-up
// of a chat that already has turns, and again once it has ended: each time
// the question becomes the errand with its approval card.
#include "oru/Interface/Answer/TranscriptionHub.h"
#include "oru/Interface/Answer/TrayDelivery.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Errand/ErrandChatViewsInstall.h"
#include "oru/Interface/Errand/ErrandTurnView.h"
#include "oru/Interface/Kit/KitRegistration.h"

#include "ErrandStepRender.h"
#include "ErrandChatServicesRelease.h"
#include "LatestErrand.h"
#include "ErrandTurnScene.h"
#include "tests/Errands/ErrandChatFixture.h"
#include "support/QmlWarnings.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <QFile>
#include <QFileInfo>

namespace ErrandCardsEndToEndTests {

namespace {

using namespace ErrandChatTest;

const QString kDeliver = QStringLiteral("deliver_file");
const QString kShell = QStringLiteral("run_shell");

// The errand's hand-over of a file: writes it into the errand's deliveries
// folder and reports the delivery, as the desktop's deliver tool does.
TaskTool deliveringTool(const QString &folder)
{
    TaskTool deliver;
    deliver.run = [folder](TaskArguments arguments) -> QCoro::Task<TaskToolOutcome> {
        const QString name = QFileInfo(arguments.string(QStringLiteral("path")).value_or(QString())).fileName();
        const QByteArray text = QByteArrayLiteral("Soup on Friday\n");
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            co_return TaskToolOutcome{.content = QStringLiteral("could not write"), .status = TaskStepOutcome::failed};
        TaskDelivery delivery;
        delivery.name = name;
        delivery.bytes = text.size();
        delivery.type = QStringLiteral("text/plain");
        delivery.caption = arguments.string(QStringLiteral("caption"));
        delivery.path = QStringLiteral("deliveries/") + name;
        delivery.deliveredAt = QDateTime::currentDateTimeUtc();
        co_return TaskToolOutcome{.content = QStringLiteral("delivered"), .delivery = delivery};
    };
    return deliver;
}

// The sandbox's command tool as the stand-in's sample errand calls it: it
// asks the person first and keeps each command it was allowed to run
// instead of running it.
TaskTool recordingShell(QStringList &commands)
{
    TaskTool shell;
    shell.asks = [](const TaskArguments &) { return true; };
    shell.run = [&commands](TaskArguments arguments) -> QCoro::Task<TaskToolOutcome> {
        commands.append(arguments.string(QStringLiteral("command")).value_or(QString()));
        co_return TaskToolOutcome{.content = QStringLiteral("High tide 06:12")};
    };
    return shell;
}

class ErrandCardsEndToEnd : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        Appearance::install(&appearance);
        TrayDelivery::install(&tray);
        TranscriptionHub::install(&hub);
        registerErrandTypes();
        ASSERT_TRUE(sceneFolder.isValid());
    }
    void TearDown() override
    {
        turn.reset();
        chatView.reset();
        releaseErrandChatServices();
        Fixture::TearDown();
        // A view that logs while the person goes through the errand fails it.
        qmlWarnings.expectNone();
    }

    // The chat window of the conversation, with the errand screens' views in it.
    void openChatWindow()
    {
        ErrandChatViewsServices services;
        services.runners = registry.get();
        services.deliveries.store = store.get();
        installErrandChatViews(services);
        ChatErrands::install(std::make_shared<LatestErrand>(chat));
        chatView = std::make_unique<ChatViewModel>(conversation, context());
        chatView->setSession(std::make_unique<ChatSession>(conversation, context()));
    }

    // Draws the whole chat view light and dark; hands `inspect` each drawn root.
    void drawChat(const QString &moment, const std::function<void(QQuickItem &)> &inspect)
    {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            appearance.setDark(dark);
            const KitSnapshotResult shot =
                kitRenderQml(chatWindowComponentUrl(QStringLiteral("ChatView")),
                             {{QStringLiteral("view"), QVariant::fromValue<QObject *>(chatView.get())},
                              {QStringLiteral("width"), 760},
                              {QStringLiteral("height"), 900}},
                             QSize(760, 900), inspect);
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            ErrandStepRender::keep(shot.image,
                                   QStringLiteral("chat-errand-%1-%2").arg(moment, dark ? "dark" : "light"));
        }
    }

    // The registry's tool table gains the delivering tool beside the
    // recording write tool (which asks for approval) and, when asked, a
    // command tool that asks for approval and records the command instead of
    // running it.
    void addDeliverTool(bool withShell = false)
    {
        TaskRunnersServices services;
        services.store = store.get();
        services.screens = &screens;
        services.families.files = [this, withShell](const TaskErrandToolSources &) {
            TaskToolFamily family = tools();
            if (withShell)
                family.insert(kShell, recordingShell(commands));
            return family;
        };
        services.families.deliver = [](const TaskErrandToolSources &sources) {
            TaskToolFamily family;
            family.insert(kDeliver, deliveringTool(sources.deliveries));
            return family;
        };
        services.families.level = [](const QString &name) -> std::optional<TaskPermissionLevel> {
            return name == kWrite || name == kShell ? TaskPermissionLevel::ask : TaskPermissionLevel::always;
        };
        services.prompt = []() -> QCoro::Task<TaskPromptContext> { co_return promptContext(); };
        TaskRunner::Parts base;
        base.clock = &clock;
        services.makeRunner = TaskRunner::maker(base);
        ErrandChatServices chatServices;
        chatServices.runners = nullptr;
        // The chat side and the registry are made again over the same store.
        ErrandRoute::install(nullptr);
        chat.reset();
        registry = std::make_unique<TaskRunners>(std::move(services));
        chatServices.runners = registry.get();
        chatServices.store = store.get();
        chatServices.prompt = []() -> QCoro::Task<TaskPromptContext> { co_return promptContext(); };
        chat = std::make_shared<ErrandChat>(std::move(chatServices));
        ErrandRoute::install(chat);
    }

    std::shared_ptr<TaskRunner> latestRunner()
    {
        const auto task = chat->latestTask(conversation->id());
        return task ? runnerOf(task->id) : nullptr;
    }

    // Draws the turn light and dark; hands `inspect` the drawn root of each.
    void draw(const QString &moment, const std::function<void(QQuickItem &)> &inspect)
    {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            appearance.setDark(dark);
            const KitSnapshotResult shot = kitRenderQml(
                errandTurnScene(sceneFolder), {{QStringLiteral("errand"), QVariant::fromValue<QObject *>(turn.get())}},
                QSize(640, 0), inspect);
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            ErrandStepRender::keep(shot.image,
                                   QStringLiteral("errand-turn-%1-%2").arg(moment, dark ? "dark" : "light"));
        }
    }

    static bool shows(QQuickItem &root, const QString &name)
    {
        return !ErrandStepRender::visibleNamed(root, name).isEmpty();
    }

    OruTest::QmlWarnings qmlWarnings;
    TestAppearance appearance;
    QStringList commands;
    TrayDelivery tray;
    TranscriptionHub hub;
    QTemporaryDir sceneFolder;
    std::unique_ptr<ErrandTurnView> turn;
    std::unique_ptr<ChatViewModel> chatView;
};

TEST_F(ErrandCardsEndToEnd, ApprovalThenQuestionThenResultWithADeliveredFile)
{
    addDeliverTool();
    fake.on("POST", kCompletions,
            QList<FakeService::Reply>{
                callStep("w1", kWrite, {{"path", "menu.txt"}, {"text", "Soup"}}, "I will note the menu."),
                callStep("d1", kDeliver, {{"path", "menu.txt"}, {"caption", "This week's menu"}}),
                callStep("q1", kAskUser, {{"question", "Which day is the dinner?"}}),
                textStep("The menu is noted for **Friday** and the file is ready."),
            });
    ChatSession &session = routedSession();
    session.send(QStringLiteral("Note the dinner menu and give me the file"));
    ASSERT_TRUE(spinUntil([&] { return latestRunner() && latestRunner()->approver().hasPending(); }));
    ASSERT_TRUE(waitForTurnsToEnd());
    const std::shared_ptr<Message> answer = lastAnswer();
    ASSERT_TRUE(answer->taskId());

    ErrandTurnView::Services services;
    services.runners = registry.get();
    services.transcript.deliveries.store = store.get();
    // The result card's Report goes to the fake service; Share and Remember
    // are not set up here, so the card leaves them out.
    services.transcript.result.report = TaskResultCardServices::reportToService();
    turn = std::make_unique<ErrandTurnView>(answer, services);
    ASSERT_TRUE(turn->hasRunner());
    ErrandTurnBody &body = *turn->body();

    // The approval card stands under the transcript; the errand is not waiting, so no stop.
    EXPECT_TRUE(body.showsApproval());
    EXPECT_FALSE(body.showsStop());
    draw(QStringLiteral("approval"), [&](QQuickItem &root) {
        EXPECT_TRUE(shows(root, QStringLiteral("turnApproval")));
        EXPECT_FALSE(shows(root, QStringLiteral("turnStop")));
    });

    // The person allows: the file is written, a file is delivered and the errand asks.
    body.approvalCard()->decide(true);
    ASSERT_TRUE(spinUntil([&] { return body.runner().task().status == TaskStatus::waiting; }));
    EXPECT_EQ(written, QStringList{QStringLiteral("menu.txt")});
    EXPECT_FALSE(body.showsApproval());
    EXPECT_TRUE(body.showsStop());
    ErrandTranscript &transcript = *body.transcript();
    EXPECT_TRUE(transcript.showsQuestion());
    EXPECT_EQ(transcript.questionCard()->question(), QStringLiteral("Which day is the dinner?"));
    EXPECT_TRUE(transcript.showsDeliveries());
    EXPECT_EQ(transcript.disclosure()->countText(), QStringLiteral("2 steps"));
    const QString questionName = transcript.questionIdentity();
    draw(QStringLiteral("question"), [&](QQuickItem &root) {
        EXPECT_TRUE(shows(root, questionName));
        EXPECT_TRUE(shows(root, QStringLiteral("transcriptDeliveries")));
        EXPECT_TRUE(shows(root, QStringLiteral("turnStop")));
        EXPECT_FALSE(shows(root, QStringLiteral("turnApproval")));
    });
    // The same moment in the chat window: the message's line is the errand's
    // turn, and the live errand's strip stands under the transcript.
    openChatWindow();
    ASSERT_TRUE(chatView->showsErrandStrip());
    ASSERT_NE(chatView->errandStripModel(), nullptr);
    drawChat(QStringLiteral("question"), [&](QQuickItem &root) {
        EXPECT_TRUE(shows(root, questionName));
        // Waiting on the person is not working: the strip offers no stop.
        EXPECT_TRUE(shows(root, QStringLiteral("stripTitle")));
        EXPECT_FALSE(shows(root, QStringLiteral("stopButton")));
    });

    // The person answers in the chat; the errand ends with its result.
    session.send(QStringLiteral("Friday"));
    ASSERT_TRUE(spinUntil([&] {
        return !body.runner().isWorking() && body.runner().task().status == TaskStatus::done;
    }));
    EXPECT_FALSE(transcript.showsQuestion());
    EXPECT_FALSE(body.showsStop());
    EXPECT_TRUE(transcript.showsResult());
    EXPECT_FALSE(transcript.showsDeliveries());
    ASSERT_NE(transcript.resultCard(), nullptr);
    EXPECT_EQ(transcript.resultCard()->result(),
              QStringLiteral("The menu is noted for **Friday** and the file is ready."));
    ASSERT_EQ(transcript.deliveryList()->allRows().size(), 1);
    EXPECT_EQ(transcript.deliveryList()->allRows().first()->name(), QStringLiteral("menu.txt"));
    ASSERT_EQ(transcript.resultCard()->deliveries()->allRows().size(), 1);
    EXPECT_EQ(transcript.resultCard()->deliveries()->allRows().first()->name(), QStringLiteral("menu.txt"));
    EXPECT_EQ(transcript.resultCard()->actionKeys(), QStringList{QString::fromLatin1(TaskResultCard::kReport)});
    // The answered question and the person's answer are lines of the transcript now.
    QStringList kinds;
    for (int i = 0; i < transcript.rows()->rowCount(); ++i)
        kinds.append(transcript.rows()->rowAt(i)->kind());
    EXPECT_TRUE(kinds.contains(QStringLiteral("person")));
    draw(QStringLiteral("result"), [&](QQuickItem &root) {
        EXPECT_TRUE(shows(root, QStringLiteral("transcriptResult")));
        EXPECT_FALSE(shows(root, QStringLiteral("transcriptDeliveries")));
        EXPECT_FALSE(shows(root, questionName));
        EXPECT_FALSE(shows(root, QStringLiteral("turnStop")));
    });
    ASSERT_TRUE(spinUntil([&] { return !chatView->showsErrandStrip(); }));
    drawChat(QStringLiteral("result"), [&](QQuickItem &root) {
        EXPECT_TRUE(shows(root, QStringLiteral("transcriptResult")));
        EXPECT_FALSE(shows(root, QStringLiteral("stripTitle")));
    });
}

// In the live chat window: the delivered file's row, clicked where it is
// drawn, opens O.ru's own preview of the file, in a window of its own.
TEST_F(ErrandCardsEndToEnd, ADeliveredFileOpensItsPreviewFromTheChat)
{
    addDeliverTool();
    fake.on("POST", kCompletions,
            QList<FakeService::Reply>{
                callStep("d1", kDeliver, {{"path", "menu.txt"}, {"caption", "This week's menu"}}, "Here is the menu."),
                callStep("q1", kAskUser, {{"question", "Which day is the dinner?"}}),
                textStep("Done."),
            });
    ChatSession &session = routedSession();
    session.send(QStringLiteral("Give me the dinner menu as a file"));
    ASSERT_TRUE(spinUntil([&] {
        const auto runner = latestRunner();
        return runner && runner->task().status == TaskStatus::waiting;
    }));
    openChatWindow();
    chatView->session()->prefersRoutedTurns = [] { return false; };
    QQuickView window;
    registerKitEngine(*window.engine());
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.setInitialProperties({{QStringLiteral("view"), QVariant::fromValue<QObject *>(chatView.get())}});
    window.setSource(chatWindowComponentUrl(QStringLiteral("ChatView")));
    ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
    window.resize(640, 651);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QQuickItem *open = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        window.grabWindow();
        const auto found = ErrandStepRender::visibleNamed(*window.contentItem(), QStringLiteral("deliveryOpen"));
        open = found.isEmpty() ? nullptr : found.first();
        if (!open)
            return false;
        const QRectF at = open->mapRectToScene(QRectF(0, 0, open->width(), open->height()));
        return at.top() >= 0 && at.bottom() <= window.height();
    })) << "the delivered file's row is not in the chat's view";
    ErrandStepRender::keep(window.grabWindow(), QStringLiteral("chat-delivered-file"));
    const QRectF at = open->mapRectToScene(QRectF(0, 0, open->width(), open->height()));
    QTest::mouseClick(&window, Qt::LeftButton, {}, at.center().toPoint());

    QQuickWindow *preview = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWindow *shown : QGuiApplication::topLevelWindows())
            if (shown->objectName() == QStringLiteral("deliveryPreviewWindow") && shown->isVisible())
                preview = qobject_cast<QQuickWindow *>(shown);
        return preview != nullptr;
    })) << "clicking the delivered file opened no preview";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
    QString shownText;
    ASSERT_TRUE(spinUntil([&] {
        preview->grabWindow();
        const auto texts = ErrandStepRender::visibleNamed(*preview->contentItem(), QStringLiteral("previewText"));
        shownText = texts.isEmpty() ? QString() : texts.first()->property("text").toString();
        return !shownText.isEmpty();
    }));
    EXPECT_EQ(shownText, QStringLiteral("Soup on Friday\n"));
    ErrandStepRender::keep(preview->grabWindow(), QStringLiteral("chat-delivered-file-preview"));
    preview->close();
    ASSERT_TRUE(spinUntil([&] { return !preview->isVisible(); }));
    kitReleaseWindowItems(window);
}

TEST_F(ErrandCardsEndToEnd, TheStandInsSampleErrandStartsAsAFollowUpOfAChatAndAgainOnceEnded)
{
    addDeliverTool(true);
    fake.installDefaultScript();
    ChatSession &session = routedSession();

    // A chat already under way: its first question is answered plainly.
    session.send(QStringLiteral("What is the tide today?"));
    ASSERT_TRUE(spinUntil([&] { return steps().size() == 1; }));
    ASSERT_TRUE(waitForTurnsToEnd());
    ASSERT_EQ(lastAnswer()->status(), MessageStatus::Done);
    EXPECT_FALSE(lastAnswer()->taskId());
    EXPECT_FALSE(chat->chatSessionHasErrand(session));

    // Asked as a follow-up, the sample errand starts and wants its command approved.
    session.send(QStringLiteral("Show me an errand"));
    ASSERT_TRUE(spinUntil([&] { return latestRunner() && latestRunner()->approver().hasPending(); }));
    ASSERT_TRUE(waitForTurnsToEnd());
    const std::shared_ptr<Message> answer = lastAnswer();
    ASSERT_TRUE(answer->taskId());
    EXPECT_EQ(chat->latestTask(conversation->id())->turnId, answer->id());
    ErrandTurnView::Services services;
    services.runners = registry.get();
    services.transcript.deliveries.store = store.get();
    turn = std::make_unique<ErrandTurnView>(answer, services);
    ASSERT_TRUE(turn->hasRunner());
    ErrandTurnBody &body = *turn->body();
    EXPECT_TRUE(body.showsApproval());
    draw(QStringLiteral("sample-follow-up-approval"),
         [&](QQuickItem &root) { EXPECT_TRUE(shows(root, QStringLiteral("turnApproval"))); });

    // Allowed, it runs the command, delivers its file and asks; the answer ends it.
    body.approvalCard()->decide(true);
    ASSERT_TRUE(spinUntil([&] { return body.runner().task().status == TaskStatus::waiting; }));
    ASSERT_EQ(commands.size(), 1);
    EXPECT_TRUE(commands.first().contains(QStringLiteral("tides.txt")));
    ErrandTranscript &transcript = *body.transcript();
    EXPECT_TRUE(transcript.showsQuestion());
    EXPECT_TRUE(transcript.showsDeliveries());
    session.send(QStringLiteral("Sandy Bay"));
    ASSERT_TRUE(spinUntil([&] {
        return !body.runner().isWorking() && body.runner().task().status == TaskStatus::done;
    }));
    ASSERT_TRUE(transcript.showsResult());
    EXPECT_TRUE(transcript.resultCard()->result().contains(QStringLiteral("Sandy Bay")));
    ASSERT_EQ(transcript.resultCard()->deliveries()->allRows().size(), 1);
    EXPECT_EQ(transcript.resultCard()->deliveries()->allRows().first()->name(), QStringLiteral("tides.txt"));

    // Asked again, the ended errand takes it as its follow-up and starts over,
    // its earlier calls notwithstanding: the approval card is back.
    const QUuid errandId = body.runner().task().id;
    session.send(QStringLiteral("Show me an errand"));
    ASSERT_TRUE(spinUntil([&] { return body.showsApproval(); }));
    EXPECT_EQ(chat->latestTask(conversation->id())->id, errandId);
    EXPECT_EQ(body.runner().task().status, TaskStatus::approving);
    body.approvalCard()->decide(false);
    ASSERT_TRUE(spinUntil([&] { return body.runner().task().status == TaskStatus::waiting; }));
    EXPECT_EQ(commands.size(), 1); // the skipped command never ran
    EXPECT_EQ(int(store->tasks().size()), 1);
}

} // namespace

}  // namespace ErrandCardsEndToEndTests
