// Sending a question: what rides with it, what the store holds afterwards,
// when it is queued or dropped, when it goes to the errand route, and the
// resend of a queued question.
#include "ChatSessionFixture.h"

#include "oru/Chat/ChatErrandRoute.h"

#include <QBuffer>
#include <QImage>

namespace ChatSessionSendTests {

namespace {

using namespace ChatSessionTest;
using namespace std::chrono_literals;

// An errand route that records what it was handed.
class RecordingRoute : public ErrandRoute
{
public:
    // Reports a route as available, so whether a question is handed over depends on the question
    // and the session.
    bool isPresent() const override { return true; }
    // Just notes the text and gives nothing back to the session, so a routed question leaves no
    // rows in the store. The route test relies on that.
    void routeTurnToErrand(const QString &text, bool, ChatSession &) override { routed.append(text); }
    QStringList routed;
};

QByteArray pngPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before it is encoded.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    // The buffer writes into the byte array without owning it. It must be opened for writing
    // before the save, and the array must be declared first so that it outlives the buffer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Each test starts with a service that accepts the question and streams "ok" to completion, so a
// test has to script a reply only if it needs a different one.
class ChatSessionSendTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        startReply();
        fake.on("GET", kStreamPath,
                stream(FakeService::StreamScript().event("delta", json{{"i", 0}, {"text", "ok"}}).event("complete", json{{"costMicro", 1}}).end()));
    }
    void TearDown() override
    {
        // The route is taken out after the base fixture is down, so a session being wound up still
        // finds the one it was tested with.
        Fixture::TearDown();
        ErrandRoute::install(nullptr);
    }

    // Sends and waits for the turn to settle; gives the question's outgoing text.
    std::string askAndReadQuestionText(ChatSession &session, const ChatSession::SendRequest &request)
    {
        // Counting first catches a question that was dropped, queued or routed: the last POST
        // would then be that of an earlier question and give a misleading text.
        const int before = int(fake.requests("POST", "/v1/chat").size());
        session.send(request);
        // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and
        // cannot be used in a function that returns a string.
        EXPECT_TRUE(waitForTurnsToEnd());
        const auto posts = fake.requests("POST", "/v1/chat");
        if (posts.size() != before + 1) {
            ADD_FAILURE() << "no POST for this question";
            return {};
        }
        // Earlier turns come first in the list, so the new question is its last message. Its
        // content is a plain string, or a list with the text as its first part when pictures go
        // along.
        const json messages = posts.last().json()["messages"];
        const json content = messages.back()["content"];
        return content.is_string() ? content.get<std::string>() : content[0]["text"].get<std::string>();
    }

    static ChatSession::SendRequest typed(const QString &text)
    {
        ChatSession::SendRequest request;
        request.text = text;
        // Both permissions are switched on, as borrowing an earlier document or picture is part of
        // what these tests look at.
        request.allowLinkedContext = true;
        request.allowCarry = true;
        return request;
    }
};

TEST_F(ChatSessionSendTest, DocumentRidesWithItsQuestionAndFourMore)
{
    ChatSession &session = makeSession();
    auto withDocument = typed(QStringLiteral("Q0"));
    withDocument.documentName = QStringLiteral("report.pdf");
    withDocument.documentText = QStringLiteral("REPORT");
    // Starts with a blank line, because the document is appended to the question's own text inside
    // the same message.
    const std::string block = "\n\n[Attached document: report.pdf]\nREPORT";

    EXPECT_EQ(askAndReadQuestionText(session, withDocument), "Q0" + block);
    EXPECT_EQ(stored().at(0)->docName(), QStringLiteral("report.pdf"));
    // Q0 brings the document, Q1 to Q4 carry it and Q5 goes out bare. The spoken question before
    // Q2 must not count, or Q4 would already lose the block.
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        if (i == 2) {
            // A spoken question neither carries the document nor uses a turn.
            auto spoken = typed(QStringLiteral("heard"));
            spoken.spoken = true;
            EXPECT_EQ(askAndReadQuestionText(session, spoken), "heard");
        }
        const QString text = QStringLiteral("Q%1").arg(i);
        EXPECT_EQ(askAndReadQuestionText(session, typed(text)), text.toStdString() + block);
        // Second from the end is the question, as its answer is stored after it.
        EXPECT_FALSE(stored().at(stored().size() - 2)->docName().has_value()) << "a carried document is not named again";
    }
    EXPECT_EQ(askAndReadQuestionText(session, typed(QStringLiteral("Q5"))), "Q5");
    // The record outlives its last turn: it is still present with 0 turns left, so presence alone
    // does not mean that the document will be sent.
    ASSERT_TRUE(session.carriedDocument());
    EXPECT_EQ(session.carriedDocument()->turnsLeft, 0) << "kept by name for a re-ask";
}

