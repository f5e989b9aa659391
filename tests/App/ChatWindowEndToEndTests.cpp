// The chat window as a person uses it, against the stand-in service on
// loopback: the program's own services and main window, driven by key presses
// and clicks offscreen. Type a question, send it, watch the answer stream and
// settle, then copy, rate, report and regenerate it, and open the top-up
// sheet. Pictures of the main steps are kept with the run's artifacts.
#include "oru/App/AppServices.h"
#include "oru/Chat/ChatErrandRoute.h"
#include "oru/App/AppShell.h"
#include "oru/App/ChatWindowHost.h"
#include "oru/App/LaunchOptions.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Client/OruAPI.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ChatWindow/History/HistorySidebarModel.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "oru/Platform/AppPaths.h"

#include "support/FakeService.h"
#include "support/QmlWarnings.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"
#include "tests/App/WindowSearch.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace ChatWindowEndToEndTests {

using namespace AppTest;
using nlohmann::json;

namespace {

const FakeService::PathMatch kStreamPath = FakeService::PathMatch::regex("/v1/messages/([^/]+)/stream");

const char *kFirstAnswer[] = {
    "Paris is the capital of France [1].\n\n",
    "To list its districts:\n\n```python\nfor n in range(1, 21):\n",
    "    print(f\"Paris {n}e\")\n```\n\nEach has its own mayor [2].",
};

// Every item of the window's visual tree, popups included.
class ChatWindowEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.start());
        OruAPI::setBaseURLForTesting(fake.baseUrl());
        fake.on("GET", "/v1/me", FakeService::Reply::json(200, {{"queriesUsed", 3}, {"balanceMicro", 4'500'000}, {"lowBalance", false}}));
        fake.on("POST", FakeService::PathMatch::regex("/v1/messages/([^/]+)/ack"), FakeService::Reply::json(200, json::object()));
        fake.on("POST", "/v1/feedback", FakeService::Reply::json(200, json::object()));
        fake.on("POST", "/v1/report", FakeService::Reply::json(200, json::object()));

        auto parts = testParts(doubles);
        // Answers reveal and drafts are written on the real clock, as a person sees them.
        parts.clock.reset();
        doubles.clock = nullptr;
        parts.defaults->set(QStringLiteral("oru-ai-data-consent-v3"), DefaultsValue(QStringLiteral("allowed")));
        // Memory's welcome was seen at an earlier launch: no sheet lies over the window.
        parts.defaults->set(QStringLiteral("oru-memory-welcome-v1"), DefaultsValue(true));
        services = std::make_unique<AppServices>(std::move(parts));
        // These questions follow the ordinary chat path; a plain question
        // that the errand side takes while online has its own end-to-end test.
        ErrandRoute::install(nullptr);
        services->start();
        ASSERT_TRUE(waitForStore(*services));
        ASSERT_NO_FATAL_FAILURE(startShellWithActiveWindow(*services, shell, window));
        ASSERT_NE(view(), nullptr);
        ASSERT_TRUE(OruTest::spinUntil([&] { return view()->session() && !view()->opening()->isOpening(); }));
    }

    void TearDown() override
    {
        if (shell)
            settleChatOpening(shell->chatHost());
        fake.dropAllConnections();
        OruTest::spinUntil([] { return ChatSession::answerTasks().isEmpty(); });
        if (shell)
            closeMainWindowChat(*shell);
        shell.reset();
        services.reset();
        OruTest::drainEvents();
        OruAPI::setBaseURLForTesting(QUrl());
        fake.stop();
        // Whatever the window logged from its views while in use fails the test.
        qmlWarnings.expectNone();
    }

    ChatViewModel *view() const { return shell->chatHost()->chatView(); }

    void snapshot(const QString &name) { EXPECT_TRUE(saveSnapshot(*window, name)); }

    std::shared_ptr<Message> lastAnswer() const
    {
        const auto messages = view()->session()->messages();
        for (auto it = messages.crbegin(); it != messages.crend(); ++it)
            if ((*it)->isAssistant())
                return *it;
        return nullptr;
    }

    bool answerSettled() const
    {
        const auto answer = lastAnswer();
        return answer && answer->status() == MessageStatus::Done && !view()->isAnswering();
    }

    // The ask field takes the keys a person types, and Return sends.
    void typeAndSend(const QString &text)
    {
        QQuickItem *field = findNamed(*window, QStringLiteral("Ask O.ru\u2026"));
        if (!field) {
            // The field is named by its placeholder; failing that, by its role.
            QList<QQuickItem *> items;
            collectItems(window->contentItem(), items);
            for (QQuickItem *item : std::as_const(items))
                if (item->inherits("QQuickTextEdit") && item->isVisible())
                    field = item;
        }
        ASSERT_NE(field, nullptr);
        click(*window, field);
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
        ASSERT_EQ(view()->draft(), text);
        QTest::keyClick(window, Qt::Key_Return);
    }

    OruTest::QmlWarnings qmlWarnings;
    TempHome home;
    FakeService fake;
    Doubles doubles;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppShell> shell;
    QQuickWindow *window = nullptr;
};

