#pragma once
// The body of POST "/v1/chat": one JSON object built from a ChatRequest and
// the model mode. Keys and when they are present:
//
//   "messages"       always: [OutMessage, ...] ([] when empty)
//   "voice"          always: true / false
//   "interpreter"    the pair is set: {"a": first language name, "b": second}
//   "memory"         the payload is set: the MemoryPayload object
//   "calendar"       set and not empty (zero characters; spaces are sent)
//   "retrievalQuery" set and not empty
//   "previousTier"   set and not empty
//   "clientTurnId"   set and not empty
//   "richText"       richText is true: true
//   "canShowImages"  canShowImages is true: true
//   "modelMode"      the mode is not auto: "fast" / "max"
//   "deepResearch"   deepResearch is true: true
//   "thinkHarder"    thinkHarder is true: true
//   "sourceScope"    local is true: "local"
//
// A boolean other than "voice" is never sent as false. Key order carries no
// meaning (the builder writes them in the order above).
#include "oru/Chat/MemoryPayload.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Client/OruRecords.h"
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Message;

// The two language names of the interpreter mode (English names, not codes).
struct InterpreterPair
{
    QString a;
    QString b;
    bool operator==(const InterpreterPair &) const = default;
};

struct ChatRequest
{
    QList<OruAPI::OutMessage> messages;    // oldest first; the last is the question
    bool voice = false;                    // a spoken (hands-free) turn
    std::optional<InterpreterPair> interpreter;
    std::optional<MemoryPayload> memory;
    std::optional<QString> calendar;
    bool richText = false;                 // the answer may use Markdown
    bool deepResearch = false;
    bool thinkHarder = false;
    bool local = false;                    // limited to local sources
    std::optional<QString> retrievalQuery; // what the service searches with
    std::optional<QString> previousTier;   // tier of the conversation's previous answer
    std::optional<QString> clientTurnId;
    bool canShowImages = false;

    bool operator==(const ChatRequest &) const = default;

    using Body = std::vector<std::pair<std::string, AnyEncodable>>;

    // The body's entries, in the order of the table above. Never fails.
    Body buildChatRequestBody(OruModelMode mode) const;
    // The entries as one JSON object.
    Json::Value bodyJSON(OruModelMode mode) const;
    // The compact JSON text of the body. Throws Json::WriteError when a value
    // cannot be written (the caller then sends nothing).
    QByteArray encodedBody(OruModelMode mode) const;
};

namespace ChatRequestFill {

// How many finished messages of the conversation ride with a question.
inline constexpr int kHistoryLimit = 12;

// The messages that ride with a question, oldest first: those whose status is
// "done" (or cannot be read), ordered by creation time, then the last 12.
QList<std::shared_ptr<Message>> historyMessages(QList<std::shared_ptr<Message>> messages);
// The tier of the most recent assistant message whose status is "done" (or
// cannot be read) and whose tier is not empty; nothing when there is none.
std::optional<QString> previousTier(QList<std::shared_ptr<Message>> messages);

} // namespace ChatRequestFill
