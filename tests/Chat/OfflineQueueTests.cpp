// The offline queue: questions queued while the service cannot be reached go
// out again, oldest first, when the network comes back; retries back off 5,
// 10, 20, 40, 60 s; a network return restarts a waiting drain; every wait of
// a drain has a limit, so a stuck session cannot hold up the rest; and the
// transport-failure test behind the client's retry rules.
#include "oru/Chat/OfflineQueue.h"

#include "oru/Client/OruAPI.h"
#include "oru/Platform/NetworkPath.h"
#include "oru/Platform/UrlSession.h"

#include "tests/Chat/ChatSessionFixture.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace OfflineQueueTests {

namespace {

using namespace std::chrono_literals;
using ChatSessionTest::drainEvents;
using ChatSessionTest::kStreamPath;
using ChatSessionTest::spinUntil;
using nlohmann::json;
using Reply = FakeService::Reply;

// Common origin of the queued questions' creation dates. The tests need only the order of the
// offsets added to it, not the date itself.
const QDateTime kBase = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// The text of the last message of a POST "/v1/chat" body.
QString lastQuestionOf(const FakeService::Request &request)
{
    const json body = request.json();
    // A body that failed to parse is marked as discarded and gives an empty text. The emptiness
    // check has to come before back(), which is undefined on an empty array.
    if (body.is_discarded() || !body.contains("messages") || body["messages"].empty())
        return {};
    const json &last = body["messages"].back();
    // The null default covers a missing "content", and is_string then turns that away along with
    // content of any other type, so the conversion below cannot throw.
    if (last.value("content", json()).is_string())
        return QString::fromStdString(last["content"].get<std::string>());
    return {};
}

// The shortest answer that finishes a turn: one piece of text, the completion event and the end of
// the stream.
Reply completeStream()
{
    return Reply::stream(FakeService::StreamScript()
                             .event("delta", json{{"i", 0}, {"text", "Answer"}})
                             .event("complete", json{{"costMicro", 1}})
                             .end());
}

// The caller picks the message id, so tests with several turns can give each answer its own.
Reply startReplyFor(const char *messageId)
{
    return Reply::json(200, {{"messageId", messageId}, {"tier", "standard"}, {"searched", false}});
}

// A coroutine that never answers until its box is filled: a context provider
// that keeps a turn from starting.
QCoro::Task<std::optional<OruRemoteContext>> waitForBox(OnceBox<void> box)
{
    // The box is a by-value parameter and so lives in the coroutine's own frame, which keeps it
    // valid for as long as the wait lasts, whatever happens to the caller's copy.
    co_await box;
    co_return std::nullopt;
}

// Puts a fresh queue on top of the chat fixture. Time is the fixture's clock, moved by hand, so a
// wait of 180 s costs no real minutes. A test usually adds its questions, calls startQueue,
// advances 1.5 s to begin the first drain and then pumps until it has what it needs.
class OfflineQueueTest : public ChatSessionTest::Fixture
{
protected:
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        // The queue is shared by the whole process. A new one starts with no drains counted and no
        // task left by an earlier test.
        OfflineQueue::reinstall();
        // The drain's probe succeeds unless a test replaces this reply or stops the service.
        fake.on("GET", "/v1/me", Reply::json(200, {{"queriesUsed", 1}, {"balanceMicro", 100}, {"lowBalance", false}}));
    }

    void TearDown() override
    {
        // Order matters here: stop the answers, release any held-up provider, and only then wait
        // for the answer tasks, since a turn suspended on the box could not finish before that.
        for (auto &session : sessions)
            if (session)
                session->stopAnswering();
        release.fulfil();
        spinUntil([] { return ChatSession::answerTasks().isEmpty(); }, 5000);
        OfflineQueue::reinstall();
        // Runs events still pending after the queue was replaced while the base fixture's objects
        // exist; its TearDown comes last.
        drainEvents();
        ChatSessionTest::Fixture::TearDown();
    }

    OfflineQueue &queue() { return OfflineQueue::shared(); }