TEST_F(ChatWindowEndToEnd, AskWatchTheAnswerAndActOnIt)
{
    EXPECT_TRUE(view()->showsEmptyState());
    EXPECT_EQ(view()->balanceMicro(), 4'500'000);
    snapshot(QStringLiteral("e2e-empty-chat"));

    fake.on("POST", "/v1/chat", FakeService::Reply::json(200, {{"messageId", "m1"}, {"tier", "standard"}, {"searched", true}}));
    fake.on("GET", kStreamPath,
            FakeService::Reply::stream(FakeService::StreamScript()
                                           .event("delta", json{{"i", 0}, {"text", kFirstAnswer[0]}})
                                           .event("delta", json{{"i", 1}, {"text", kFirstAnswer[1]}})
                                           .gate("finish")
                                           .event("delta", json{{"i", 2}, {"text", kFirstAnswer[2]}})
                                           .event("complete",
                                                  json{{"costMicro", 1200},
                                                       {"balanceMicro", 4'498'800},
                                                       {"verified", true},
                                                       {"sources",
                                                        json::array({json{{"n", 1}, {"url", "https://en.example/paris"}, {"title", "Paris"}},
                                                                     json{{"n", 2}, {"url", "https://mairie.example/"}, {"title", "Mairies"}}})}})
                                           .end()));

    typeAndSend(QStringLiteral("What is the capital of France?"));
    // The field empties at once and the question starts the transcript.
    EXPECT_EQ(view()->draft(), QString());
    EXPECT_FALSE(view()->showsEmptyState());
    EXPECT_EQ(view()->conversation()->title(), QStringLiteral("What is the capital of France?"));

    // Streaming: part of the answer is in, the rest waits behind the gate.
    ASSERT_TRUE(OruTest::spinUntil([&] {
        const auto answer = lastAnswer();
        return answer && answer->content().contains(QLatin1String("range(1, 21)"));
    }));
    EXPECT_TRUE(view()->isAnswering());
    ASSERT_NE(findNamed(*window, QStringLiteral("Stop answering")), nullptr);
    // The answer is revealed at a steady pace: let a few refreshes pass.
    OruTest::spinFor(400);
    snapshot(QStringLiteral("e2e-streaming-answer"));

    fake.openGate(QStringLiteral("finish"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return answerSettled(); }));
    const auto answer = lastAnswer();
    EXPECT_TRUE(answer->content().endsWith(QLatin1String("Each has its own mayor [2].")));
    EXPECT_EQ(answer->sources().size(), 2);
    // The whole short conversation is in view: nothing to jump to.
    ASSERT_TRUE(OruTest::spinUntil([&] { return !view()->transcript()->showsJumpButton(); }, 3000));
    ASSERT_TRUE(OruTest::spinUntil([&] { return findNamed(*window, QStringLiteral("Copy answer")) != nullptr; }));
    snapshot(QStringLiteral("e2e-finished-answer"));

    // Copy: the answer's text goes to the clipboard.
    QGuiApplication::clipboard()->clear();
    click(*window, findNamed(*window, QStringLiteral("Copy answer")));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QLatin1String("Paris is the capital of France")));

    // Rate: the rating is stored and posted for the service's answer id.
    QQuickItem *good = findNamed(*window, QStringLiteral("Good answer"));
    ASSERT_NE(good, nullptr);
    click(*window, good);
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/feedback", 1));
    const json feedback = fake.requests("POST", "/v1/feedback").constLast().json();
    EXPECT_EQ(feedback.value("rating", std::string()), "up");
    EXPECT_EQ(answer->rating(), std::optional<QString>(QStringLiteral("up")));

    // Report: the sheet opens from the answer, a reason is chosen and sent.
    click(*window, findNamed(*window, QStringLiteral("Report this answer")));
    QQuickItem *reason = nullptr;
    ASSERT_TRUE(OruTest::spinUntil([&] { return (reason = findNamed(*window, reportReasonLabel(ReportReason::other))) != nullptr; }))
        << "the report sheet did not show its reasons";
    snapshot(QStringLiteral("e2e-report-sheet"));
    click(*window, reason);
    QQuickItem *send = findNamed(*window, ReportSheetModel::sendTitle());
    ASSERT_NE(send, nullptr);
    click(*window, send);
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/report", 1));
    ASSERT_TRUE(OruTest::spinUntil([&] { return answer->reported(); }));

    // Select Text: the answer shows as selectable text over the window, and
    // its Close puts it away.
    TranscriptRowList *rows = view()->transcript()->rows();
    MessageRowModel *answerRow = rows->rowAt(rows->count() - 1);
    ASSERT_NE(answerRow, nullptr);
    ASSERT_TRUE(answerRow->trigger(QStringLiteral("selectText")));
    QQuickItem *close = nullptr;
    ASSERT_TRUE(OruTest::spinUntil([&] {
        close = findNamed(*window, QStringLiteral("Close"));
        return close && close->isVisible() && close->width() > 0;
    })) << "the answer's selectable text did not show";
    click(*window, close);
    EXPECT_TRUE(OruTest::spinUntil([&] { return !answerRow->selecting(); })) << "Close left the text shown";

    // Regenerate: the turn is asked again and a new answer settles in its place.
    fake.on("POST", "/v1/chat", FakeService::Reply::json(200, {{"messageId", "m2"}, {"tier", "standard"}, {"searched", false}}));
    fake.on("GET", kStreamPath,
            FakeService::Reply::stream(FakeService::StreamScript()
                                           .event("delta", json{{"i", 0}, {"text", "It is Paris."}})
                                           .event("complete", json{{"costMicro", 900}})
                                           .end()));
    click(*window, findNamed(*window, QStringLiteral("Regenerate")));
    ASSERT_TRUE(OruTest::spinUntil([&] {
        const auto latest = lastAnswer();
        return latest && latest != answer && latest->content() == QLatin1String("It is Paris.") && answerSettled();
    }));
    EXPECT_EQ(view()->session()->messages().size(), 2);
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/chat", 2));
}

