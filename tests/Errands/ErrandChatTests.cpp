// The chat's errand side on a real session: which questions go to it, the
// composer's refusals, an answer the errand could not take, spoken questions,
// agent turns picked up after a restart, repaired errand links, and one agent
// turn's request, key, retries and stream.
#include "oru/Errands/Chat/AgentTurnOutcome.h"
#include "oru/Errands/Chat/AgentTurnTask.h"

#include "oru/Chat/ChatVoice.h"
#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/Runtime/TaskScheduleSeams.h"

#include "tests/Errands/ErrandChatFixture.h"
#include "support/ManualClockHelpers.h"

namespace ErrandChatTests {

using namespace ErrandChatTest;
using namespace std::chrono_literals;

namespace {

// Cuts spoken text at full stops, as the voice part does with whole sentences.
class SentenceVoice : public VoiceServices
{
public:
    // The returned position counts from the start of the buffer, not from progress.start, and lies
    // just past the full stop: for "It is sunny. Take a hat" the stop is at 11 and the result is
    // 12. Nothing is consumed here; unlike flushRemainder, this leaves progress.start where it
    // was.
    std::optional<qsizetype> takeReady(SpokenProgress &progress) override
    {
        const qsizetype stop = progress.buffer.indexOf(u'.', progress.start);
        if (stop < 0)
            return std::nullopt;
        return stop + 1;
    }
    // Trimming drops the space left between two sentences when the second is cut right after the
    // first one's full stop.
    QString speakableText(const QString &text, bool) const override { return text.trimmed(); }
    qint64 speakableCharacterCount(const QString &text) const override { return text.size(); }
    // Takes the tail that never got a full stop. The whole buffer counts as used even when only
    // blanks were left, so a second flush yields nothing.
    std::optional<QString> flushRemainder(SpokenProgress &progress) override
    {
        const QString rest = progress.buffer.mid(progress.start).trimmed();
        progress.start = progress.buffer.size();
        return rest.isEmpty() ? std::nullopt : std::optional<QString>(rest);
    }
};

class ErrandChatTests : public Fixture
{
protected:
    void TearDown() override
    {
        // Voice services and the schedule test are installed for the whole process, so both are
        // taken out before the fixture goes. The schedule test set by one case captures that
        // case's `this` and would otherwise outlive it.
        VoiceServices::install(nullptr);
        TaskScheduleSeams::setScheduledConversationTest({});
        Fixture::TearDown();
    }