    void startQueue()
    {
        // The path's first report arrives through the event loop, so events are drained before the
        // caller looks at the schedule.
        queue().start(container, path);
        drainEvents();
    }

    // The id can be given because the lens tests need a conversation with the fixed lens id.
    std::shared_ptr<Conversation> addConversation(const QString &title, const QUuid &id = QUuid::createUuid())
    {
        auto c = Conversation::create(title, id);
        context().insert(c);
        context().save();
        return c;
    }

    // A question waiting for the queue, created `seconds` after the base date.
    std::shared_ptr<Message> addQueued(const std::shared_ptr<Conversation> &c, const QString &text, int seconds)
    {
        // The creation clock returns the base date plus the offset, so questions added with 0 and
        // 1 have a definite oldest-first order, however fast the test runs.
        auto m = Message::create(QStringLiteral("user"), text, MessageStatus::Queued, [=] { return kBase.addSecs(seconds); });
        m->setConversation(c);
        m->setClientTurnId(QUuid::createUuid().toString(QUuid::WithoutBraces));
        context().insert(m);
        context().save();
        return m;
    }

    // Lets the event loop run and, whenever no exchange with the service is
    // under way, moves the clock one step; until done() holds (false when it
    // never does within the bounds).
    bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds step = 200ms, int maxSteps = 2500)
    {
        // Two bounds apply: 60 s of real time, and a number of clock steps. The defaults allow
        // 2500 steps of 200 ms, which is 500 s on the test clock.
        QDeadlineTimer bound(60000);
        int steps = 0;
        while (steps < maxSteps && !bound.hasExpired()) {
            // The condition is tried before the clock moves, with 5 ms of real event handling, so
            // work that is already due is not charged with extra test time.
            if (spinUntil(done, 5))
                return true;
            // Time stands still while a request is under way; otherwise a slow real exchange could
            // use up a time limit of the code under test. These rounds are not counted as steps,
            // so the real-time bound is what ends them.
            if (UrlSession::shared().activeExchanges() > 0)
                continue;
            clock.advance(step);
            ++steps;
        }
        // The last advance may have been the one that made the condition true, so it is tried once
        // more.
        return done();
    }

    // The wait of the one scheduled drain, once the queue has settled.
    std::optional<std::chrono::nanoseconds> scheduledIn()
    {
        // A drain task that is not draining is one that still waits for its start. Exactly one
        // sleeper is required, because otherwise the next deadline could belong to something else.
        if (!spinUntil([this] { return !queue().isDraining() && queue().hasDrainTask() && clock.pendingSleepers() == 1; }))
            return std::nullopt;
        // The remaining wait on the test clock, measured from now: 1.5 s when read directly after
        // startQueue, less if the clock has moved since.
        return *clock.nextDeadline() - clock.now();
    }

    // One entry per request, repeats included, so comparing the whole list also catches a question
    // sent twice.
    QStringList chatQuestions()
    {
        QStringList out;
        for (const auto &request : fake.requests("POST", "/v1/chat"))
            out << lastQuestionOf(request);
        return out;
    }

    // Online from the beginning, so starting the queue is enough to schedule a drain; a test that
    // wants to begin offline has to switch it before startQueue.
    TestNetworkPath path{true};
    OnceBox<void> release; // lets a held-up context provider answer
};

// ---------------------------------------------------------------- the transport-failure test

