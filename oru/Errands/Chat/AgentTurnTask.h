#pragma once
// The task that carries one agent turn from its start to a reply or a final
// failure: a chat question answered by the errand model with the errand tool
// list, in the same request form as an errand's model step.
//
// A new turn gathers its memory (notes and recalled conversations) and any
// question context, puts the errand system prompt in front, stores the
// request on the answer before anything is sent, settles earlier unconfirmed
// charges of the conversation and sends under the turn key. A resumed turn
// sends its stored request again, unchanged, under the same key. Transient
// failures are retried once after three seconds and then without limit
// (1, 2, 4, 8, then every 15 seconds, sooner when the network returns) until
// the turn is a day old. The answer streams into the message and, for a
// spoken question, into speech sentence by sentence.
//
// Store and session changes happen on the main thread; the network calls run
// off it. After every suspension the turn checks it is still alive (not
// cancelled, the session open, the answer in its store) and otherwise goes
// straight to its clean-up without writing anything.
#include "oru/Chat/ChatErrandRoute.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Client/TaskMessage.h"
#include "oru/Errands/Chat/ErrandChatServices.h"

#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class Message;

// What one agent turn's task holds.
struct AgentTurn
{
    QPointer<ChatSession> session;
    std::shared_ptr<Message> answer;
    QUuid answerId;
    // Where the task sits in the session's stream tasks.
    QUuid taskKey;
    QUuid conversationId;
    // The request to send again (a resumed turn only).
    std::optional<QList<TaskMessage>> storedRequest;
    // The recent turns and the question (a new turn only).
    QList<TaskMessage> startingMessages;
    QString question;
    bool voice = false;
    bool scheduled = false;
    ChatTurnTaskRef task;

    // Not cancelled, the session open, the answer still in its store.
    bool alive() const;
};

namespace AgentTurnTask {

inline constexpr const char16_t *kReconnectingText = u"Reconnecting…";
// How long the quick retry of a transient failure waits.
inline constexpr std::chrono::seconds kQuickRetryDelay{3};
// How finely the wait between attempts looks for the network's return.
inline constexpr std::chrono::milliseconds kWaitSlice{200};
// Cut of a question's attached context text, in characters.
inline constexpr qsizetype kRemoteTextLimit = 240'000;

// The wait before the attempt after `attempt` (counted from 0): 1, 2, 4, 8,
// then 15 seconds.
std::chrono::seconds retryDelay(int attempt);

// Registers the task in the session's stream tasks and the running turns,
// then starts it on the main thread.
void start(std::shared_ptr<AgentTurn> turn, ErrandChatServices services);

// The task body; ends with the clean-up in every case.
QCoro::Task<void> run(std::shared_ptr<AgentTurn> turn, ErrandChatServices services);

// Writes the text received so far into the streaming answer and hands the
// newly heard sentences of a spoken turn to the session's voice.
void receiveStream(const QString &textSoFar, const std::shared_ptr<Message> &answer, AgentSpeech *speech,
                   ChatSession &session);
// "Reconnecting…" under the answer.
void markReconnecting(const std::shared_ptr<Message> &answer, ChatSession &session);

} // namespace AgentTurnTask
