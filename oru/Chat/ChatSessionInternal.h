#pragma once
// The chat session's private records: what one turn task holds, what its POST
// carries, and the state of one answer-stream call. Only the session's own
// source files include this header.
#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ChatSessionLog.h"
#include "oru/Chat/ChatSessionSettle.h"
#include "oru/Chat/ChatVoice.h"
#include "oru/Client/OruRecords.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/UserDefaults.h"

#include <QPointer>

#include <memory>
#include <optional>

struct ChatSession::Turn
{
    QPointer<ChatSession> session;
    std::shared_ptr<Message> answer;
    std::shared_ptr<Message> question;
    QUuid answerId;
    QUuid taskKey;
    QUuid conversationId;
    QString text;                // the question as the person gave it
    bool interpreted = false;    // the turn runs in interpreter mode
    bool eligible = false;       // memory and linked context may ride
    bool memoryOn = true;        // "oru-memory-on"
    std::optional<QString> memoryTitle;
    bool deepResearch = false;
    bool allowLinkedContext = false;
    CarriedMemory carried;                   // what memory the question carries
    std::optional<QStringList> ridingTitles; // note titles that rode with it
    std::optional<ChatDocument> document;
    QList<OruLocalSource> localSources;
    QList<QByteArray> pictures;  // JPEGs that ride
    bool voice = false;
    std::optional<InterpreterLanguages> interpreter;
    bool thinkHarder = false;
    std::optional<QString> previousTier;
    std::optional<QString> clientTurnId;
    bool resendDeepResearch = false;
    ChatTurnTaskRef task;
};

struct ChatSession::TurnPost
{
    QList<OruAPI::OutMessage> outgoing;
    // The plan used for the turn and the payload checked against the chat index.
    MemoryTurn::Plan plan;
    // The payload that went out, filled once (outer: filled; inner: a payload rode).
    std::optional<std::optional<MemoryPayload>> sentPayload;
};

struct ChatSession::StreamCall
{
    QPointer<ChatSession> session;
    std::shared_ptr<Message> answer;
    bool voice = false;
    bool reattach = false;
    ChatTurnTaskRef task;
    QUuid conversationId;
    std::optional<QString> openedServerId; // the serverId the pass opened the stream with
    SpokenProgress progress;               // kept across the passes of one call
};

// A heard reply to the latest answer's memory card.
struct SpokenMemoryDecision
{
    std::shared_ptr<Message> answer;
    QString headline;
    SpokenReply reply = SpokenReply::leave;
};

// The stored form of an answer's source list: nothing for an empty list or
// one that cannot be written.
template<class Source>
std::optional<QByteArray> encodeSourceList(const QList<Source> &sources)
{
    if (sources.isEmpty())
        return std::nullopt;
    try {
        return Source::encodeList(sources);
    } catch (const std::exception &error) {
        qCWarning(ChatSessionLog::category()) << "a source list could not be written:" << error.what()
                                              << "- the answer keeps none";
        return std::nullopt;
    }
}

// Readings of a message and of the consent that the session's files share.
namespace ChatSessionRead {

inline MessageStatus statusOf(const Message &message)
{
    return message.status().value_or(MessageStatus::Done);
}

// A message still in the conversation, and one the model may see.
using AnswerSettle::isLive;

inline bool consentAllowed()
{
    const auto raw = UserDefaults::standard().stringValue(QString::fromLatin1(ChatSession::kConsentKey));
    return raw && AIDataConsentStore::fromRaw(*raw) == AIDataConsent::allowed;
}

} // namespace ChatSessionRead