TEST(OfflineQueueShouldQueue, TransportFailuresOnlyAndTheClientAgrees)
{
    // The kind of exception does not decide alone: a cancelled load is a UrlError like the
    // time-out, yet must not be queued. Errors of the service itself are not queued either.
    struct Case
    {
        const char *name;
        // An exception pointer lets unrelated exception types, and no error at all, share one
        // table.
        std::exception_ptr error;
        bool expected;
    };
    const Case cases[] = {
        {"no connection", std::make_exception_ptr(UrlError(UrlError::Code::notConnectedToInternet)), true},
        {"time-out", std::make_exception_ptr(UrlError(UrlError::Code::timedOut)), true},
        {"connection lost", std::make_exception_ptr(UrlError(UrlError::Code::networkConnectionLost)), true},
        {"cannot find host", std::make_exception_ptr(UrlError(UrlError::Code::cannotFindHost)), true},
        {"cancelled load", std::make_exception_ptr(UrlError(UrlError::Code::cancelled)), false},
        {"service error", std::make_exception_ptr(OruAPI::APIError::http(503)), false},
        {"quota", std::make_exception_ptr(OruAPI::APIError::quotaExhausted()), false},
        {"task cancelled", std::make_exception_ptr(Cancelled()), false},
        {"other error", std::make_exception_ptr(std::runtime_error("decode")), false},
        {"nothing", std::exception_ptr(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OfflineQueue::shouldQueue(c.error), c.expected);
        EXPECT_EQ(OruAPI::shouldQueueAfter(c.error), c.expected) << "the client's retry rules agree";
        // Rethrowing a null pointer is undefined, so the "nothing" case is checked only through
        // the pointer overloads above.
        if (c.error) {
            try {
                // Rethrown to reach the overload that takes a std::exception reference, which is
                // what a catch block has at hand; both overloads must give the same answer.
                std::rethrow_exception(c.error);
            } catch (const std::exception &e) {
                EXPECT_EQ(OfflineQueue::shouldQueue(e), c.expected);
            }
        }
    }
}

// ---------------------------------------------------------------- scheduling

TEST_F(OfflineQueueTest, InertUntilStarted)
{
    // A question really is waiting, so doing nothing can only come from the queue not having been
    // started.
    addQueued(conversation, QStringLiteral("Waiting"), 0);
    queue().retryLater();
    queue().requestDrain();
    drainEvents();
    EXPECT_FALSE(queue().hasDrainTask());
    EXPECT_EQ(queue().drainsStarted(), 0);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(OfflineQueueTest, NetworkReturnWithNothingQueuedDrainsOnceAndSchedulesNothing)
{
    startQueue();
    // The path is online when the queue starts, and this first report counts as a network return,
    // with the same 1.5 s delay as a later one.
    ASSERT_EQ(scheduledIn(), std::chrono::nanoseconds(1500ms)) << "the first report of the path";
    clock.advance(1500ms);
    drainEvents();
    EXPECT_EQ(queue().drainsStarted(), 1);
    // With no question left the drain ends without a successor, so an idle app keeps no timer
    // running.
    EXPECT_FALSE(queue().hasDrainTask());
    EXPECT_EQ(clock.pendingSleepers(), 0);
    EXPECT_EQ(fake.requests("GET", "/v1/me").size(), 0) << "no probe without a queued question";
}

TEST_F(OfflineQueueTest, UnreachableServiceRetriesAfterFiveTenTwentyFortySixtySixty)
{
    addQueued(conversation, QStringLiteral("Waiting"), 0);
    fake.stop(); // nothing answers: every probe fails at the transport level
    startQueue();
    ASSERT_EQ(scheduledIn(), std::chrono::nanoseconds(1500ms));
    clock.advance(1500ms);

    // The delay doubles from 5 to 40 s; the next doubling would give 80 and is held at 60. The
    // second 60 shows that the limit stays in force.
    const std::chrono::seconds expected[] = {5s, 10s, 20s, 40s, 60s, 60s};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Returns only after the previous drain's probe has failed and the next wait has begun, so
        // each round reads a new delay.
        const auto wait = scheduledIn();
        ASSERT_TRUE(wait.has_value());
        EXPECT_EQ(*wait, std::chrono::nanoseconds(expected[i]));
        // The 1.5 s drain has already run when the loop begins, so round 0 sees one drain and
        // round 5 sees six.
        EXPECT_EQ(queue().drainsStarted(), i + 1);
        clock.advance(*wait);
    }
}

TEST_F(OfflineQueueTest, NetworkReturnWhileADrainWaitsRestartsItAfterOneAndAHalfSeconds)
{
    // The only chat of the conversation is busy, so the drain waits.
    ChatSession &busy = makeSession();
    // Makes the chat look busy without sending anything, so no service reply is needed.
    busy.setAwaitingStart(true);
    addQueued(conversation, QStringLiteral("Waiting"), 0);
    startQueue();
    clock.advance(1500ms);
    // Draining with one sleeper means the drain itself is waiting for the busy chat, as opposed to
    // a drain that is merely scheduled.
    ASSERT_TRUE(spinUntil([&] { return queue().isDraining() && clock.pendingSleepers() == 1; }));
    // Far below the 180 s limit, so the drain must still be waiting when the network changes.
    clock.advance(2s);
    drainEvents();
    ASSERT_TRUE(queue().isDraining());

    // The path has been online since the start, so it has to go offline first for the next call to
    // be a return.
    path.setOnline(false);
    path.setOnline(true);
    drainEvents();
    EXPECT_FALSE(queue().isDraining()) << "the waiting drain was cancelled";
    EXPECT_EQ(scheduledIn(), std::chrono::nanoseconds(1500ms));
    clock.advance(1500ms);
    EXPECT_TRUE(spinUntil([&] { return queue().drainsStarted() == 2; }));
    // Frees the chat again, so the second drain is not left waiting for it when the test ends.
    busy.setAwaitingStart(false);
}

// ---------------------------------------------------------------- end to end

TEST_F(OfflineQueueTest, QuestionsQueuedOfflineGoOutOldestFirstWhenTheNetworkReturns)
{
    // Set before startQueue, so the drains counted below come from the failed questions and not
    // from the path's first report.
    path.setOnline(false);
    startQueue();
    ChatSession &session = makeSession();

    // Offline: the start fails and the question waits; the probe fails too.
    fake.on("POST", "/v1/chat", Reply::json(500, json::object()));
    // The connection is dropped without an answer, so the probe fails at the transport level and
    // the drain sends nothing.
    fake.on("GET", "/v1/me", Reply::dropConnection());
    // The hub keeps an online state of its own beside the path's, so the test has to switch both,
    // here and when the network returns.
    ContinuityHub::shared().setOnline(false);
    session.send(QStringLiteral("first question"));
    ASSERT_TRUE(waitForTurnsToEnd());
    // The first question's drain has to be over before the second question is sent; otherwise the
    // counts of 1 and then 2 would not be definite.
    ASSERT_TRUE(spinUntil([&] { return queue().drainsStarted() == 1 && !queue().isDraining(); }));
    session.send(QStringLiteral("second question"));
    ASSERT_TRUE(waitForTurnsToEnd());
    ASSERT_TRUE(spinUntil([&] { return queue().drainsStarted() == 2 && !queue().isDraining(); }));
    ASSERT_EQ(stored().size(), 2);
    EXPECT_EQ(stored().at(0)->statusRaw(), QStringLiteral("queued"));
    EXPECT_EQ(stored().at(1)->statusRaw(), QStringLiteral("queued"));
    // The failed attempts stay in the service's record, so the checks below skip this many
    // requests and look only at what went out after the return.
    const qsizetype failedStarts = fake.requests("POST", "/v1/chat").size();

    // The network comes back.
    fake.on("GET", "/v1/me", Reply::json(200, {{"queriesUsed", 1}, {"balanceMicro", 100}, {"lowBalance", false}}));
    // A list gives the replies one after another, so the two questions get different message ids.
    fake.on("POST", "/v1/chat", QList<Reply>{startReplyFor("m1"), startReplyFor("m2")});
    fake.on("GET", kStreamPath, completeStream());
    ContinuityHub::shared().setOnline(true);
    path.setOnline(true);
    // Four messages are the two questions and their two answers, and all of them must be done. The
    // clock moves on its own in here, past the 1.5 s delay too.
    ASSERT_TRUE(pumpUntil([&] {
        const auto all = stored();
        return all.size() == 4
            && std::all_of(all.begin(), all.end(), [](const auto &m) { return m->statusRaw() == QStringLiteral("done"); });
    }));
    EXPECT_EQ(chatQuestions().mid(failedStarts), (QStringList{"first question", "second question"}));
    // The second went out only after the first answer had finished: its history holds it.
    const auto second = fake.requests("POST", "/v1/chat").last().json();
    EXPECT_EQ(second["messages"].size(), 3u) << "first question, its answer, second question";
    // Whatever drain is still running or waiting ends without rescheduling.
    EXPECT_TRUE(pumpUntil([&] { return !queue().hasDrainTask(); })) << "nothing left to retry";
    EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), failedStarts + 2) << "nothing was sent again";
}

