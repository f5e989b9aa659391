#include "oru/History/ChatIndexBackfill.h"
#include "oru/History/RecallPlan.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/OnceFlag.h"

#include <QThread>


namespace ChatIndexBackfill {

namespace {

// Indexed text is cleaned exactly as recall cleans what it reads back, so a
// match and its excerpt agree.
QString clean(const QString &text)
{
    return RecallPlan::cleanText(text);
}

OnceFlag &historyReadLogged()
{
    static OnceFlag flag;
    return flag;
}

// One read of the conversation store; none when it failed (logged once).
template<class Read>
auto readHistory(Read read) -> std::optional<decltype(read())>
{
    try {
        return read();
    } catch (const std::exception &error) {
        if (!historyReadLogged().testAndSet())
            qCCritical(ChatIndexFiles::log()).noquote()
                << QStringLiteral("chat index history read failed: %1").arg(QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

bool isLive(const Message &message)
{
    return !message.isDeleted() && !message.hasNoContext();
}

} // namespace


bool isIndexableConversation(const Conversation &conversation)
{
    return conversation.id() != Conversation::lensID() && !conversation.memoryTitle().has_value();
}

QString indexText(const Message &message)
{
    QString text = message.content();
    // Only an answer carries memory blocks; a question is never parsed for them.
    if (message.isAssistant() && text.contains(QStringLiteral("<<<O")))
        text = ChatMemoryStore::shared()->strippingBlocks(text);
    return clean(text);
}

std::optional<ChatIndexService::Row> rowOf(const Message &message)
{
    if (!isLive(message))
        return std::nullopt;
    const std::shared_ptr<Conversation> conversation = message.conversation();
    if (!conversation || !isIndexableConversation(*conversation))
        return std::nullopt;
    if (message.interpreted())
        return std::nullopt;
    // A status this build does not know counts as finished.
    if (const auto status = message.status(); status && *status != MessageStatus::Done)
        return std::nullopt;
    if (message.role() != QLatin1String(Message::kRoleUser) && message.role() != QLatin1String(Message::kRoleAssistant))
        return std::nullopt;
    const QString text = indexText(message);
    if (text.isEmpty())
        return std::nullopt;
    return ChatIndexService::Row{conversation->id(), message.id(), message.role(), conversation->title(),
                                 message.createdAt(), text};
}

std::shared_ptr<Message> questionOf(const Message &answer)
{
    const std::shared_ptr<Conversation> conversation = answer.conversation();
    if (!conversation)
        return nullptr;
    const QList<std::shared_ptr<Message>> messages = conversation->messages();
    if (const auto turn = answer.clientTurnId()) {
        for (const auto &message : messages) {
            if (message && isLive(*message) && message->role() == QLatin1String(Message::kRoleUser)
                && message->clientTurnId() == turn)
                return message;
        }
    }
    std::shared_ptr<Message> latest;
    for (const auto &message : messages) {
        if (!message || !isLive(*message) || message->role() != QLatin1String(Message::kRoleUser)
            || message->createdAt() > answer.createdAt())
            continue;
        if (!latest || message->createdAt() > latest->createdAt())
            latest = message;
    }
    return latest;
}

QList<ChatIndexService::Row> rowsOfFinishedAnswer(const Message &answer)
{
    QList<ChatIndexService::Row> rows;
    if (const std::shared_ptr<Message> question = questionOf(answer)) {
        if (auto row = rowOf(*question))
            rows.append(*row);
    }
    if (auto row = rowOf(answer))
        rows.append(*row);
    return rows;
}

StoreIdentity storeIdentity(const ModelContainer &container)
{
    if (container.isInMemory())
        return InMemory{};
    // The UUID the conversation store keeps inside itself: a replaced or
    // restored store file reads as another store, which file dates on Linux
    // cannot promise.
    const QUuid identity = container.storeIdentity();
    if (identity.isNull())
        return Unavailable{};
    return identity.toString(QUuid::WithoutBraces).toUpper();
}

bool reconcileWithHistory(ModelContainer &container, ChatIndexService &index)
{
    const auto live = readHistory([&] {
        std::unique_ptr<ModelContext> context = container.makeContext();
        QSet<QUuid> ids;
        // Only the ids are read: this runs over the whole history at every
        // launch. In the ids' order the read walks the small index of the
        // ids alone, not every message row with its texts and pictures
        // (the row order would read the whole store file).
        const FetchDescriptor<Message> byId(ModelPredicate<Message>::all(), {{Message::Key::id, SortOrder::Forward}});
        for (const QVariantList &values : context->fetchValues(byId, {Message::Key::id.index}))
            ids.insert(ModelValues::fromStorage<QUuid>(values.at(0)));
        return ids;
    });
    if (!live)
        return false;
    return index.reconcile(*live);
}

bool historyHasIndexableMessage(ModelContainer &container)
{
    std::unique_ptr<ModelContext> context = container.makeContext();
    int offset = 0;
    for (;;) {
        const auto page = readHistory([&] {
            FetchDescriptor<Message> descriptor(Message::Key::interpreted == false
                                                && Message::Key::statusRaw == toRaw(MessageStatus::Done));
            descriptor.offset = offset;
            descriptor.limit = kBatchSize;
            return context->fetch(descriptor);
        });
        if (!page || page->isEmpty())
            return false;
        for (const auto &message : *page) {
            if (rowOf(*message))
                return true;
        }
        offset += int(page->size());
    }
}

void backfill(ModelContainer &container, ChatIndexService &index, qint64 epoch)
{
    // The saved messages oldest first, as identifiers only: the list is fixed
    // now, so messages saved while the backfill runs neither shift its batches
    // nor get read twice (the finished-answer insert indexes those).
    const auto identifiers = readHistory([&] {
        return container.makeContext()->fetchIdentifiers(
            FetchDescriptor<Message>(ModelPredicate<Message>(), {SortDescriptor<Message>(Message::Key::createdAt)}));
    });
    if (!identifiers)
        return;
    for (qsizetype start = 0; start < identifiers->size(); start += kBatchSize) {
        // Each batch in a fresh context, so a long history is never held in
        // memory at once. A message removed since the list was read is gone.
        std::unique_ptr<ModelContext> context = container.makeContext();
        const auto batch = readHistory([&] {
            QList<std::shared_ptr<Message>> messages;
            for (const qint64 id : identifiers->mid(start, kBatchSize))
                if (auto message = context->object<Message>(id))
                    messages.append(std::move(message));
            return messages;
        });
        if (!batch)
            return;
        QList<ChatIndexService::Row> rows;
        for (const auto &message : *batch) {
            if (auto row = rowOf(*message))
                rows.append(*row);
        }
        bool wrote = false;
        index.perform("insert", [&](ChatIndexStore &store) { wrote = index.writeRows(store, epoch, rows, false); });
        if (!wrote)
            return;
        // Interactive use of both databases gets its turn between batches.
        QThread::msleep(50);
    }
    index.markBackfilled(epoch);
}

void syncWithHistory(ModelContainer &container, ChatIndexService &index)
{
    const StoreIdentity identity = storeIdentity(container);
    if (std::holds_alternative<Unavailable>(identity)) {
        qCWarning(ChatIndexFiles::log()) << "the conversation store's identity cannot be read; the index is reconciled before recall uses it";
        index.markFailed();
    } else if (const auto *text = std::get_if<QString>(&identity)) {
        // bindStore itself moves both generations when it replaced the tables.
        if (!index.bindStore(*text).first)
            index.markFailed();
    }
    if (!reconcileWithHistory(container, index))
        return;
    index.finishBind();

    if (index.readBackfilledFlag().first && index.isStoreEmpty() && historyHasIndexableMessage(container))
        index.clearBackfilledFlag();
    const auto [backfilled, epoch] = index.readBackfilledFlag();
    if (!backfilled)
        backfill(container, index, epoch);
}

void bind(ChatIndexService &index, std::shared_ptr<ModelContainer> container)
{
    if (!container)
        return;
    index.setRowBuilder(&rowsOfFinishedAnswer);
    const std::weak_ptr<ModelContainer> weak = container;
    ChatIndexService *service = &index;
    index.bind(
        [weak, service] {
            if (const auto held = weak.lock())
                syncWithHistory(*held, *service);
        },
        [weak, service] {
            if (const auto held = weak.lock())
                reconcileWithHistory(*held, *service);
        });
}

} // namespace ChatIndexBackfill
