// A question from send to a settled answer against the fake service: the
// start, the stream written into the answer, the finish with sources and
// cost, the failures of the start and of the stream, and the process
// activity held while a turn is in flight.
#include "ChatSessionFixture.h"

#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruBalance.h"
#include "oru/Client/OruSource.h"

namespace ChatSessionTurnTests {

namespace {

using namespace ChatSessionTest;
using namespace std::chrono_literals;

class ChatSessionTurnTest : public Fixture
{
protected:
    // Every request the service saw, with its connection, cursor and
    // re-attach flag, so that a failing count shows which request was extra
    // and whether the client or the session sent it.
    QString describeRequests() const
    {
        // The last four values go in through one arg call, which replaces them together, so a
        // percent sign inside a path is not taken for a placeholder. A query item that is absent
        // shows as nothing after the equals sign.
        QStringList lines;
        for (const auto &request : fake.requests())
            lines << QStringLiteral("connection %1 %2 %3 cursor=%4 reattached=%5")
                         .arg(request.connectionId)
                         .arg(request.method, request.path, request.query.queryItemValue(QStringLiteral("cursor")),
                              request.query.queryItemValue(QStringLiteral("reattached")));
        return lines.join(u'\n');
    }
};

// The gate splits the stream in two: both deltas arrive and the answer can be examined while it is
// still streaming, then the complete event is let through and the settled state is checked.
TEST_F(ChatSessionTurnTest, QuestionStreamsToDoneWithSourcesAndCost)
{
    startReply(QStringLiteral("m1"), QStringLiteral("standard"));
    fake.on("GET", kStreamPath,
            stream(FakeService::StreamScript()
                       .event("status", json{{"text", "Searching"}})
                       .event("draft", json{{"text", "A first take"}})
                       .event("delta", json{{"i", 0}, {"text", "Paris is the capital [1]"}})
                       .event("delta", json{{"i", 1}, {"text", " of France."}})
                       .gate("finish")
                       .event("complete", json{{"costMicro", 1200},
                                               {"balanceMicro", 5000},
                                               {"lowBalance", true},
                                               {"verified", true},
                                               {"tier", "standard"},
                                               {"sources", json::array({json{{"n", 1}, {"url", "https://a.example"}, {"title", "A"}}})}})
                       .end()));
    ChatSession &session = makeSession();
    int ended = 0;
    ChatSession::turnEndedHook() = [&](const QUuid &id) {
        EXPECT_EQ(id, conversation->id());
        ++ended;
    };

    session.send(QStringLiteral("What is the capital of France?"));
    // The event loop has not run since the send, so the rows, the turn id and the task must
    // already be there when send returns.
    EXPECT_TRUE(session.awaitingStart());
    EXPECT_TRUE(session.isStreaming());
    ASSERT_EQ(stored().size(), 2);
    const auto question = stored().at(0);
    const auto answer = stored().at(1);
    EXPECT_EQ(question->role(), QStringLiteral("user"));
    EXPECT_EQ(question->statusRaw(), QStringLiteral("done"));
    EXPECT_EQ(answer->statusRaw(), QStringLiteral("streaming"));
    EXPECT_EQ(answer->clientTurnId(), question->clientTurnId());
    // The task is registered under the answer's id from the start, before the service has given a
    // message id.
    EXPECT_TRUE(ChatSession::answerTasks().contains(answer->id()));

    // While the answer streams, the activity is held and the text is current.
    ASSERT_TRUE(spinUntil([&] { return answer->cursor() == 2; }));
    EXPECT_FALSE(session.awaitingStart());
    EXPECT_EQ(answer->content(), QStringLiteral("Paris is the capital [1] of France."));
    // The draft stays beside the growing text and is cleared when the answer is finished, as
    // checked further down.
    EXPECT_EQ(answer->firstTake(), QStringLiteral("A first take"));
    EXPECT_TRUE(answer->researchStatus().isEmpty()) << "the first delta clears the progress line";
    EXPECT_EQ(answer->serverId(), QStringLiteral("m1"));
    EXPECT_EQ(activity.activeReasons(), QStringList{QStringLiteral("O.ru answer in flight")});

    fake.openGate("finish");
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(answer->statusRaw(), QStringLiteral("done"));
    EXPECT_EQ(answer->costMicro(), 1200);
    EXPECT_TRUE(answer->verified());
    EXPECT_EQ(answer->tier(), QStringLiteral("standard"));
    EXPECT_FALSE(answer->firstTake().has_value());
    const auto sources = answer->sources<OruSource>();
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(sources.at(0).url, QStringLiteral("https://a.example"));
    // The low-balance flag arrives with the complete event and lands in a shared object, not in
    // the answer.
    EXPECT_TRUE(OruBalance::shared().low());
    EXPECT_EQ(activity.activeCount(), 0) << "the activity is released after the turn";
    EXPECT_GE(activity.beganCount(), 2) << "held for the POST and for the stream";
    EXPECT_FALSE(session.isStreaming());
    // Told when the stream ends and again when the turn ends.
    EXPECT_GE(ended, 1);
    EXPECT_TRUE(session.streamTasks().isEmpty());
    // The acknowledgement is a separate request, so it is waited for on its own and not assumed to
    // be done when the turn ends.
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/messages/m1/ack", 1));

    // The request the service saw.
    const auto posts = fake.requests("POST", "/v1/chat");
    ASSERT_EQ(posts.size(), 1);
    const json body = posts.at(0).json();
    // Two rows are stored but one message is sent: the empty answer waiting for its text is not
    // part of the history.
    EXPECT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    EXPECT_EQ(body["messages"][0]["content"], "What is the capital of France?");
    EXPECT_EQ(body["voice"], false);
    EXPECT_EQ(body["richText"], true);
    EXPECT_EQ(body["canShowImages"], true);
    EXPECT_EQ(body["retrievalQuery"], "What is the capital of France?");
    EXPECT_EQ(QString::fromStdString(body["clientTurnId"].get<std::string>()), *question->clientTurnId());
    const auto streams = fake.requests("GET", kStreamPath);
    ASSERT_EQ(streams.size(), 1);
    // A first pass asks from 0 and has no re-attach flag at all, which is how it differs from a
    // resumed one.
    EXPECT_EQ(streams.at(0).query.queryItemValue(QStringLiteral("cursor")), QStringLiteral("0"));
    EXPECT_FALSE(streams.at(0).query.hasQueryItem(QStringLiteral("reattached")));
}

// Memory work whose apply step fails, standing in for any failure while an
// answer is finished.
class FailingMemoryApply : public MemoryTurnServices
{
public:
    QCoro::Task<void> applyAnswer(std::shared_ptr<ChatMemoryStore>, UserDefaults *, bool, std::shared_ptr<Message>) override
    {
        // The co_return after the throw can't be reached, but it makes this a coroutine. The
        // exception is then stored in the task and comes out where the caller awaits it, not at
        // the call itself.
        throw std::runtime_error("memory store unavailable");
        co_return;
    }
};

TEST_F(ChatSessionTurnTest, FailureWhileFinishingStillSavesAcknowledgesAndIsLogged)
{
    struct Case
    {
        const char *name;
        bool memoryFails;
        bool usageFails;
        const char *loggedStep;
    };
    // One failing step per case, each with the log text that names it, so a message logged for the
    // wrong step would not pass.
    const Case cases[] = {
        {"memory apply fails", true, false, "applying the answer's memory"},
        {"usage refresh fails", false, true, "refreshing the usage"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives fin-memor and fin-usage. Separate ids give separate acknowledgement paths, so the
        // second case can't be satisfied by the request of the first.
        const QString id = QStringLiteral("fin-%1").arg(QLatin1String(c.name).left(5));
        startReply(id);
        fake.on("GET", kStreamPath,
                stream(FakeService::StreamScript()
                           .event("delta", json{{"i", 0}, {"text", "Kept"}})
                           .event("complete", json{{"costMicro", 7}, {"content", "Kept whole"}})
                           .end()));
        if (c.memoryFails)
            MemoryTurnServices::install(std::make_shared<FailingMemoryApply>());
        // Capturing begins before the session exists and ends with the iteration, so each case
        // sees just its own log lines.
        ClientTest::LogCapture log;
        ChatSession &session = makeSession();
        if (c.usageFails)
            session.onUsageSettled = []() -> QCoro::Task<void> {
                // As in the memory class, the co_return below turns the lambda into a coroutine,
                // so the failure surfaces when the task is awaited.
                throw std::runtime_error("usage service unavailable");
                co_return;
            };
        session.send(QStringLiteral("Keep this"));
        const auto answer = lastAnswer();
        ASSERT_TRUE(answer);
        ASSERT_TRUE(waitForTurnsToEnd());
        // Removed after the turn has ended, because the finishing step is what calls it. Taken out
        // sooner, the failure would not happen.
        MemoryTurnServices::install(nullptr);

        EXPECT_EQ(answer->statusRaw(), QStringLiteral("done"));
        // The complete event brings its own final text, which replaces the streamed "Kept".
        EXPECT_EQ(answer->content(), QStringLiteral("Kept whole"));
        EXPECT_EQ(answer->costMicro(), 7);
        // No unsaved changes may remain even though a step threw, so the save cannot depend on
        // memory or usage having succeeded.
        EXPECT_FALSE(context().hasChanges()) << "the finished answer is saved";
        EXPECT_TRUE(fake.waitForRequests("POST", QStringLiteral("/v1/messages/%1/ack").arg(id), 1));
        EXPECT_TRUE(log.text().contains(QLatin1String(c.loggedStep))) << log.text().toStdString();
        EXPECT_TRUE(log.text().contains(QLatin1String("unavailable"))) << "the failure itself is named";
        session.stopAnswering();
    }
}

// The replies are used in order, one per GET: the first breaks off after two deltas, the second
// goes on with index 2. The joined text shows that no piece was lost or written twice.
TEST_F(ChatSessionTurnTest, DroppedStreamReattachesAtTheCursor)
{
    startReply();
    fake.on("GET", kStreamPath,
            QList<FakeService::Reply>{
                stream(FakeService::StreamScript()
                           .event("delta", json{{"i", 0}, {"text", "Hel"}})
                           .event("delta", json{{"i", 1}, {"text", "lo"}})
                           .gate("drop")
                           .disconnect()),
                stream(FakeService::StreamScript()
                           .event("delta", json{{"i", 2}, {"text", " there"}})
                           .event("complete", json{{"costMicro", 10}})
                           .end())});
    ChatSession &session = makeSession();
    session.send(QStringLiteral("Hi"));
    const auto answer = stored().at(1);

    // The connection drops only once the client has read the reply: a close
    // that arrives together with the whole reply, before the client's HTTP
    // layer has read its first byte, makes Qt send the same GET again on its
    // own (an idempotent request), which is not a re-attach of the session.
    ASSERT_TRUE(spinUntil([&] { return answer->cursor() == 2; }))
        << answer->content().toStdString() << "\n" << describeRequests().toStdString();
    fake.openGate("drop");
    // The drop changes nothing but the progress line: the text, the cursor and the streaming
    // status stay, because the next pass builds on them.
    ASSERT_TRUE(spinUntil([&] { return answer->researchStatus() == QStringLiteral("Reconnecting…"); }));
    EXPECT_EQ(answer->content(), QStringLiteral("Hello"));
    EXPECT_EQ(answer->cursor(), 2);
    EXPECT_EQ(answer->statusRaw(), QStringLiteral("streaming"));
    EXPECT_TRUE(session.isOnlyReconnecting() == false) << "online: not only reconnecting";

    // A pass that made progress waits 1 s before it re-attaches.
    advance(900ms);
    EXPECT_EQ(fake.requests("GET", kStreamPath).size(), 1) << describeRequests().toStdString();
    // With the 900 ms before it this makes 1100 ms, just past the wait of 1 s, so the second GET
    // may go out now and not sooner.
    advance(200ms);
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(answer->statusRaw(), QStringLiteral("done"));
    EXPECT_EQ(answer->content(), QStringLiteral("Hello there"));
    EXPECT_TRUE(answer->researchStatus().isEmpty());
    const auto streams = fake.requests("GET", kStreamPath);
    ASSERT_EQ(streams.size(), 2) << describeRequests().toStdString();
    // Pieces 0 and 1 were already written, so the new pass asks from 2.
    EXPECT_EQ(streams.at(1).query.queryItemValue(QStringLiteral("cursor")), QStringLiteral("2"));
    EXPECT_EQ(streams.at(1).query.queryItemValue(QStringLiteral("reattached")), QStringLiteral("1"));
}

// The 503 replies bring no delta, so the wait grows from pass to pass: 1 s after the first, 2 s
// after the second. The third pass succeeds.
TEST_F(ChatSessionTurnTest, PassesWithoutProgressBackOffOneThenTwoSeconds)
{
    startReply();
    // A transport failure status ends each of the first passes early.
    fake.on("GET", kStreamPath,
            QList<FakeService::Reply>{FakeService::Reply::json(503, json::object()),
                                      FakeService::Reply::json(503, json::object()),
                                      stream(FakeService::StreamScript()
                                                 .event("delta", json{{"i", 0}, {"text", "ok"}})
                                                 .event("complete", json{{"costMicro", 1}})
                                                 .end())});
    ChatSession &session = makeSession();
    session.send(QStringLiteral("Hi"));
    // One activity for the POST, then one per pass; between passes none is held.
    const auto waitingAfterPass = [&](int passes) {
        // Both conditions are needed: the count is already reached when a pass begins, and zero
        // active also holds before it begins. Together they mean that the pass is over; after the
        // first one the count is 2.
        return spinUntil([&] { return activity.beganCount() == 1 + passes && activity.activeCount() == 0; });
    };
    // Time is moved on after the pass has let go of the activity, so that it counts towards the
    // wait and not towards the pass.
    ASSERT_TRUE(waitingAfterPass(1));
    EXPECT_EQ(lastAnswer()->researchStatus(), QStringLiteral("Reconnecting…"));
    advance(1s);
    ASSERT_TRUE(waitingAfterPass(2));
    EXPECT_EQ(fake.requests("GET", kStreamPath).size(), 2);
    // Half of the second wait. A delay that stayed at 1 s would send the third GET here.
    advance(1s);
    drainEvents();
    EXPECT_EQ(fake.requests("GET", kStreamPath).size(), 2) << "the second wait is 2 s";
    advance(1s);
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(lastAnswer()->content(), QStringLiteral("ok"));
}

TEST_F(ChatSessionTurnTest, FailureEventSettlesWithOrWithoutText)
{
    struct Case
    {
        const char *name;
        bool withText;
        const char *code;
        const char16_t *expectedStatus;
        const char16_t *expectedContent;
        std::optional<QString> expectedStopNote;
    };
    // Text decides where the sentence goes. With "Partial" written, the answer is done and the
    // sentence becomes the stop note; with no text, the answer is an error and the sentence is its
    // content. The code picks the sentence.
    const Case cases[] = {
        {"after text", true, "generation_interrupted", u"done", u"Partial",
         QStringLiteral("O.ru restarted while this answer was being written. Regenerate to try again.")},
        {"before any text", false, "generation_interrupted", u"error",
         u"O.ru restarted while this answer was being written. Regenerate to try again.", std::nullopt},
        {"gone", false, "not_found", u"error",
         u"O.ru no longer has this answer — an unfinished answer is held for 48 hours. Regenerate to ask again.",
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearRoutes();
        // Clearing the routes also dropped the acknowledgement route, so it is put back. The check
        // that none is sent then rests on the session and not on a route that is absent.
        fake.on("POST", FakeService::PathMatch::regex("/v1/messages/([^/]+)/ack"), FakeService::Reply::json(200, json::object()));
        startReply();
        FakeService::StreamScript script;
        if (c.withText)
            script.event("delta", json{{"i", 0}, {"text", "Partial"}});
        script.event("error", json{{"error", c.code}, {"costMicro", 7}}).end();
        fake.on("GET", kStreamPath, stream(script));
        // The request log starts empty for each case, so the check at the end sees this turn
        // alone.
        fake.clearRequests();

        ChatSession &session = makeSession();
        session.send(QStringLiteral("Tell me"));
        ASSERT_TRUE(waitForTurnsToEnd());
        const auto answer = lastAnswer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->statusRaw(), QString::fromUtf16(c.expectedStatus));
        EXPECT_EQ(answer->content(), QString::fromUtf16(c.expectedContent));
        EXPECT_EQ(answer->stopNote(), c.expectedStopNote);
        // The cost in the error event is kept, as a failed answer can still have been charged for.
        EXPECT_EQ(answer->costMicro(), 7);
        EXPECT_TRUE(fake.requests("POST", FakeService::PathMatch::regex("/v1/messages/([^/]+)/ack")).isEmpty())
            << "a failed answer is not acknowledged";
        EXPECT_EQ(activity.activeCount(), 0);
    }
}

TEST_F(ChatSessionTurnTest, StartRefusalsLeaveTheirOutcome)
{
    struct Case
    {
        const char *name;
        int status;
        json body;
        bool deepResearch;
        bool answerKept;
        const char16_t *content;
        int quotaCalls;
        int topupCalls;
    };
    // The error text separates the two 402 replies, each with its own callback, and both remove
    // the answer since the window takes over. The 429 and 404 replies keep the answer and show a
    // sentence in it.
    const Case cases[] = {
        {"quota exhausted", 402, json{{"error", "insufficient_balance"}}, false, false, nullptr, 1, 0},
        {"research needs top-up", 402, json{{"error", "insufficient_for_research"}}, true, false, nullptr, 0, 1},
        {"too many at once", 429, json{{"error", "too_many_concurrent"}}, false, true,
         u"O.ru is already handling several requests. Let one finish, then try again.", 0, 0},
        {"not found is not retried", 404, json::object(), false, true, u"Couldn’t reach O.ru. Try again.", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearRoutes();
        fake.clearRequests();
        fake.on("POST", "/v1/chat", FakeService::Reply::json(c.status, c.body));
        ChatSession &session = makeSession();
        int quota = 0;
        int topup = 0;
        session.onQuotaExhausted = [&] { ++quota; };
        session.onResearchNeedsTopup = [&] { ++topup; };
        ChatSession::SendRequest request;
        request.text = QStringLiteral("Question");
        request.deepResearch = c.deepResearch;
        request.allowLinkedContext = true;
        request.allowCarry = true;
        // Questions of earlier cases stay stored, so the totals build up: 0 to 1, 1 to 2, 2 to 4
        // and 4 to 6, by one when the answer is removed and by two when it is kept.
        const int before = int(stored().size());
        session.send(request);
        // The id is noted, not the row, because two of the cases remove the answer and it is then
        // looked for by id.
        const QUuid answerId = stored().last()->id();
        ASSERT_TRUE(waitForTurnsToEnd());
        // Had one of these replies counted as retryable, the turn would be waiting for its next
        // attempt instead of ending.
        EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), 1) << "not retried";
        EXPECT_EQ(quota, c.quotaCalls);
        EXPECT_EQ(topup, c.topupCalls);
        const auto all = stored();
        const bool kept = std::any_of(all.begin(), all.end(), [&](const auto &m) { return m->id() == answerId; });
        EXPECT_EQ(kept, c.answerKept);
        EXPECT_EQ(int(all.size()), before + (c.answerKept ? 2 : 1)) << "the question stays";
        if (c.answerKept) {
            const auto answer = lastAnswer();
            EXPECT_EQ(answer->statusRaw(), QStringLiteral("error"));
            EXPECT_EQ(answer->content(), QString::fromUtf16(c.content));
            // The turn id is taken off the failed answer, so it is no longer tied to the turn that
            // was refused.
            EXPECT_FALSE(answer->clientTurnId().has_value());
        }
        EXPECT_FALSE(session.awaitingStart());
        EXPECT_EQ(activity.activeCount(), 0);
    }
}

TEST_F(ChatSessionTurnTest, ConsentWithdrawnBeforePostingAsksForConsentInsteadOfTheNetworkSentence)
{
    startReply();
    ChatSession &session = makeSession();
    int asked = 0;
    session.onAIDataConsentRequired = [&] { ++asked; };
    // Consent is still given at this point, so both rows are stored; the POST waits for the event
    // loop to run.
    session.send(QStringLiteral("Private question"));
    ASSERT_EQ(stored().size(), 2);
    // The consent is withdrawn before the turn task posts.
    AIDataConsentStore::set(AIDataConsent::declined);
    ASSERT_TRUE(waitForTurnsToEnd());

    // Consent is looked at again just before posting. The refusal calls the same callback as at
    // send, once, and the waiting answer is removed instead of turning into an error.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), 0) << "nothing was sent";
    const auto all = stored();
    ASSERT_EQ(all.size(), 1) << "no answer shows the network sentence";
    EXPECT_EQ(all.at(0)->role(), QStringLiteral("user"));
    EXPECT_EQ(all.at(0)->content(), QStringLiteral("Private question")) << "the question is kept";
}

TEST_F(ChatSessionTurnTest, ConsentMissingAtSendStoresNothing)
{
    // The empty optional stands for a setting that was never written. It must have the same effect
    // as declined and unknown: ask once, store nothing and start no turn.
    for (const auto consent : {std::optional<AIDataConsent>(AIDataConsent::declined),
                               std::optional<AIDataConsent>(AIDataConsent::unknown), std::optional<AIDataConsent>()}) {
        if (consent)
            AIDataConsentStore::set(*consent);
        else
            defaults.remove(QString::fromLatin1(ChatSession::kConsentKey));
        ChatSession &session = makeSession();
        int asked = 0;
        session.onAIDataConsentRequired = [&] { ++asked; };
        session.send(QStringLiteral("Question"));
        // Checked right after the send with no waiting, since the refusal happens inside send
        // itself.
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(stored().isEmpty());
        EXPECT_TRUE(turnsEnded());
    }
}

TEST_F(ChatSessionTurnTest, RetryableStartFailuresRetryAfterOneTwoFourEightSecondsThenQueue)
{
    // One reply is registered and answers each POST, so every attempt fails in the same way.
    fake.on("POST", "/v1/chat", FakeService::Reply::json(503, json::object()));
    ChatSession &session = makeSession();
    session.send(QStringLiteral("Question"));
    // Both rows are held from the start, because the answer is gone from the store by the end and
    // its removal still has to be checked.
    const auto question = stored().at(0);
    const auto answer = stored().at(1);

    const std::chrono::seconds delays[] = {1s, 2s, 4s, 8s};
    // Each wait is tested from both sides. For the third attempt, 3800 ms pass without a new POST
    // and the last 200 ms bring it. The four waits add up to 15 s.
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
        // Each attempt holds the activity and releases it before the wait.
        ASSERT_TRUE(spinUntil([&] { return activity.beganCount() == attempt + 1 && activity.activeCount() == 0; }));
        EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), attempt + 1);
        EXPECT_EQ(answer->researchStatus(), QStringLiteral("Reconnecting…"));
        advance(delays[attempt] - 200ms);
        drainEvents();
        EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), attempt + 1) << "waits the whole delay";
        advance(200ms);
    }
    ASSERT_TRUE(waitForTurnsToEnd());
    // The first attempt and four retries, one after each delay.
    EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), 5);
    // After the fifth failure the question waits for the offline queue.
    ASSERT_EQ(stored().size(), 1);
    EXPECT_TRUE(answer->isDeleted() || answer->hasNoContext());
    // The question is queued and not marked as failed, and the session is free again, so a long
    // outage costs the user nothing but time.
    EXPECT_EQ(question->statusRaw(), QStringLiteral("queued"));
    EXPECT_FALSE(session.isStreaming());
}