TEST_F(OfflineQueueTest, QuestionWithNoOpenChatGoesOutThroughASessionMadeForIt)
{
    fake.on("POST", "/v1/chat", startReplyFor("m1"));
    fake.on("GET", kStreamPath, completeStream());
    const auto question = addQueued(conversation, QStringLiteral("Resend me"), 0);
    // Confirms the starting point: no open chat exists for the conversation, so the queue can only
    // send through a session that it makes itself.
    ASSERT_TRUE(ChatSession::liveSessions(conversation->id()).isEmpty());
    startQueue();
    // No separate advance is needed: at 200 ms a step, the eighth step passes the 1.5 s before the
    // first drain.
    ASSERT_TRUE(pumpUntil([&] { return chatQuestions() == QStringList{"Resend me"}; }));
    EXPECT_EQ(queue().ownedSessionCount(), 1);
    // The owned session is still needed while its answer runs, so its removal is looked for only
    // after both the turn and the drain have ended.
    ASSERT_TRUE(pumpUntil([&] { return turnsEnded() && !queue().isDraining(); }));
    // Nothing left to run: the session made for it goes.
    EXPECT_TRUE(spinUntil([&] { return queue().ownedSessionCount() == 0; }));
    EXPECT_TRUE(ChatSession::liveSessions(conversation->id()).isEmpty());
}

