#pragma once
// How a streaming answer is left when its stream ends without a finish: kept
// as "done" with what arrived, marked as a failure, or expired. Shared by the
// stream pass and the stream's recovery, which may run after the session that
// started them is gone: then the answer's own context does what the session
// would have done. Main thread.
#include "oru/Chat/Message.h"
#include "oru/Client/AnswerStream.h"

#include <memory>
#include <optional>

class ChatSession;

namespace AnswerSettle {

// Still stored in a context (not deleted).
bool isLive(const std::shared_ptr<Message> &message);
// Stored and still marked streaming.
bool stillStreaming(const std::shared_ptr<Message> &message);
// Saves the answer's context; a failure is logged by the store and the text
// stays in memory for the next save.
void saveContext(const std::shared_ptr<Message> &answer);
// Saves through the session when there is one, else the answer's context.
void saveThrough(ChatSession *session, const std::shared_ptr<Message> &answer);
// A stop: the text so far is kept as "done", an empty answer is deleted.
void stopped(ChatSession *session, const std::shared_ptr<Message> &answer);
// The 48-hour limit passed: the text so far is kept as after a stop, an empty
// answer says that it expired.
void expired(ChatSession *session, const std::shared_ptr<Message> &answer);
// The service ended the answer with a failure: the text so far is kept with
// the failure as its stop note, an empty answer becomes the failure's text.
void failed(ChatSession *session, const std::shared_ptr<Message> &answer, const OruAPI::StreamStop &stop,
            const std::optional<OruAPI::Settlement> &settlement);

} // namespace AnswerSettle