TEST_F(ChatSessionSendTest, WhatTheQuestionAndAnswerHold)
{
    ChatSession &session = makeSession();
    auto request = typed(QStringLiteral("Look at these"));
    for (int i = 0; i < 6; ++i)
        request.images.append(pngPicture(2000 + i, 500));
    // The list now has seven entries. The limit of six applies before decoding: pictures 2000,
    // 2001, the bad bytes, 2002, 2003 and 2004 are looked at, five survive, and 2005 is not
    // reached.
    request.images.insert(2, QByteArray("not a picture"));
    request.deepResearch = true;
    session.send(request);
    // Read straight after the send, so these are the rows that send stores by itself, before a
    // reply can change them.
    const auto all = stored();
    ASSERT_EQ(all.size(), 2);
    const auto question = all.at(0);
    const auto answer = all.at(1);
    EXPECT_EQ(question->images().size(), 5) << "first six taken, the unreadable one skipped";
    const QImage first = QImage::fromData(question->images().at(0));
    // The 2000 by 500 picture is scaled to a width of 1024 with its shape kept: 500 * 1024 / 2000
    // = 256.
    EXPECT_EQ(first.width(), 1024);
    EXPECT_EQ(first.height(), 256);
    EXPECT_FALSE(question->deepResearch()) << "only a queued question keeps the choice";
    EXPECT_TRUE(answer->deepResearch());
    EXPECT_EQ(question->sourceScopeRaw(), QStringLiteral("local_global"));
    // Strictly earlier, not equal, so that sorting by time cannot swap the pair.
    EXPECT_LT(question->createdAt(), answer->createdAt());
    ASSERT_TRUE(question->clientTurnId());
    EXPECT_EQ(*question->clientTurnId(), question->clientTurnId()->toUpper());
    EXPECT_TRUE(session.carriedPicture().has_value()) << "the pictures may be borrowed next";
    EXPECT_GT(conversation->expiresAt(), QDateTime::currentDateTimeUtc().addDays(6));
    ASSERT_TRUE(waitForTurnsToEnd());

    // The next plain question borrows them.
    session.send(typed(QStringLiteral("And now?")));
    // The first turn holds rows 0 and 1, so the new question is row 2. It stores a reference to
    // the carried pictures and no copies of its own.
    const auto next = stored().at(2);
    EXPECT_TRUE(next->images().isEmpty());
    EXPECT_EQ(next->carriedPicture(), session.carriedPicture());
    ASSERT_TRUE(waitForTurnsToEnd());
    const json content = fake.requests("POST", "/v1/chat").last().json()["messages"].back()["content"];
    // Borrowed pictures switch the content from a string to a list: one text part plus five
    // pictures makes 6.
    ASSERT_TRUE(content.is_array());
    EXPECT_EQ(content.size(), 6u) << "text and the five borrowed pictures";
}

TEST_F(ChatSessionSendTest, SpokenTurnNamesAVoiceConversation)
{
    struct Case
    {
        const char *name;
        QString text;
        QString titleAfter;
    };
    // Longer than the title limit: 80 characters go in and the first 60 become the title.
    const QString eighty = QString(80, QLatin1Char('x'));
    for (const Case &c : {Case{"long text", eighty, QString(60, QLatin1Char('x'))},
                          Case{"empty text", QString(), QStringLiteral("Voice conversation")}}) {
        SCOPED_TRACE(c.name);
        // The placeholder title is put back for each case, since the first one replaces it. An
        // empty text has nothing to offer, so the placeholder stays, yet the turn is still posted
        // as voice.
        conversation->setTitle(QStringLiteral("Voice conversation"));
        ChatSession &session = makeSession();
        auto spoken = typed(c.text);
        spoken.spoken = true;
        session.send(spoken);
        EXPECT_EQ(conversation->title(), c.titleAfter);
        ASSERT_TRUE(waitForTurnsToEnd());
        EXPECT_EQ(fake.requests("POST", "/v1/chat").last().json()["voice"], true);
    }
}