// ---------------------------------------------------------------- limits of the drain's waits

TEST_F(OfflineQueueTest, ChatBusyForLongerThanTheLimitKeepsItsQuestionsAndTheDrainGoesOn)
{
    ChatSession &busy = makeSession();
    busy.setAwaitingStart(true); // never starts
    addQueued(conversation, QStringLiteral("stuck one"), 0);
    addQueued(conversation, QStringLiteral("stuck two"), 1);
    // A second conversation with a newer question: the drain gets to it only after dealing with
    // the busy chat's two older ones.
    const auto other = addConversation(QStringLiteral("Other"));
    addQueued(other, QStringLiteral("free"), 2);
    fake.on("POST", "/v1/chat", startReplyFor("m9"));
    fake.on("GET", kStreamPath, completeStream());

    startQueue();
    clock.advance(1500ms);
    // Read after the first 1.5 s, so the measured time covers the drain's own waiting and not the
    // delay before it.
    const auto started = clock.now();
    // Larger steps because the wait is long: 180 s takes 360 steps of 500 ms instead of 900 of 200
    // ms.
    ASSERT_TRUE(pumpUntil([&] { return chatQuestions() == QStringList{"free"}; }, 500ms));
    // The first question of the busy chat waited its 180 s; the second did not wait again.
    EXPECT_GE(clock.now() - started, std::chrono::nanoseconds(180s));
    // A separate wait for the second question would bring the total to 360 s. The 20 s of slack
    // covers the steps taken around the wait itself.
    EXPECT_LT(clock.now() - started, std::chrono::nanoseconds(200s));
    ASSERT_TRUE(pumpUntil([&] { return !queue().isDraining() && turnsEnded(); }));
    EXPECT_TRUE(spinUntil([&] { return queue().hasDrainTask(); }));
    // Counted over all stored messages: the free question and its answer are no longer queued,
    // which leaves the two of the busy chat.
    int queued = 0;
    for (const auto &m : stored())
        queued += m->statusRaw() == QStringLiteral("queued");
    EXPECT_EQ(queued, 2) << "the busy chat's questions wait for the next drain";
    // A drain that sent something retries after 5 s (and the delay then doubles).
    EXPECT_EQ(queue().retryDelay(), 10s);
    busy.setAwaitingStart(false);
}

