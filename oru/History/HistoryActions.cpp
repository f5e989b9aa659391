#include "oru/History/HistoryActions.h"

#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/ConversationText.h"
#include "oru/Chat/Message.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

namespace HistoryActions {

namespace {

const QLoggingCategory &historyActionsLog()
{
    return ORU_LOG_APP("history");
}

// Saves the context; when that fails, drops its unsaved changes so the objects
// show what is stored, and gives the sentence the person sees.
Problem saveOrRollBack(ModelContext &context, const char *what)
{
    try {
        context.save();
        return std::nullopt;
    } catch (const std::exception &error) {
        qCWarning(historyActionsLog()) << what << "could not be saved:" << error.what()
                            << "- the change is rolled back and the person is told";
        context.rollback();
        return HistoryErrands::notSavedText();
    }
}

QHash<QUuid, OruTask> errandsById(const QList<OruTask> &errands)
{
    QHash<QUuid, OruTask> byId;
    for (const OruTask &errand : errands)
        byId.insert(errand.id, errand); // a later record of one id replaces an earlier one
    return byId;
}

QString errandShareText(const OruTask &errand)
{
    QStringList parts{errand.title, QString::fromLatin1(ConversationText::kYouPrefix) + errand.ask};
    parts += ConversationText::errandLines(errand);
    return parts.join(QString::fromLatin1(ConversationText::kEntrySeparator));
}

} // namespace

SideDataForget chatSideDataForget()
{
    return [](const QSet<QUuid> &ids, ModelContext &context) { forgetConversationSideData(ids, context); };
}

QString shareText(const HistoryItem &item, const QList<OruTask> &errands)
{
    if (!item.isConversation())
        return errandShareText(*item.errand());

    const Conversation &conversation = *item.conversation();
    QList<ConversationText::Line> lines;
    // messages() is ordered by creation, oldest first, and keeps store order on ties.
    for (const auto &message : conversation.messages()) {
        if (!message)
            continue;
        const auto taskId = message->taskId() ? CurrentConversation::parseUUIDText(*message->taskId()) : std::nullopt;
        lines.append({message->role(), ChatSession::displayText(*message), taskId});
    }
    return ConversationText::plainTranscript(conversation.title(), lines, errandsById(errands));
}

std::optional<Schedule> scheduleDraft(const Conversation &conversation, const QDateTime &now)
{
    std::shared_ptr<Message> earliest;
    for (const auto &message : conversation.messages()) {
        if (!message || message->role() != QLatin1String(Message::kRoleUser))
            continue;
        if (!earliest || message->createdAt() < earliest->createdAt())
            earliest = message;
    }
    if (!earliest || earliest->content().trimmed().isEmpty())
        return std::nullopt;

    Schedule draft;
    draft.id = QUuid::createUuid();
    draft.label = Conversation::cutTitle(conversation.title());
    draft.ask = earliest->content();
    draft.hour = 8;
    draft.minute = 0;
    draft.repeat = Schedule::Repeat::daily;
    draft.enabled = true;
    draft.createdAt = now;
    return draft;
}

Problem togglePin(Conversation &conversation, ModelContext &context, const QDateTime &now)
{
    conversation.setSaved(!conversation.saved());
    // Unpinning moves the expiry too: a conversation pinned long ago would
    // otherwise hold a date already past and vanish at the next launch, right
    // after the person merely took its pin away.
    conversation.setExpiresAt(now.addSecs(kPinnedLifetimeSeconds));
    return saveOrRollBack(context, "the pin of a conversation");
}

Problem renameConversation(Conversation &conversation, const QString &newTitle, ModelContext &context)
{
    const QString trimmed = newTitle.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    conversation.setTitle(Conversation::cutTitle(trimmed));
    if (auto problem = saveOrRollBack(context, "a conversation's new title"))
        return problem;
    ChatIndex::shared()->retitle(conversation.id(), conversation.title());
    return std::nullopt;
}

Problem deleteItem(const HistoryItem &item, ModelContext *store, HistoryErrands &errands,
                   const SideDataForget &forgetSideData)
{
    if (!item.isConversation()) {
        errands.remove(*item.errand());
        return std::nullopt;
    }
    if (!store) {
        qCWarning(historyActionsLog()) << "there is no store to delete a conversation from; the person is told it was not saved";
        return HistoryErrands::notSavedText();
    }
    ModelContext &context = *store;

    const auto conversation = item.conversation();
    const QUuid id = conversation->id();
    // The errands as they stand now: removing one may change the registry's list.
    QList<OruTask> belonging;
    for (const OruTask &errand : errands.tasks())
        if (errand.conversationId == id)
            belonging.append(errand);

    // The side data is forgotten while the messages are still there: it stops
    // their running answers by them.
    if (forgetSideData)
        forgetSideData(QSet<QUuid>{id}, context);
    context.remove(conversation);
    if (auto problem = saveOrRollBack(context, "the deletion of a conversation"))
        return problem;
    for (const OruTask &errand : std::as_const(belonging))
        errands.remove(errand);
    return std::nullopt;
}

} // namespace HistoryActions