TEST_F(ChatSessionTurnTest, RetryableFailureWhileOfflineQueuesAtOnce)
{
    fake.on("POST", "/v1/chat", FakeService::Reply::json(500, json::object()));
    ChatSession &session = makeSession();
    ChatSession::SendRequest request;
    request.text = QStringLiteral("Question");
    request.deepResearch = true;
    request.allowLinkedContext = true;
    session.send(request);
    // The connection goes after the send but before the reply is handled. The POST still goes out,
    // and the 500 that would be retried after 1 s online leads straight to the queue.
    ContinuityHub::shared().setOnline(false);
    // The clock is not moved here, so a turn that went into a retry wait would not end and this
    // would fail.
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), 1);
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().at(0)->statusRaw(), QStringLiteral("queued"));
    EXPECT_TRUE(stored().at(0)->deepResearch()) << "the deep-research choice waits with it";
}

TEST_F(ChatSessionTurnTest, ResearchTierMarksTheAnswerDeepResearch)
{
    // The tier comes from the start reply. The question did not ask for deep research, so the mark
    // on the answer can come from nowhere else.
    startReply(QStringLiteral("m1"), QStringLiteral("research"));
    fake.on("GET", kStreamPath,
            stream(FakeService::StreamScript().event("complete", json{{"costMicro", 1}, {"content", "Done"}}).end()));
    ChatSession &session = makeSession();
    session.send(QStringLiteral("Question"));
    ASSERT_TRUE(waitForTurnsToEnd());
    const auto answer = lastAnswer();
    EXPECT_TRUE(answer->deepResearch());
    // No delta was streamed, so this text comes from the complete event alone, which leaves the
    // cursor without a piece to count.
    EXPECT_EQ(answer->content(), QStringLiteral("Done"));
    EXPECT_EQ(answer->cursor(), 1) << "a final text makes a cursor of 0 into 1";
}