TEST_F(ChatSessionSendTest, WhileEveryAnswerReconnectsOfflineATypedQuestionIsQueued)
{
    // An answer that lost its stream while the computer went offline.
    ContinuityHub::shared().setOnline(false);
    // Built by hand in the state a lost stream leaves behind: streaming, with a server id, some
    // text and the reconnecting line.
    auto reconnecting = Message::create(QStringLiteral("assistant"), QStringLiteral("Half"), MessageStatus::Streaming);
    reconnecting->setServerId(QStringLiteral("srv"));
    reconnecting->setResearchStatus(QStringLiteral("Reconnecting…"));
    context().insert(reconnecting);
    reconnecting->setConversation(conversation);
    context().save();
    ChatSession &session = makeSession();
    // Nothing has been sent yet; the session counts as streaming because opening it picked up the
    // stored answer.
    EXPECT_TRUE(session.isStreaming());
    EXPECT_TRUE(session.isOnlyReconnecting());

    auto spoken = typed(QStringLiteral("spoken"));
    spoken.spoken = true;
    session.send(spoken);
    EXPECT_EQ(stored().size(), 1) << "a spoken question is dropped";

    auto request = typed(QStringLiteral("typed"));
    request.deepResearch = true;
    // Queued, not sent: the question is stored alone and holds the deep-research choice itself,
    // since there is no answer row to hold it. It has no turn id because no turn has begun.
    session.send(request);
    const auto all = stored();
    ASSERT_EQ(all.size(), 2) << "no answer message for a queued question";
    const auto queued = all.last();
    EXPECT_EQ(queued->statusRaw(), QStringLiteral("queued"));
    EXPECT_TRUE(queued->neverSent());
    EXPECT_TRUE(queued->deepResearch());
    EXPECT_FALSE(queued->clientTurnId().has_value());

    // Back online, the reconnecting answer is no reason to queue.
    ContinuityHub::shared().setOnline(true);
    EXPECT_FALSE(session.isOnlyReconnecting());
    session.send(typed(QStringLiteral("dropped")));
    EXPECT_EQ(stored().size(), 2) << "a question while an answer streams is dropped";
    // The picked-up answer is still being retried, so it is stopped before the test leaves.
    session.stopAnswering();
}

TEST_F(ChatSessionSendTest, PlainQuestionsGoToTheErrandRouteUnlessSomethingRides)
{
    auto route = std::make_shared<RecordingRoute>();
    ErrandRoute::install(route);
    struct Case
    {
        const char *name;
        std::function<void(ChatSession::SendRequest &)> adjust;
        bool online;
        bool prefersChat;
        bool routed;
    };
    // Each case after the first changes one thing from the plain one, so a wrong result points at
    // the condition that was misjudged.
    const Case cases[] = {
        {"plain and online", [](auto &) {}, true, false, true},
        {"offline without an errand", [](auto &) {}, false, false, false},
        {"deep research", [](auto &r) { r.deepResearch = true; }, true, false, false},
        {"think harder", [](auto &r) { r.thinkHarder = true; }, true, false, false},
        {"a document", [](auto &r) { r.documentName = QStringLiteral("a.txt"); r.documentText = QStringLiteral("A"); }, true, false, false},
        {"the window keeps it a chat turn", [](auto &) {}, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        route->routed.clear();
        ContinuityHub::shared().setOnline(c.online);
        ChatSession &session = makeSession();
        session.prefersRoutedTurns = [&] { return c.prefersChat; };
        auto request = typed(QStringLiteral("Plan my trip"));
        c.adjust(request);
        // Rows of earlier cases stay in the store, so the check works with the difference.
        const int before = int(stored().size());
        session.send(request);
        // A question ends in one place or the other: routed, it adds no rows; kept as a chat turn,
        // it adds two, the question and its answer.
        EXPECT_EQ(route->routed.size(), c.routed ? 1 : 0);
        EXPECT_EQ(int(stored().size()), before + (c.routed ? 0 : 2));
        session.stopAnswering();
        ASSERT_TRUE(waitForTurnsToEnd());
        // The online state is shared by the whole process, so the offline case has to put it back.
        ContinuityHub::shared().setOnline(true);
    }
}

TEST_F(ChatSessionSendTest, ResendOfAQueuedQuestionReplacesItUnderItsTurnId)
{
    auto queued = Message::create(QStringLiteral("user"), QStringLiteral("Waiting"), MessageStatus::Queued);
    // This id was given before the resend and has to survive it, on both new rows and in the POST,
    // so that the service sees the same turn.
    queued->setClientTurnId(QStringLiteral("TURN-7"));
    queued->setDeepResearch(true);
    context().insert(queued);
    queued->setConversation(conversation);
    context().save();
    ChatSession &session = makeSession();

    EXPECT_FALSE(session.resendQueued(QUuid::createUuid())) << "no such question";
    EXPECT_TRUE(session.resendQueued(queued->id()));
    EXPECT_TRUE(queued->isDeleted() || queued->hasNoContext());
    const auto all = stored();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.at(0)->clientTurnId(), QStringLiteral("TURN-7"));
    EXPECT_EQ(all.at(1)->clientTurnId(), QStringLiteral("TURN-7"));
    EXPECT_TRUE(all.at(1)->deepResearch());
    // The replacement is no longer queued, so asking for it again is refused and cannot post the
    // question twice.
    EXPECT_FALSE(session.resendQueued(all.at(0)->id())) << "not queued";
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(fake.requests("POST", "/v1/chat").last().json()["clientTurnId"], "TURN-7");
}

TEST_F(ChatSessionSendTest, DisposedSessionDoesNothing)
{
    ChatSession &session = makeSession();
    session.setDisposed();
    // After disposal a send must leave no trace: no row is stored and no turn is started, which is
    // checked without waiting.
    session.send(typed(QStringLiteral("Hello")));
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(turnsEnded());
}

} // namespace

}  // namespace ChatSessionSendTests
