// Stopping the conversations that go away and forgetting what other parts of
// the application keep for them.
#include "oru/Chat/AttachmentTranscription.h"
#include "oru/Chat/ChatAnswerViews.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatMeetings.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ComposerDrafts.h"
#include "oru/Chat/ConversationText.h"
#include "oru/Chat/LiveSessions.h"
#include "oru/Client/OruAPI.h"
#include "oru/Platform/Log.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcForget, "ai.quoril.oru.chat.forget")

QList<std::shared_ptr<Message>> ChatSession::messagesOfConversations(const QSet<QUuid> &conversationIds,
                                                                    ModelContext &context)
{
    QList<std::shared_ptr<Message>> answers;
    if (conversationIds.isEmpty())
        return answers;
    // Reads through every assistant message of the context, which is why an empty id set returns
    // before this. Messages without a conversation are passed over.
    for (const auto &message : assistantMessages(context)) {
        const auto conversation = message ? message->conversation() : nullptr;
        if (conversation && conversationIds.contains(conversation->id()))
            answers.append(message);
    }
    return answers;
}

// Finds its answers through the stored messages, so it must run before those messages are deleted
// from the context.
void ChatSession::stopConversations(const QSet<QUuid> &conversationIds, ModelContext &context)
{
    const auto answers = messagesOfConversations(conversationIds, context);

    QStringList serverIds;
    for (const auto &answer : answers) {
        // Several answers may share a server id; each id is acknowledged once.
        if (const auto serverId = answer->serverId(); serverId && !serverIds.contains(*serverId))
            serverIds.append(*serverId);
    }

    const auto store = ChatMemoryStore::shared();
    for (const auto &answer : answers) {
        // take removes the task from the table as it hands it over, so a cancelled task cannot be
        // found there again.
        if (const auto task = answerTasks().take(answer->id()))
            task->cancel();
        MemoryApply::collectWrittenTitles(*store, *answer);
    }

    for (const QUuid &conversationId : conversationIds) {
        // Each element is a QPointer, so a session destroyed in the meantime shows up as null and
        // is skipped.
        for (const QPointer<ChatSession> session : liveSessions(conversationId)) {
            if (!session)
                continue;
            // Disposed is set before the cancel, so whatever the cancelled tasks run next already
            // finds a session that must not be written to.
            session->setDisposed();
            session->cancelStreamTasks();
            session->setAwaitingStart(false);
        }
        // The outer loop walks the caller's id set and not the registry, so removing the entry
        // here does not disturb it.
        liveSessionRegistry().remove(conversationId);
    }

    // The service drops the stored answers it is told about; a failure only
    // leaves them there until the service's own limit.
    if (!serverIds.isEmpty()) {
        qCDebug(lcForget) << "acknowledging" << serverIds.size() << "answers of forgotten conversations";
        OruAPI::ackMessages(serverIds);
    }
}

// Deletes no messages itself; call it while they are still in the context, because
// stopConversations looks them up there.
void forgetConversationSideData(const QSet<QUuid> &conversationIds, ModelContext &context)
{
    if (conversationIds.isEmpty())
        return;

    ChatIndex::shared()->forgetConversations(conversationIds);
    ChatSession::stopConversations(conversationIds, context);

    const auto meetings = MeetingHub::shared();
    const auto answers = AnswerServices::shared();
    for (const QUuid &conversationId : conversationIds) {
        meetings->conversationsDeleted(conversationId);
        answers->cancelConversationJobs(conversationId);
        answers->dropConversation(conversationId);
    }

    AttachmentTranscription::forgetJobs(conversationIds);
    const QStringList suffixes = ChatSession::deliveredKeySuffixes(conversationIds);
    AttachmentTranscription::updateDelivered([&suffixes](DefaultsDictionary &delivered) {
        // erase returns the following entry, so the iterator is advanced by hand only when a key
        // is kept; advancing in both cases would skip entries.
        for (auto it = delivered.begin(); it != delivered.end();) {
            if (AttachmentTranscription::hasNoneOfSuffixes(it.key(), suffixes))
                ++it;
            else
                it = delivered.erase(it);
        }
    });

    ComposerDrafts::dropConversations(conversationIds);
    CurrentConversation::clearIfAmong(conversationIds);
}

void ChatSession::forgetAllConversations(ModelContext &context)
{
    QSet<QUuid> ids;
    try {
        // If the fetch throws, the wash goes on with the ids read so far and the live sessions
        // added below.
        for (const auto &conversation : context.fetch(FetchDescriptor<Conversation>()))
            ids.insert(conversation->id());
    } catch (const std::exception &e) {
        qCWarning(lcForget) << "conversations could not be read for the wash:" << e.what();
    }
    // Adds conversations that are open but perhaps not stored. The ids are copied first because
    // stopConversations removes entries from this same registry.
    for (auto it = liveSessionRegistry().cbegin(); it != liveSessionRegistry().cend(); ++it)
        ids.insert(it.key());
    forgetConversationSideData(ids, context);
}