    // Waits until a sleeper is due within `horizon`, then moves the clock on by `step`.
    void passSleep(std::chrono::nanoseconds horizon, std::chrono::nanoseconds step)
    {
        // The limit is fixed before the spin. A sleeper with a longer wait than `horizon`
        // therefore fails the test instead of being passed over silently.
        const auto due = clock.now() + horizon;
        // A failed ASSERT only returns from this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(spinUntil([&] { return OruTest::sleeperDueBy(clock, due); }))
            << "nothing waits on the clock";
        // The clock may move only once the sleeper is registered. Moved earlier, the step would be
        // spent before the sleep began, and the sleep would then still have its full length to go.
        advance(step);
    }
};

TEST_F(ErrandChatTests, TheComposerRefusesOnlyWhatTheErrandSideWouldRefuse)
{
    // Both texts are measured in UTF-16 units, as QString counts them; each 'a' is one unit, so
    // these two sit on either side of the boundary.
    const QString limit(ErrandChat::kQuestionLimit, u'a');
    const QString over(ErrandChat::kQuestionLimit + 1, u'a');
    const QString working = QString::fromUtf16(ErrandChat::kStillWorkingText);
    const QString tooLong = QString::fromUtf16(ErrandChat::kTooLongText);
    struct Case
    {
        const char *name;
        // No value means that no errand is stored for the row; likewise an empty `refusal` means
        // the text may go.
        std::optional<TaskStatus> errand;
        bool online;
        bool keepsChat;
        bool interpreted;
        QString text;
        std::optional<QString> refusal;
    };
    // Several rows use the overlong text to show which rule wins. With a running errand it yields
    // the working notice, not the length one, and with attached items or an interpreter it is not
    // refused at all. Being offline lifts the length rule only where there is no errand: the
    // paused errand still refuses while offline.
    const Case cases[] = {
        {"exactly the limit goes", std::nullopt, true, false, false, limit, std::nullopt},
        {"one unit over is refused", std::nullopt, true, false, false, over, tooLong},
        {"a working errand refuses first", TaskStatus::running, true, false, false, over, working},
        {"a paused errand is still working", TaskStatus::paused, false, false, false, QStringLiteral("hi"), working},
        {"a waiting errand takes the answer", TaskStatus::waiting, true, false, false, QStringLiteral("hi"),
         std::nullopt},
        {"offline without an errand stays a chat", std::nullopt, false, false, false, over, std::nullopt},
        {"attached items keep the chat", TaskStatus::running, true, true, false, over, std::nullopt},
        {"an interpreted conversation keeps the chat", TaskStatus::running, true, false, true, over, std::nullopt},
    };
    for (const Case &c : cases) {
        ChatSession &session = routedSession();
        // The flag is captured by value, so the session's callback does not depend on the loop's
        // row.
        session.prefersRoutedTurns = [keeps = c.keepsChat] { return keeps; };
        if (c.interpreted)
            session.setInterpreter(InterpreterLanguages{{QStringLiteral("English"), QStringLiteral("en")},
                                                        {QStringLiteral("German"), QStringLiteral("de")}});
        std::optional<OruTask> errand;
        if (c.errand)
            errand = storeErrand(*c.errand);
        // The hub is shared by the whole process, so the state is put back to online right after
        // the check, before the next row runs.
        ContinuityHub::shared().setOnline(c.online);
        EXPECT_EQ(chat->errandTurnRefusal(session, c.text), c.refusal) << c.name;
        ContinuityHub::shared().setOnline(true);
        // Without this the errand would still be there for the next row; the offline row, which
        // needs a conversation without one, directly follows a row with a waiting errand.
        if (errand)
            registry->deleteTask(errand->id);
    }
}

// A running errand would normally refuse a new question. This one still counts as the session's
// errand, but it is not an active route, so the next question becomes a turn of its own.
TEST_F(ErrandChatTests, AnErrandOfANewerProgramStartsANewTurn)
{
    ChatSession &session = routedSession();
    storeErrand(TaskStatus::running, 2);
    EXPECT_FALSE(chat->errandRouteIsActive(conversation->id()));
    EXPECT_EQ(chat->routeOf(conversation->id()), ErrandRouteChoice::turn());
    EXPECT_TRUE(chat->chatSessionHasErrand(session));
}

TEST_F(ErrandChatTests, AnAnswerTheErrandCouldNotTakeStaysWithANoticeAndDoesNotCountAsActivity)
{
    ChatSession &session = routedSession();
    // Waiting, but with no open question to answer: the runner refuses.
    const OruTask errand = storeErrand(TaskStatus::waiting);
    // Three days back, so that any bump of the activity to the present would show in the equality
    // check below.
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-3);
    conversation->setLastActivity(before);
    context().save();

