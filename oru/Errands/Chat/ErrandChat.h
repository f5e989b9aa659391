#pragma once
// The chat's errand side: the door through which a question written into a
// conversation becomes an errand, installed behind the chat session's errand
// route at start.
//
// For each new question it decides whether it goes to the errand side at all
// (errandTest); if so, the conversation's latest errand decides where: the
// answer to its open question, a follow-up of a finished errand, a refusal
// while it works, or a new agent turn - a chat question answered by the
// errand model, which ends as a plain answer or becomes an errand
// (AgentTurnTask, AgentTurnOutcome). It also holds the window's errand
// controls (has an errand, busy, refusal, stop), the pick-up of agent turns a
// restart interrupted, and the repair of answer-to-errand links.
//
// Main thread only.
#include "oru/Chat/ChatErrandRoute.h"
#include "oru/Client/OruTask.h"
#include "oru/Errands/Chat/ErrandChatServices.h"
#include "oru/Errands/Chat/ErrandFollowUpContext.h"

#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

class ChatSession;
class Message;
class TaskRunner;

class ErrandChat : public ErrandRoute, public std::enable_shared_from_this<ErrandChat>
{
public:
    // A question longer than this many UTF-16 units is refused.
    static constexpr qsizetype kQuestionLimit = 50'000;
    static constexpr const char16_t *kStillWorkingText = u"Oru is still working on this errand.";
    static constexpr const char16_t *kTooLongText =
        u"That message is too long to send. Keep it under 50,000 characters.";
    static constexpr const char16_t *kInterruptedText = u"This answer was interrupted before it began. Ask again.";
    // The person's answer to an errand's question could not be handed over:
    // the text stays in the conversation with this line beneath it.
    static constexpr const char16_t *kAnswerNotDeliveredText =
        u"O.ru could not hand this answer to the errand, so it was not delivered. Send it again.";

    explicit ErrandChat(ErrandChatServices services);

    // The errand route of the chat session.
    bool isPresent() const override { return true; }
    bool chatSessionHasErrand(const ChatSession &session) const override;
    void routeTurnToErrand(const QString &text, bool spoken, ChatSession &session) override;
    // The session found messages linked to errands: their links are repaired.
    void sendErrandTurn(ChatSession &session) override;
    // The session found an agent turn that no task works on: it is resumed.
    void settleErrandTurn(const std::shared_ptr<Message> &answer, ChatSession &session) override;
    void receiveErrandStream(const QString &textSoFar, const std::shared_ptr<Message> &answer, AgentSpeech *speech,
                             ChatSession &session) override;

    // The conversation's latest errand, as its runner holds it when it has one.
    std::optional<OruTask> latestTask(const QUuid &conversationId) const;
    ErrandRouteChoice routeOf(const QUuid &conversationId) const;
    // The latest errand's route is busy.
    bool errandRouteIsActive(const QUuid &conversationId) const;
    // The latest errand is busy or waits for the person.
    bool errandAwaitsPerson(const QUuid &conversationId) const;
    // Stops the latest errand's runner.
    void stopErrand(const QUuid &conversationId);

    // Whether a question of this session goes to the errand side.
    bool errandTest(const ChatSession &session) const;
    // The sentence the composer shows instead of sending, or none.
    std::optional<QString> errandTurnRefusal(const ChatSession &session, const QString &text) const;

    // Makes the turn's two messages and starts its task.
    void startAgentTurn(const QString &text, bool spoken, ChatSession &session);
    // Picks up an agent turn whose task did not finish.
    void resumeAgentTurn(const std::shared_ptr<Message> &answer, ChatSession &session);
    // Answers whose errand id names no stored errand find the errand their turn became.
    void repairErrandLinks(ChatSession &session);

    // The conversation's earlier turns as they ride into a new agent turn.
    static QList<ErrandTurn::Line> recentLines(const QList<std::shared_ptr<Message>> &messages);

    const ErrandChatServices &services() const { return m_services; }

private:
    // The coroutines hold the services by value, so an errand side that is
    // replaced while they wait is never touched again.
    static QCoro::Task<void> route(ErrandChatServices services, QString text, bool spoken, ChatSession *session);
    static QCoro::Task<void> answerQuestion(ErrandChatServices services, std::shared_ptr<TaskRunner> runner,
                                            QString text, bool spoken, ChatSession *session);
    static QCoro::Task<void> followUp(ErrandChatServices services, std::shared_ptr<TaskRunner> runner, QString text,
                                      bool spoken, ChatSession *session);
    static void startTurn(const ErrandChatServices &services, const QString &text, bool spoken, ChatSession &session);
    static void errandTookTurn(const ErrandChatServices &services, const std::shared_ptr<TaskRunner> &runner,
                               bool spoken, ChatSession &session);
    static void keepUndeliveredAnswer(const QString &text, bool spoken, ChatSession &session);
    static std::shared_ptr<TaskRunner> runnerOf(const ErrandChatServices &services, const QUuid &errandId);
    static std::optional<OruTask> latestOf(const ErrandChatServices &services, const QUuid &conversationId);
    std::optional<OruTask> storedErrandOfTurn(const QUuid &answerId) const;

    ErrandChatServices m_services;
};