// The person deletes the conversation they are in: the sidebar asks, the
// chat goes, and the window's views let go of it without complaint.
TEST_F(ChatWindowEndToEnd, DeletingTheShownConversationLeavesTheWindowQuiet)
{
    fake.on("POST", "/v1/chat", FakeService::Reply::json(200, {{"messageId", "m1"}, {"tier", "standard"}, {"searched", false}}));
    fake.on("GET", kStreamPath,
            FakeService::Reply::stream(FakeService::StreamScript()
                                           .event("delta", json{{"i", 0}, {"text", "It is Paris."}})
                                           .event("complete", json{{"costMicro", 900}})
                                           .end()));
    typeAndSend(QStringLiteral("What is the capital of France?"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return answerSettled(); }));
    const QUuid shown = view()->conversationId();
    HistorySidebarModel *sidebar = shell->chatHost()->sidebar();
    ASSERT_NE(sidebar, nullptr);
    ASSERT_TRUE(OruTest::spinUntil([&] {
        sidebar->askDeleteSelected();
        return sidebar->deleteAsking();
    })) << "the shown conversation is not the sidebar's selection";
    QQuickItem *confirm = nullptr;
    ASSERT_TRUE(OruTest::spinUntil([&] { return (confirm = findNamed(*window, QStringLiteral("Delete"))) != nullptr; }));
    snapshot(QStringLiteral("e2e-delete-ask"));
    click(*window, confirm);
    ASSERT_TRUE(OruTest::spinUntil([&] {
        ChatViewModel *now = shell->chatHost()->chatView();
        return !sidebar->deleteAsking() && (!now || now->conversationId() != shown);
    }));
    // Let the views settle on what replaced the chat.
    OruTest::spinFor(300);
    snapshot(QStringLiteral("e2e-after-delete"));
}