    session.send(QStringLiteral("Friday"));
    // The two messages are the user's text and the notice. Delivery to the runner is asynchronous,
    // hence the wait.
    ASSERT_TRUE(spinUntil([&] { return stored().size() == 2; }));
    const auto messages = stored();
    EXPECT_EQ(messages.at(0)->content(), QStringLiteral("Friday"));
    EXPECT_EQ(messages.at(0)->role(), QStringLiteral("user"));
    EXPECT_EQ(messages.at(1)->content(), QString::fromUtf16(ErrandChat::kAnswerNotDeliveredText));
    EXPECT_EQ(messages.at(1)->status(), MessageStatus::Error);
    EXPECT_EQ(conversation->lastActivity(), before);
    // The refused answer leaves the errand as it was, still waiting, and no model step was sent
    // for it.
    EXPECT_EQ(runnerOf(errand.id)->task().status, TaskStatus::waiting);
    EXPECT_TRUE(steps().isEmpty());
}

TEST_F(ErrandChatTests, ASpokenQuestionNamesTheVoiceConversationAndHearsTheRefusal)
{
    ChatSession &session = routedSession();
    // This title is the placeholder of a voice conversation. It gives way to the cut question even
    // though the question itself is then refused.
    conversation->setTitle(QString::fromUtf16(ChatSession::kVoiceConversationTitle));
    storeErrand(TaskStatus::running);
    QStringList heard;
    int ended = 0;
    session.onOutcome = [&](const QString &line) { heard.append(line); };
    session.onAnswerEnded = [&] { ++ended; };

    const QString question = QStringLiteral("Please also check the weather for the whole trip through the mountains");
    // Called directly with the spoken flag set, so the refusal has to come from the routing itself
    // and be reported through onOutcome.
    chat->routeTurnToErrand(question, true, session);
    EXPECT_EQ(conversation->title(), Conversation::cutTitle(question));
    EXPECT_EQ(heard, QStringList{QString::fromUtf16(ErrandChat::kStillWorkingText)});
    // A refusal also ends the answer, once, although no answer was ever begun.
    EXPECT_EQ(ended, 1);

    // A typed question to a working errand is dropped without a word.
    conversation->setTitle(QStringLiteral("Trip"));
    chat->routeTurnToErrand(QStringLiteral("typed"), false, session);
    EXPECT_EQ(heard.size(), 1);
    EXPECT_EQ(conversation->title(), QStringLiteral("Trip"));
    EXPECT_TRUE(stored().isEmpty());

    // The errand is still running, yet the length notice wins here, the reverse of the order in
    // errandTurnRefusal, where a working errand is reported first. The end count of two below also
    // proves that the typed question raised no end: one from the first spoken question, none from
    // the typed one, one from this.
    chat->routeTurnToErrand(QString(ErrandChat::kQuestionLimit + 1, u'a'), true, session);
    EXPECT_EQ(heard.last(), QString::fromUtf16(ErrandChat::kTooLongText));
    EXPECT_EQ(ended, 2);
}

TEST_F(ErrandChatTests, ResumingATurnThatBecameAnErrandLinksItWithoutSending)
{
    ChatSession &session = routedSession();
    const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Plan"));
    turn.answer->setAgentRequest(QByteArray("[]"));
    OruTask errand = storeErrand(TaskStatus::done);
    // The errand names the answer it grew out of, while the answer does not yet name the errand.
    // This one-sided link is what the pick-up has to find, so it must be in the store before the
    // recheck.
    errand.turnId = turn.answer->id();
    ASSERT_TRUE(OruTest::run(store->save(errand)));

    // The session's check of what was left in flight hands the turn over.
    session.recheckDroppedStreams();
    EXPECT_EQ(turn.answer->taskId(), taskIdText(errand.id));
    EXPECT_EQ(turn.answer->status(), MessageStatus::Done);
    // Clearing the stored request together with setting the link leaves nothing that a later
    // pick-up could send.
    EXPECT_FALSE(turn.answer->agentRequest());
    EXPECT_TRUE(turnsEnded());
    EXPECT_TRUE(steps().isEmpty());
}

TEST_F(ErrandChatTests, ResumingAnOldOrUnreadableTurnEndsItWithoutSending)
{
    ChatSession &session = routedSession();
    const StoredTurn old = storeTurn(context(), conversation, QStringLiteral("Old"),
                                     QDateTime::currentDateTimeUtc().addDays(-2));
    // Text that had already arrived survives the ending. The turns in the table below are given no
    // text, and they get the interrupted notice as their content instead.
    old.answer->setContent(QStringLiteral("Half an answer"));
    chat->settleErrandTurn(old.answer, session);
    EXPECT_EQ(old.answer->status(), MessageStatus::Error);
    EXPECT_EQ(old.answer->content(), QStringLiteral("Half an answer"));

    struct Case
    {
        const char *name;
        std::optional<QByteArray> request;
        // The question and its answer are paired by a shared clientTurnId. `keepKey` false removes
        // it from the answer; `keepQuestion` false gives the question a different one, so the
        // answer has no partner.
        bool keepKey;
        bool keepQuestion;
    };
    const Case cases[] = {
        {"no stored request", std::nullopt, true, true},
        {"an unreadable request", QByteArray("{not json"), true, true},
        {"no turn key", QByteArray("[]"), false, true},
        {"no matching question", QByteArray("[]"), true, false},
    };
    for (const Case &c : cases) {
        const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Q"));
        turn.answer->setAgentRequest(c.request);
        if (!c.keepKey)
            turn.answer->setClientTurnId(std::nullopt);
        if (!c.keepQuestion)
            turn.question->setClientTurnId(QStringLiteral("another"));
        session.saveChanges();
        chat->settleErrandTurn(turn.answer, session);
        EXPECT_EQ(turn.answer->content(), QString::fromUtf16(ErrandChat::kInterruptedText)) << c.name;
        EXPECT_EQ(turn.answer->status(), MessageStatus::Error) << c.name;
        // The key goes too, so the ended turn no longer carries one it could be sent under.
        EXPECT_FALSE(turn.answer->clientTurnId()) << c.name;
    }
    // Checked once at the end, so it covers the old turn and all four rows.
    EXPECT_TRUE(steps().isEmpty());
}

TEST_F(ErrandChatTests, AResumedTurnSendsItsStoredRequestUnchangedUnderItsKey)
{
    fake.on("POST", kCompletions, textStep("Here it is."));
    ChatSession &session = routedSession();
    const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Plan"));
    // The system text is one that only this stored request holds. Finding it in the body shows
    // that the request was replayed and not built anew from the conversation.
    const QList<TaskMessage> request{
        TaskMessage{QStringLiteral("system"), QStringLiteral("Stored prompt"), std::nullopt, std::nullopt},
        TaskMessage{QStringLiteral("user"), QStringLiteral("Plan"), std::nullopt, std::nullopt}};
    turn.answer->setAgentRequest(Json::write(taskMessagesJson(request)));
    turn.answer->setAgentStreaming(true);
    turn.answer->setAgentTools(QByteArray("[]"));
    session.saveChanges();

    // The turn stays in progress after this call returns, so the next call meets it while running;
    // the single step counted below shows that it sent nothing.
    chat->settleErrandTurn(turn.answer, session);
    // A second pick-up while the first runs does nothing.
    chat->settleErrandTurn(turn.answer, session);
    ASSERT_TRUE(waitForTurnsToEnd());
    ASSERT_EQ(steps().size(), 1);
    EXPECT_EQ(steps().first().header("Idempotency-Key"), turn.key.toUtf8());
    // Both sides are compared as parsed JSON, so key order and spacing do not matter, only the
    // messages themselves.
    EXPECT_EQ(bodyOf(steps().first())["messages"], json::parse(Json::writeString(taskMessagesJson(request))));
    EXPECT_EQ(turn.answer->content(), QStringLiteral("Here it is."));
    EXPECT_EQ(turn.answer->status(), MessageStatus::Done);
}

TEST_F(ErrandChatTests, RepairingLinksPointsAnswersAtTheErrandTheirTurnBecame)
{
    ChatSession &session = routedSession();
    const StoredTurn lost = storeTurn(context(), conversation, QStringLiteral("A"));
    lost.answer->setStatus(MessageStatus::Done);
    // A well-formed id that belongs to no stored errand. The repair goes the other way round, from
    // the errand whose turnId is this answer's id.
    lost.answer->setTaskId(taskIdText(QUuid::createUuid()));
    const StoredTurn notUuid = storeTurn(context(), conversation, QStringLiteral("B"));
    notUuid.answer->setStatus(MessageStatus::Done);
    // Neither does this id parse nor does any errand name this turn, so the link must be left
    // exactly as it is.
    notUuid.answer->setTaskId(QStringLiteral("not an id"));
    OruTask errand = storeErrand(TaskStatus::done);
    errand.turnId = lost.answer->id();
    ASSERT_TRUE(OruTest::run(store->save(errand)));
    session.saveChanges();

    // The repair is set off by sending a turn and finishes later, so its result is waited for.
    chat->sendErrandTurn(session);
    ASSERT_TRUE(spinUntil([&] { return lost.answer->taskId() == taskIdText(errand.id); }));
    EXPECT_EQ(notUuid.answer->taskId(), QStringLiteral("not an id"));
}

TEST_F(ErrandChatTests, ANewTurnStoresItsRequestBeforeSendingItUnderTheTurnKey)
{
    fake.on("POST", kCompletions, textStep("Noted."));
    // Marks this conversation as one run by a schedule, which is why the tools stored with the
    // turn must leave out the schedule edits.
    TaskScheduleSeams::setScheduledConversationTest([this](const QUuid &id) { return id == conversation->id(); });
    ChatSession &session = routedSession();
    // The earlier turn is settled and given text so that it counts as history and appears in the
    // messages of the new request.
    storeTurn(context(), conversation, QStringLiteral("Earlier question")).answer->setStatus(MessageStatus::Done);
    stored().last()->setContent(QStringLiteral("Earlier answer"));
    session.saveChanges();

    session.send(QStringLiteral("Remember the dentist"));
    // Waiting for the request first keeps the wait for the end from being met before the turn has
    // even begun.
    ASSERT_TRUE(spinUntil([&] { return steps().size() == 1; }));
    ASSERT_TRUE(waitForTurnsToEnd());
    const auto answer = lastAnswer();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->agentTurn());
    EXPECT_EQ(answer->status(), MessageStatus::Done);
    EXPECT_EQ(answer->content(), QStringLiteral("Noted."));
    EXPECT_FALSE(answer->agentRequest()); // cleared once settled
    EXPECT_EQ(answer->agentStreaming(), true);
    ASSERT_TRUE(answer->agentTools());
    EXPECT_TRUE(TaskContract::toolsOmitScheduleEdits(*answer->agentTools()));
    EXPECT_TRUE(answer->agentSentAt());

