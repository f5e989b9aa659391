/*
 * Ties a note to its conversation by title and picks the question and answer to show beside it.
 * find() goes through the stored conversations and compares memory titles by comparisonForm();
 * findOrCreate() builds on it and adds a conversation when it finds none. latestExchange() takes
 * the newest answer first and then looks for its question with latestUserMessageBefore(). Both
 * expect the messages ordered from oldest to newest.
 */
#include "oru/Interface/Memory/Notes/NoteConversations.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Platform/ModelStore.h"

#include <QLoggingCategory>

#include <algorithm>

namespace {
Q_LOGGING_CATEGORY(noteConversationsLog, "oru.memory.noteconversations")
} // namespace

namespace NoteConversations {

QString comparisonForm(const QString &title)
{
    // Composing comes first, so "CAFÉ" and "Cafe" followed by a combining acute accent both end as
    // "café".
    return title.normalized(QString::NormalizationForm_C).toLower();
}

std::shared_ptr<Conversation> find(const QString &title, ModelContext &context)
{
    QList<std::shared_ptr<Conversation>> conversations;
    try {
        conversations = context.fetch<Conversation>();
    } catch (const std::exception &failure) {
        qCWarning(noteConversationsLog) << "conversations could not be read:" << failure.what()
                                        << "- the note shows no conversation";
        return nullptr;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString key = comparisonForm(title);
    std::shared_ptr<Conversation> newest;
    for (const auto &conversation : std::as_const(conversations)) {
        const auto memoryTitle = conversation->memoryTitle();
        if (!memoryTitle || comparisonForm(*memoryTitle) != key)
            continue;
        if (!(conversation->expiresAt() > now || conversation->saved()))
            continue;
        // Strictly later, so of two with equal activity the first one fetched stays.
        if (!newest || conversation->lastActivity() > newest->lastActivity())
            newest = conversation;
    }
    return newest;
}

std::shared_ptr<Conversation> findOrCreate(const QString &title, ModelContext &context)
{
    if (auto found = find(title, context))
        return found;
    auto conversation = Conversation::create(title, QUuid::createUuid());
    // find() matches on the memory title, so without this the next call would not recognise the
    // conversation and would make another.
    conversation->setMemoryTitle(title);
    context.insert(conversation);
    if (!context.trySave())
        qCWarning(noteConversationsLog) << "a note's new conversation was not saved - it is saved with its first question";
    return conversation;
}

void retitle(const QString &oldTitle, const QString &newTitle, ModelContext &context)
{
    MemoryApply::retitleNoteConversations(oldTitle, newTitle, context);
}

std::optional<qsizetype> latestUserMessageBefore(const QList<std::shared_ptr<Message>> &messages,
                                                 const std::shared_ptr<Message> &answer)
{
    // Walks back from the end and skips questions asked after the answer; an equal time still
    // counts. With a question at 10:00, its answer at 10:01 and a question at 10:05, the answer
    // gives index 0 and a null answer gives index 2.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const auto &message = messages[i];
        if (message->role() != QLatin1String("user"))
            continue;
        if (answer && answer->createdAt() < message->createdAt())
            continue;
        return i;
    }
    return std::nullopt;
}

Exchange latestExchange(const QList<std::shared_ptr<Message>> &messages)
{
    Exchange exchange;
    // Searching in reverse finds the last answer. A newer question still waiting for its reply is
    // then left out, because the question is looked up from this answer.
    const auto answer = std::find_if(messages.rbegin(), messages.rend(), [](const auto &message) {
        return message->role() == QLatin1String("assistant");
    });
    if (answer != messages.rend())
        exchange.answer = *answer;
    if (const auto question = latestUserMessageBefore(messages, exchange.answer))
        exchange.question = messages[*question];
    return exchange;
}

} // namespace NoteConversations