TEST_F(ChatSessionTurnTest, ContextThatTakesLongShowsTheReadingNoticeUntilItIsReady)
{
    startReply();
    fake.on("GET", kStreamPath, stream(FakeService::StreamScript().event("complete", json{{"costMicro", 1}}).end()));
    ChatSession &session = makeSession();
    OnceBox<std::optional<OruRemoteContext>> provided;
    // The provider is a coroutine that waits on the box, so the test decides when the context is
    // ready. Captures live in the lambda and not in the coroutine frame, so the session must hold
    // on to the provider while it is being awaited.
    session.remoteContextProvider = [provided](QString) -> QCoro::Task<std::optional<OruRemoteContext>> {
        co_return co_await provided;
    };
    session.send(QStringLiteral("About my files"));
    const auto answer = stored().at(1);
    drainEvents();
    // The events have run but no time has passed, so the turn is already waiting and still shows
    // nothing. A quick context thus causes no flicker.
    EXPECT_TRUE(answer->researchStatus().isEmpty());
    advance(250ms);
    EXPECT_EQ(answer->researchStatus(), QStringLiteral("Reading your files…"));
    // The question is held back until the context is there, so the notice stands for a turn that
    // has not reached the service.
    EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), 0);

    // The lambda took a copy of the box, yet fulfilling this one releases it, so copies share one
    // result.
    provided.fulfil(OruRemoteContext{QStringLiteral("Notes"), QStringLiteral("brain text"), {}, QStringLiteral("Used your notes."), {}, 2});
    ASSERT_TRUE(spinUntil([&] { return fake.requests("POST", "/v1/chat").size() == 1; }));
    const json body = fake.requests("POST", "/v1/chat").at(0).json();
    const std::string content = body["messages"][0]["content"];
    // A provided context goes out in the same form as an attached document, with its title as the
    // name, below the question's own text.
    EXPECT_EQ(content, "About my files\n\n[Attached document: Notes]\nbrain text");
    ASSERT_TRUE(waitForTurnsToEnd());
    // The notice that came with the context is kept on the answer, while the reading line is
    // cleared.
    EXPECT_EQ(answer->linkNotice(), QStringLiteral("Used your notes."));
    EXPECT_TRUE(answer->researchStatus().isEmpty());
}

// The start reply is held back so that the stop falls between the request and its answer.
TEST_F(ChatSessionTurnTest, StartReplyAfterStopIsAcknowledgedAndNotWritten)
{
    fake.on("POST", "/v1/chat",
            FakeService::Reply::json(200, {{"messageId", "late"}, {"tier", "standard"}, {"searched", false}}).after(200));
    ChatSession &session = makeSession();
    session.send(QStringLiteral("Question"));
    // Waits until the service has the request. A stop before that could prevent the POST
    // altogether, and no late reply would arrive.
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/chat", 1));
    session.stopAnswering();
    EXPECT_FALSE(session.awaitingStart());
    ASSERT_TRUE(waitForTurnsToEnd());
    // The late reply is still read, because the message id in it is needed for the
    // acknowledgement.
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/messages/late/ack", 1));
    drainEvents(100); // lets the acknowledgement's reply come back
    ASSERT_EQ(stored().size(), 1) << "the empty answer was removed by the stop";
    // Knowing the id must not open a stream, as there is no answer row left to write into.
    EXPECT_EQ(fake.requests("GET", kStreamPath).size(), 0);
}

} // namespace

}  // namespace ChatSessionTurnTests
