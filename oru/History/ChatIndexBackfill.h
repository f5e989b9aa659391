#pragma once
// How the chat index keeps up with the conversation store: which messages
// become index rows and with what text, and the background run after binding
// that checks the index belongs to this store, removes rows of messages that
// are gone, applies the tombstones and fills the index from the whole
// history when it was never filled.
//
// The runs read the conversation store only through fresh contexts of its
// container, on the index's job thread, never through the interface's
// context. They call the service's operations, which absorb every failure.
#include "oru/History/ChatIndexService.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class Conversation;
class Message;
class ModelContainer;

namespace ChatIndexBackfill {

inline constexpr int kBatchSize = 200;

// Not the picture lens's conversation and not a conversation about a note.
bool isIndexableConversation(const Conversation &conversation);
// The content (an answer's prose only, memory blocks removed), cleaned.
QString indexText(const Message &message);
// The row of a live, finished, non-interpreted user or assistant message of
// an indexable conversation with text left after cleaning; none otherwise.
std::optional<ChatIndexService::Row> rowOf(const Message &message);
// The question an answer replies to: by turn id, else the latest user
// message of the conversation not later than the answer.
std::shared_ptr<Message> questionOf(const Message &answer);
// The rows a settled answer adds: its question's, then its own.
QList<ChatIndexService::Row> rowsOfFinishedAnswer(const Message &answer);

// What names the conversation store: the identity UUID it keeps inside itself.
struct InMemory
{
};
struct Unavailable
{
};
using StoreIdentity = std::variant<InMemory, Unavailable, QString>;
StoreIdentity storeIdentity(const ModelContainer &container);

// Hands the ids of every stored message to the service's reconcile.
bool reconcileWithHistory(ModelContainer &container, ChatIndexService &index);
// Whether any stored message would become a row.
bool historyHasIndexableMessage(ModelContainer &container);
// Writes every message's row in batches under `epoch`; marks the index
// backfilled only when the epoch held to the end.
void backfill(ModelContainer &container, ChatIndexService &index, qint64 epoch);
// The run after binding (and after every recovery).
void syncWithHistory(ModelContainer &container, ChatIndexService &index);

// Binds the service to the container: the sync runs now on the job thread,
// again on every recovery, and the reconcile after a failed removal. The
// settled-answer rows come from rowsOfFinishedAnswer.
void bind(ChatIndexService &index, std::shared_ptr<ModelContainer> container);

} // namespace ChatIndexBackfill