TEST_F(OfflineQueueTest, ResentTurnThatNeverStartsDoesNotStallTheDrain)
{
    // The open chat's context provider never answers: its resent turn stays
    // "awaiting start" for good.
    addQueued(conversation, QStringLiteral("held up"), 0);
    const auto other = addConversation(QStringLiteral("Other"));
    addQueued(other, QStringLiteral("goes out"), 1);
    // Opened before the queue starts, so the drain resends through this chat, with its blocked
    // provider, instead of making a session of its own.
    ChatSession &stuck = makeSession();
    // A copy of the fixture's box. TearDown fulfils release, which also ends the wait on this
    // copy, so the suspended turn does not outlive the test.
    OnceBox<void> never = release;
    stuck.remoteContextProvider = [never](QString) { return waitForBox(never); };
    fake.on("POST", "/v1/chat", startReplyFor("m7"));
    fake.on("GET", kStreamPath, completeStream());

    startQueue();
    clock.advance(1500ms);
    ASSERT_TRUE(pumpUntil([&] { return stuck.awaitingStart(); }));
    // Taken once the turn is seen to be awaiting its start, so the 180 s are counted from the
    // resend and not from the start of the drain.
    const auto resent = clock.now();
    ASSERT_TRUE(pumpUntil([&] { return chatQuestions() == QStringList{"goes out"}; }, 500ms));
    EXPECT_GE(clock.now() - resent, std::chrono::nanoseconds(180s)) << "waited the limit for the turn to start";
    EXPECT_LT(clock.now() - resent, std::chrono::nanoseconds(200s));
    // The drain only gave up waiting; it neither stopped the stuck turn nor cleared its state.
    EXPECT_TRUE(stuck.awaitingStart());
    ASSERT_TRUE(pumpUntil([&] { return !queue().isDraining(); }));
}

// ---------------------------------------------------------------- the picture lens

class FakeLens : public OfflineQueue::LensSession
{
public:
    explicit FakeLens(ChatSession *chat) : m_chat(chat) {}
    ChatSession *chat() override { return m_chat; }
    bool chatIsRegistered() override
    {
        // Registered means both live under the lens id and streaming, so a lens chat at rest does
        // not count. The null check comes first because the chat may already be gone.
        return m_chat && ChatSession::liveSessions(Conversation::lensID()).contains(m_chat.data()) && m_chat->isStreaming();
    }
    bool resumePending() override
    {
        // Counted before anything else, so a test sees the call whatever the switches below make
        // of it.
        ++resumed;
        // With startsForever the chat is left awaiting its start while the call still returns
        // resumeSends: the question looks sent, but its turn never begins.
        if (m_chat && startsForever)
            m_chat->setAwaitingStart(true);
        return resumeSends;
    }
    bool failStaleQuestions() override
    {
        // Only counts the call, so a test can show that the queue did not turn to this path.
        ++failedStale;
        return false;
    }

    int resumed = 0;
    int failedStale = 0;
    bool resumeSends = true;
    bool startsForever = false;

private:
    // The fixture's session list owns the chat. A QPointer becomes null when the chat is
    // destroyed, so a lens that lives longer does not keep a dangling pointer.
    QPointer<ChatSession> m_chat;
};

class OfflineQueueLensTest : public OfflineQueueTest
{
protected:
    void SetUp() override
    {
        OfflineQueueTest::SetUp();
        lensConversation = addConversation(QStringLiteral("Lens"), Conversation::lensID());
        // Added during SetUp, before a test can open other chats, which is why lensChat can take
        // the front of the list.
        sessions.push_back(std::make_unique<ChatSession>(lensConversation, context()));
        lens = std::make_shared<FakeLens>(sessions.back().get());
        // The hub hands out the same lens on every call, so its counters add up across several
        // drains of one test.
        OfflineQueue::setLensHub([this](ModelContext &) { return lens; });
    }