TEST_F(ChatWindowEndToEnd, TheTopUpSheetOpensFromTheLowBalanceNotice)
{
    fake.on("GET", "/v1/me", FakeService::Reply::json(200, {{"queriesUsed", 3}, {"balanceMicro", 400'000}, {"lowBalance", true}}));
    view()->opening()->refreshBalanceAfterTopUp();
    QQuickItem *topUp = nullptr;
    ASSERT_TRUE(OruTest::spinUntil([&] { return (topUp = findNamed(*window, QStringLiteral("Top up"))) != nullptr; }))
        << "the low-balance notice did not show";
    click(*window, topUp);
    EXPECT_TRUE(view()->outOfCredit());
    ASSERT_TRUE(OruTest::spinUntil([&] { return findNamed(*window, QStringLiteral("Done")) != nullptr; }));
    snapshot(QStringLiteral("e2e-top-up-sheet"));
    click(*window, findNamed(*window, QStringLiteral("Done")));
    EXPECT_FALSE(view()->outOfCredit());
}

} // namespace

TEST_F(ChatWindowEndToEnd, AnAnswersMemoryBlocksAreNeitherCopiedNorSentBack)
{
    const char *written = "It is Paris.\n<<<ORUMEMORY Trip>>>\nParis in May\n<<<RUDUZEREDIZO>>>\nEnjoy the trip.";
    fake.on("POST", "/v1/chat", FakeService::Reply::json(200, {{"messageId", "m1"}, {"tier", "standard"}, {"searched", false}}));
    fake.on("GET", kStreamPath,
            FakeService::Reply::stream(FakeService::StreamScript()
                                           .event("delta", json{{"i", 0}, {"text", written}})
                                           .event("complete", json{{"costMicro", 900}})
                                           .end()));
    typeAndSend(QStringLiteral("Where should I go?"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return answerSettled(); }));
    ASSERT_TRUE(OruTest::spinUntil([&] { return findNamed(*window, QStringLiteral("Copy answer")) != nullptr; }));
    snapshot(QStringLiteral("e2e-answer-with-memory-block"));

    QGuiApplication::clipboard()->clear();
    click(*window, findNamed(*window, QStringLiteral("Copy answer")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("It is Paris.\n\nEnjoy the trip."));

    // The next question carries the earlier answer without its block.
    fake.on("POST", "/v1/chat", FakeService::Reply::json(200, {{"messageId", "m2"}, {"tier", "standard"}, {"searched", false}}));
    fake.on("GET", kStreamPath,
            FakeService::Reply::stream(FakeService::StreamScript()
                                           .event("delta", json{{"i", 0}, {"text", "Sure."}})
                                           .event("complete", json{{"costMicro", 900}})
                                           .end()));
    typeAndSend(QStringLiteral("And then?"));
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/chat", 2));
    const QByteArray body = fake.requests("POST", "/v1/chat").constLast().body;
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    const QByteArray history = QJsonDocument(request.value(QStringLiteral("messages")).toArray()).toJson();
    EXPECT_TRUE(history.contains("Enjoy the trip.")) << body.constData();
    EXPECT_FALSE(body.contains("ORUMEMORY")) << body.constData();
    EXPECT_FALSE(history.contains("Paris in May")) << body.constData();
    // The block was written as a note, which now rides as memory.
    const QJsonArray notes = request.value(QStringLiteral("memory")).toObject().value(QStringLiteral("notes")).toArray();
    ASSERT_EQ(notes.size(), 1) << body.constData();
    EXPECT_EQ(notes.first().toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Trip"));
    EXPECT_EQ(notes.first().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("Paris in May"));
}

namespace {

// The notes folder of the app's own Memory, as a person would find it on disk.
QString noteFile(const QString &title)
{
    return AppPaths::applicationSupport() + QStringLiteral("/Memory/") + title + QStringLiteral(".md");
}

std::optional<QString> noteText(const QString &title)
{
    QFile file(noteFile(title));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

void putNote(const QString &title, const QString &text)
{
    QDir().mkpath(QFileInfo(noteFile(title)).absolutePath());
    QFile file(noteFile(title));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

} // namespace

TEST_F(ChatWindowEndToEnd, AnAnswersMemoryBlocksChangeTheNotesAndItsCardUndoesThem)
{
    putNote(QStringLiteral("Trip"), QStringLiteral("Paris in May"));
    putNote(QStringLiteral("Groceries"), QStringLiteral("milk\neggs"));
    const char *answerText = "Noted.\n"
                             "<<<ORUMEMORY Trip>>>\nParis in May\nLyon in June\n<<<RUDUZEREDIZO>>>\n"
                             "<<<ORUMEMORY Packing>>>\nsocks\n<<<RUDUZEREDIZO>>>\n"
                             "<<<ORUMEMORYDELETE Groceries>>>\n"
                             "<<<ORUSUGGEST Gym>>>\nMondays and Thursdays\n<<<ORUENDSUGGEST>>>\n"
                             "Have a good trip.";
    fake.on("POST", "/v1/chat", FakeService::Reply::json(200, {{"messageId", "m1"}, {"tier", "standard"}, {"searched", false}}));
    fake.on("GET", kStreamPath,
            FakeService::Reply::stream(FakeService::StreamScript()
                                           .event("delta", json{{"i", 0}, {"text", answerText}})
                                           .event("complete", json{{"costMicro", 900}})
                                           .end()));
    typeAndSend(QStringLiteral("Plan my trip"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return answerSettled(); }));

    // Both notes rode with the question, each with its text.
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/chat", 1));
    const QJsonObject request = QJsonDocument::fromJson(fake.requests("POST", "/v1/chat").constLast().body).object();
    const QJsonObject memory = request.value(QStringLiteral("memory")).toObject();
    QStringList rode;
    for (const QJsonValue &note : memory.value(QStringLiteral("notes")).toArray())
        rode << note.toObject().value(QStringLiteral("title")).toString();
    rode.sort();
    EXPECT_EQ(rode, (QStringList{QStringLiteral("Groceries"), QStringLiteral("Trip")}));
    EXPECT_TRUE(memory.value(QStringLiteral("writable")).toBool());

    // The answer's memory settles: the note that rode unchanged is replaced,
    // the new one created, the delete waits for the person, and the suggested
    // note is not written behind the person's back.
    const auto answer = lastAnswer();
    ASSERT_TRUE(OruTest::spinUntil([&] {
        const auto record = memoryTurnRecord(*answer);
        return record && record->writes && record->writes->size() == 3;
    }));
    using A = MemoryWrite::Action;
    QList<A> actions;
    const auto settled = memoryTurnRecord(*answer);
    for (const MemoryWrite &write : *settled->writes)
        actions << write.action;
    EXPECT_EQ(actions, (QList<A>{A::replaced, A::created, A::deletePending}));
    EXPECT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Paris in May\nLyon in June"));
    EXPECT_EQ(noteText(QStringLiteral("Packing")), QStringLiteral("socks"));
    EXPECT_EQ(noteText(QStringLiteral("Groceries")), QStringLiteral("milk\neggs")) << "an answer never deletes on its own";
    EXPECT_FALSE(noteText(QStringLiteral("Gym")));
    EXPECT_FALSE(answer->content().isEmpty());

    // The card under the answer offers the undo and asks about the delete.
    QQuickItem *undo = nullptr;
    ASSERT_TRUE(OruTest::spinUntil([&] { return (undo = findNamed(*window, QStringLiteral("Undo saving to Memory"))) != nullptr; }))
        << "no saved-memory card with its Undo";
    ASSERT_NE(findNamed(*window, QStringLiteral("Keep Groceries")), nullptr);
    ASSERT_NE(findNamed(*window, QStringLiteral("Delete Groceries from Memory")), nullptr);
    snapshot(QStringLiteral("e2e-memory-card"));

    // Delete: the note leaves the folder, and its row offers to bring it back.
    click(*window, findNamed(*window, QStringLiteral("Delete Groceries from Memory")));
    ASSERT_TRUE(OruTest::spinUntil([&] { return !noteText(QStringLiteral("Groceries")); }));
    QQuickItem *restore = nullptr;
    ASSERT_TRUE(OruTest::spinUntil([&] { return (restore = findNamed(*window, QStringLiteral("Undo deleting Groceries"))) != nullptr; }));
    ASSERT_TRUE(OruTest::spinUntil([&] { return !answer->memoryPending(); }));

    // Undo of the saves puts both notes back as they were.
    ASSERT_TRUE(OruTest::spinUntil([&] { return (undo = findNamed(*window, QStringLiteral("Undo saving to Memory"))) != nullptr; }));
    click(*window, undo);
    ASSERT_TRUE(OruTest::spinUntil([&] { return memoryTurnRecord(*answer)->undone; }));
    EXPECT_FALSE(noteText(QStringLiteral("Packing")));
    EXPECT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Paris in May"));

    // And the deleted note comes back from its row.
    ASSERT_TRUE(OruTest::spinUntil([&] { return (restore = findNamed(*window, QStringLiteral("Undo deleting Groceries"))) != nullptr; }));
    click(*window, restore);
    ASSERT_TRUE(OruTest::spinUntil([&] { return noteText(QStringLiteral("Groceries")).has_value(); }));
    EXPECT_EQ(noteText(QStringLiteral("Groceries")), QStringLiteral("milk\neggs"));
    snapshot(QStringLiteral("e2e-memory-card-undone"));
}

}  // namespace ChatWindowEndToEndTests