    const auto request = steps().first();
    EXPECT_EQ(request.header("Idempotency-Key"), answer->clientTurnId().value_or(QString()).toUtf8());
    const json body = bodyOf(request);
    // Four messages: the system prompt, the earlier question and answer, and the new question. The
    // new answer, still empty at sending, is not among them.
    ASSERT_EQ(body["messages"].size(), 4u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1]["content"], "Earlier question");
    EXPECT_EQ(body["messages"][2]["content"], "Earlier answer");
    EXPECT_EQ(body["messages"][3]["content"], "Remember the dentist");
    EXPECT_EQ(body["stream"], true);
    EXPECT_FALSE(session.awaitingStart());
}

TEST_F(ErrandChatTests, AServerErrorIsRetriedAfterThreeSecondsAndABadRequestIsNot)
{
    // The replies are used up in order, one per request: the first question takes the 502 and then
    // the text, the second takes the 400.
    fake.on("POST", kCompletions,
            QList<FakeService::Reply>{FakeService::Reply::json(502, {{"error", {{"message", "gateway"}}}}),
                                      textStep("Second time lucky."),
                                      FakeService::Reply::json(400, {{"error", {{"message", "Bad request."}}}})});
    ChatSession &session = routedSession();
    session.send(QStringLiteral("First"));
    ASSERT_TRUE(spinUntil([&] { return steps().size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(passSleep(3s, 3s));
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(lastAnswer()->content(), QStringLiteral("Second time lucky."));
    ASSERT_EQ(steps().size(), 2);
    // The retry reuses the key, so a service that honours it can recognise both requests as one
    // turn.
    EXPECT_EQ(steps().at(0).header("Idempotency-Key"), steps().at(1).header("Idempotency-Key"));

    session.send(QStringLiteral("Second"));
    ASSERT_TRUE(spinUntil([&] { return steps().size() == 3; }));
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(lastAnswer()->content(), QStringLiteral("Bad request."));
    EXPECT_EQ(lastAnswer()->status(), MessageStatus::Error);
    // Counted again after the turn ended: two requests for the first question and one for the
    // second, so the 400 was final and its message became the answer.
    EXPECT_EQ(steps().size(), 3);
}

TEST_F(ErrandChatTests, ALongOutageShowsReconnectingAndWaitsLongerEachTime)
{
    // Four failures and one answer make five requests. Attempt 0 uses the first two, attempt 1 the
    // next two, and the wait after attempt 1 leads to the fifth.
    fake.on("POST", kCompletions,
            QList<FakeService::Reply>{FakeService::Reply::json(503, json::object()),
                                      FakeService::Reply::json(503, json::object()),
                                      FakeService::Reply::json(503, json::object()),
                                      FakeService::Reply::json(503, json::object()), textStep("Back.")});
    ChatSession &session = routedSession();
    session.send(QStringLiteral("Are you there?"));
    // The long wait is slept in slices, so the sleeper to look for is due within one slice, not at
    // the end of the whole wait.
    const auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(AgentTurnTask::kWaitSlice);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The request, then its quick retry three seconds later...
        ASSERT_TRUE(spinUntil([&] { return steps().size() == qsizetype(2 * attempt + 1); }));
        ASSERT_NO_FATAL_FAILURE(passSleep(3s, 3s));
        // The notice shows that the quick retry has failed as well. Only then is the next sleeper
        // the long wait and not the three-second one.
        ASSERT_TRUE(spinUntil([&] {
            return lastAnswer()->researchStatus() == QString::fromUtf16(AgentTurnTask::kReconnectingText);
        }));
        // ...then the wait of this attempt: nothing is sent before it is over.
        const auto wait = AgentTurnTask::retryDelay(attempt);
        // Stops half a second short of the end. For attempt 0 the wait is 1 s, so the clock moves
        // 500 ms, the count must still be 2, and the next 500 ms release request 3.
        ASSERT_NO_FATAL_FAILURE(passSleep(slice, wait - 500ms));
        EXPECT_EQ(steps().size(), 2 * attempt + 2);
        ASSERT_NO_FATAL_FAILURE(passSleep(slice, 500ms));
    }
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(lastAnswer()->content(), QStringLiteral("Back."));
    EXPECT_TRUE(lastAnswer()->researchStatus().isEmpty());
    EXPECT_EQ(steps().size(), 5);
    // The delays fit doubling from one second, 8 s at attempt 3, but are capped: attempt 4 gives
    // 15 s where doubling would give 16, and later attempts stay there.
    EXPECT_EQ(AgentTurnTask::retryDelay(0), 1s);
    EXPECT_EQ(AgentTurnTask::retryDelay(3), 8s);
    EXPECT_EQ(AgentTurnTask::retryDelay(4), 15s);
    EXPECT_EQ(AgentTurnTask::retryDelay(9), 15s);
}

TEST_F(ErrandChatTests, StreamedTextSpeaksOnlyWhatWasNotHeardBefore)
{
    VoiceServices::install(std::make_shared<SentenceVoice>());
    ChatSession &session = routedSession();
    const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Q"));
    QStringList spoken;
    session.onSentence = [&](const QString &sentence, const QString &) { spoken.append(sentence); };
    session.setAwaitingStart(true);
    // Kept by the caller across streams of the same turn. It remembers how far the answer was
    // heard, which is what prevents repeats when a stream starts over.
    AgentSpeech speech;

    // An empty text is not yet a start: the session goes on waiting until real text arrives.
    chat->receiveErrandStream(QString(), turn.answer, &speech, session);
    EXPECT_TRUE(session.awaitingStart());
    turn.answer->setResearchStatus(QString::fromUtf16(AgentTurnTask::kReconnectingText));
    // The trailing "And" has no full stop, so it is shown in the content but held back from
    // speech.
    const QString first = QStringLiteral("The first sentence is here. And");
    chat->receiveErrandStream(first, turn.answer, &speech, session);
    EXPECT_FALSE(session.awaitingStart());
    EXPECT_TRUE(turn.answer->researchStatus().isEmpty());
    EXPECT_EQ(turn.answer->content(), first);
    EXPECT_EQ(spoken, QStringList{QStringLiteral("The first sentence is here.")});

    // A stream sent again repeats what was heard: nothing is spoken twice.
    chat->receiveErrandStream(QString(), turn.answer, &speech, session);
    chat->receiveErrandStream(first, turn.answer, &speech, session);
    EXPECT_EQ(spoken.size(), 1);
    // Each call carries the whole text so far, not just the new part. The held "And" is now
    // completed and spoken together with the rest as one sentence.
    chat->receiveErrandStream(first + QStringLiteral(" the second one."), turn.answer, &speech, session);
    EXPECT_EQ(spoken, (QStringList{QStringLiteral("The first sentence is here."), QStringLiteral("And the second one.")}));
    // The count is a position in the text, not a sum of spoken characters: the two sentences have
    // 27 and 19 characters, and the space between them makes 47.
    EXPECT_EQ(speech.heard, (first + QStringLiteral(" the second one.")).size());

    // An answer no longer streaming takes nothing.
    turn.answer->setStatus(MessageStatus::Done);
    chat->receiveErrandStream(QStringLiteral("late"), turn.answer, &speech, session);
    EXPECT_NE(turn.answer->content(), QStringLiteral("late"));
}

TEST_F(ErrandChatTests, ASpokenTurnSpeaksAsItStreamsAndTheRestAtTheEnd)
{
    VoiceServices::install(std::make_shared<SentenceVoice>());
    // The second part lacks a full stop, so takeReady never offers it; it is spoken only through
    // the flush when the answer ends.
    fake.on("POST", kCompletions, textStep("It is sunny. Take a hat"));
    ChatSession &session = routedSession();
    QStringList spoken;
    int ended = 0;
    session.onSentence = [&](const QString &sentence, const QString &) { spoken.append(sentence); };
    session.onAnswerEnded = [&] { ++ended; };
    ChatSession::SendRequest spokenQuestion;
    spokenQuestion.text = QStringLiteral("Weather?");
    spokenQuestion.spoken = true;
    session.send(spokenQuestion);
    ASSERT_TRUE(spinUntil([&] { return steps().size() == 1; }));
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(spoken, (QStringList{QStringLiteral("It is sunny."), QStringLiteral("Take a hat")}));
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(lastAnswer()->wasSpoken());
}

} // namespace

namespace {

TEST_F(ErrandChatTests, ASpokenQuestionThatBecomesAnErrandHandsItToTheErrandsVoice)
{
    // The first reply calls the tool that asks the user, and this turns the plain turn into an
    // errand left waiting for an answer; the second reply finishes it.
    fake.on("POST", kCompletions,
            QList<FakeService::Reply>{callStep("q1", kAskUser, {{"question", "Which day?"}}, "Let me ask."),
                                      textStep("Friday it is.")});
    ChatSession &session = routedSession();
    ChatSession::SendRequest spoken;
    spoken.text = QStringLiteral("Book the table");
    spoken.spoken = true;
    session.send(spoken);
    ASSERT_TRUE(spinUntil([&] { return voiced.size() == 1; }));
    const auto task = chat->latestTask(conversation->id());
    ASSERT_TRUE(task);
    // The fixture's list holds the id of the errand handed over to be spoken, so both entries must
    // name the same one.
    EXPECT_EQ(voiced.first(), task->id);
    EXPECT_TRUE(lastAnswer()->wasSpoken());
    // The errand must have stopped working and be waiting before the answer goes out; sent
    // earlier, "Friday" would meet a working errand and be refused. The runner may also not exist
    // yet, hence the null check.
    ASSERT_TRUE(spinUntil([&] {
        const auto runner = runnerOf(task->id);
        return runner && !runner->isWorking() && runner->task().status == TaskStatus::waiting;
    }));

    // The same request is used again, so its spoken flag is still set and the answer is voiced
    // like the question was.
    spoken.text = QStringLiteral("Friday");
    session.send(spoken);
    ASSERT_TRUE(spinUntil([&] { return voiced.size() == 2; }));
    EXPECT_EQ(voiced.last(), task->id);
    ASSERT_TRUE(spinUntil([&] { return runnerOf(task->id)->task().status == TaskStatus::done; }));
}

} // namespace

}  // namespace ErrandChatTests