    ChatSession &lensChat() { return *sessions.front(); }

    std::shared_ptr<Conversation> lensConversation;
    std::shared_ptr<FakeLens> lens;
};

TEST_F(OfflineQueueLensTest, LensQuestionWaitsWhileTheLensChatAnswersThenStaysQueued)
{
    lensChat().setAwaitingStart(true); // streaming for longer than the limit
    addQueued(lensConversation, QStringLiteral("what is this?"), 0);
    startQueue();
    clock.advance(1500ms);
    const auto started = clock.now();
    ASSERT_TRUE(pumpUntil([&] { return queue().drainsStarted() == 1 && !queue().isDraining(); }, 500ms));
    // The drain waited its full limit for the lens chat before giving up, rather than skipping the
    // question at once.
    EXPECT_GE(clock.now() - started, std::chrono::nanoseconds(180s));
    EXPECT_EQ(lens->resumed, 0) << "left queued while the lens chat still answers";
    // Giving up on the busy lens still schedules a retry, and it begins with the shortest delay of
    // 5 s.
    EXPECT_EQ(scheduledIn(), std::chrono::nanoseconds(5s));

    // Calm again: the next drain hands the question to the lens.
    lensChat().setAwaitingStart(false);
    clock.advance(5s);
    ASSERT_TRUE(pumpUntil([&] { return lens->resumed == 1 && !queue().isDraining(); }));
    // The question was resumed, so the queue had no reason to have stale ones failed.
    EXPECT_EQ(lens->failedStale, 0);
}

TEST_F(OfflineQueueLensTest, LensTurnThatNeverStartsDoesNotStallTheDrain)
{
    lens->startsForever = true;
    addQueued(lensConversation, QStringLiteral("lens one"), 0);
    addQueued(lensConversation, QStringLiteral("lens two"), 1);
    // An ordinary question behind two lens questions: its arrival at the service shows that the
    // drain got past the stuck lens.
    addQueued(conversation, QStringLiteral("after the lens"), 2);
    fake.on("POST", "/v1/chat", startReplyFor("m5"));
    fake.on("GET", kStreamPath, completeStream());

    startQueue();
    clock.advance(1500ms);
    ASSERT_TRUE(pumpUntil([&] { return lens->resumed == 1; }));
    const auto resumed = clock.now();
    ASSERT_TRUE(pumpUntil([&] { return chatQuestions() == QStringList{"after the lens"}; }, 500ms));
    EXPECT_GE(clock.now() - resumed, std::chrono::nanoseconds(180s));
    // One limit is allowed for both lens questions together; a second wait would bring the time to
    // 360 s.
    EXPECT_LT(clock.now() - resumed, std::chrono::nanoseconds(200s));
    EXPECT_EQ(lens->resumed, 1) << "the second lens question does not wait on the same stuck lens";
    // The fake never ends its own waiting state, so the test clears it before it waits for the
    // turns to end.
    lensChat().setAwaitingStart(false);
    ASSERT_TRUE(pumpUntil([&] { return !queue().isDraining() && turnsEnded(); }));
}

TEST_F(OfflineQueueLensTest, WithoutALensHubLensQuestionsStayQueued)
{
    // An empty function takes away the hub that SetUp installed.
    OfflineQueue::setLensHub({});
    const auto question = addQueued(lensConversation, QStringLiteral("lens"), 0);
    startQueue();
    clock.advance(1500ms);
    // Waits for one whole drain to pass, so the checks below see a question the queue had its
    // chance at and not one it had yet to reach.
    ASSERT_TRUE(pumpUntil([&] { return queue().drainsStarted() == 1 && !queue().isDraining(); }));
    EXPECT_EQ(question->statusRaw(), QStringLiteral("queued"));
    // Without a hub the lens question is not sent through an ordinary chat session either.
    EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), 0);
}

} // namespace

}  // namespace OfflineQueueTests
