#pragma once
// How an agent turn ends, once its model request has a reply or has failed
// for good.
//
// A reply without tool calls is an ordinary chat answer. A reply with tool
// calls becomes an errand: the turn's request was the errand's first model
// step, so the new record starts with that step taken (its charge, its
// transcript, its key) and its runner deals with the reply's calls. A failure
// leaves one plain sentence on the answer and calls the session's hooks the
// window needs (credits, consent, the end of a voice answer).
//
// Main thread; every write goes through the answer's own context and the
// session's save, and nothing is written once the session is closed or the
// answer is gone.
#include "oru/Client/OruTask.h"
#include "oru/Client/TaskAPI.h"
#include "oru/Client/TaskMessage.h"
#include "oru/Errands/Chat/ErrandChatServices.h"

#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

class ChatSession;
class Message;

namespace AgentTurnOutcome {

inline constexpr const char16_t *kNoWordsText = u"Oru sent no words. Ask again.";
inline constexpr const char16_t *kErrandNotSavedText = u"O.ru could not save this errand on your device. Ask again.";
inline constexpr const char16_t *kOutOfCreditsText =
    u"Oru ran out of credits before it could finish. Add credits to finish this errand.";
inline constexpr const char16_t *kUnreachableText = u"O.ru could not be reached. Check the connection, then ask again.";
inline constexpr const char16_t *kExpiredText =
    u"Oru could not confirm this answer within a day. Ask again to get a new one.";
// An agent turn is confirmed or given up within a day of being sent.
inline constexpr qint64 kTurnAgeLimitSeconds = 86'400;

// What a turn hands over when its reply arrived.
struct Finished
{
    TaskStepReply reply;
    std::shared_ptr<Message> answer;
    QString question;
    QList<TaskMessage> messages; // the request as it was sent, system prompt first
    bool voice = false;
    bool scheduled = false;
};

// The errand a reply with tool calls becomes, dated `now` under `id`. Its
// transcript is the request as sent without its system prompt (every step
// puts a fresh one in front), then the model's tool-call message.
OruTask errandRecord(const Finished &finished, const QUuid &id, const QDateTime &now);

// Settles the turn: a plain answer, or a saved and started errand.
QCoro::Task<void> finishAgentTurn(Finished finished, ChatSession *session, ErrandChatServices services);
// A reply without tool calls settles as a "done" chat answer.
void finishAgentAnswer(const Finished &finished, ChatSession &session);
// The failure that ended a turn (a stop settles it as stopped).
void failAgentTurn(const std::shared_ptr<Message> &answer, const std::exception_ptr &error, ChatSession &session);
void markAgentTurnFailed(const QString &sentence, const std::shared_ptr<Message> &answer,
                         std::optional<TaskAPIError::Kind> kind, ChatSession &session);
void failErrandSave(const std::shared_ptr<Message> &answer, bool voice, ChatSession &session);
void markErrandLinked(const std::shared_ptr<Message> &answer, ChatSession &session);
// Sent (or, without a sending date, made) more than a day before `now`.
bool agentTurnExpired(const Message &answer, const QDateTime &now);
void expireAgentTurn(const std::shared_ptr<Message> &answer, ChatSession &session);

// The answer is still in its store.
bool isLive(const std::shared_ptr<Message> &message);

// Saves the answer's store. A failure is logged as "<what>: <reason> -
// <consequence>" and, with `rollBack`, the unsaved changes are dropped.
// False when the answer has no store or the save failed.
bool saveAnswer(Message &answer, const char *what, const char *consequence, bool rollBack);

} // namespace AgentTurnOutcome
