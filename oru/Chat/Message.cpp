#include "oru/Chat/Message.h"

#include <QScopeGuard>
#include <QSignalBlocker>

Message::Message() : PersistentModel(entityDescription()) {}

void Message::announcing(int attribute)
{
    // Heard before any observer, so an append's announcement is told from a
    // change an observer makes to the text in answer to it.
    if (attribute == Key::content.index && !std::exchange(m_announcingAppend, false))
        ++m_contentRewrites;
}

void Message::appendContent(const QString &piece)
{
    // Nothing to add: the text, and whoever watches it, stay as they are.
    if (piece.isEmpty())
        return;
    const auto settle = qScopeGuard([this] { m_appending = m_announcingAppend = false; });
    // Taken out of the message first (with its signals held back, so no
    // observer ever reads it empty), the text is held once and grows in
    // place; only the first append after a save copies, since the store
    // keeps the saved text to tell what changed.
    QString text = content();
    {
        const QSignalBlocker quiet(this);
        m_appending = true;
        setContent(QString());
    }
    text.append(piece);
    m_appending = m_announcingAppend = true;
    setContent(text);
}

const EntityDescription &Message::entityDescription()
{
    static const EntityDescription entity =
        EntityDescription::Builder(kEntityName, &staticMetaObject,
                                   [] { return std::shared_ptr<PersistentModel>(new Message()); })
            .attribute(Key::id, ModelAttributeFlag::Unique)
            .attribute(Key::role)
            // A long conversation opens with its rows, not its texts: the
            // transcript reads only the texts it shows.
            .attribute(Key::content, ModelAttributeFlag::ReadOnDemand)
            .attribute(Key::statusRaw)
            .attribute(Key::serverId)
            .attribute(Key::clientTurnId)
            .attribute(Key::cursor, qint64(0))
            .attribute(Key::imageData)
            .attribute(Key::images, QList<QByteArray>())
            .attribute(Key::carriedPicture)
            .attribute(Key::costMicro, qint64(0))
            .attribute(Key::deepResearch, false)
            .attribute(Key::tier, QString(QLatin1String("")))
            .attribute(Key::rating)
            .attribute(Key::reported, false)
            .attribute(Key::researchStatus, QString(QLatin1String("")))
            .attribute(Key::previewData)
            .attribute(Key::firstTake)
            .attribute(Key::sourcesData)
            .attribute(Key::verified, false)
            .attribute(Key::docName)
            .attribute(Key::docText)
            .attribute(Key::localSourcesData)
            .attribute(Key::linkNotice)
            .attribute(Key::memoryTurnData)
            .attribute(Key::memoryPending, false)
            .attribute(Key::stopNote)
            .attribute(Key::neverSent, false)
            .attribute(Key::wasSpoken, false)
            .attribute(Key::interpreted, false)
            .attribute(Key::sourceScopeRaw, QString(QLatin1String(kDefaultSourceScope)))
            .attribute(Key::taskId)
            .attribute(Key::agentTurn, false)
            .attribute(Key::agentRequest)
            .attribute(Key::agentStreaming)
            .attribute(Key::agentSentAt)
            .attribute(Key::agentTools)
            .attribute(Key::agentUnsettledKey)
            .attribute(Key::createdAt)
            .toOne(Key::conversation, Conversation::kMessagesRelationship)
            // A conversation's newest messages (every history row's summary)
            // come from this index without touching the long rows.
            .index({Key::conversation.index, Key::createdAt.index})
            // The launch clears every document text left behind; these rows are
            // few or none, and the clean-up finds them without reading every
            // message of the store.
            .presenceIndex(Key::docText.index)
            // Every launch finishes the memory work left pending and sends
            // the questions queued while offline; those messages are few or
            // none, found without reading every message.
            .valueIndex(Key::memoryPending, true)
            .valueIndex(Key::statusRaw, toRaw(MessageStatus::Queued))
            .build();
    return entity;
}

std::shared_ptr<Message> Message::create(const QString &role, const QString &content, MessageStatus status,
                                         const Clock &clock)
{
    std::shared_ptr<Message> m(new Message());
    m->setId(QUuid::createUuid());
    m->setCreatedAt(readClock(clock));
    m->setRole(role);
    m->setContent(content);
    m->setStatus(status);
    return m;
}

ModelPredicate<Message> Message::hasDocumentTextPredicate()
{
    return Key::docText.isNotNull();
}

std::shared_ptr<Conversation> Message::conversation() const
{
    return std::static_pointer_cast<Conversation>(toOne(Key::conversation.index));
}

void Message::setConversation(const std::shared_ptr<Conversation> &conversation)
{
    setToOne(Key::conversation.index, conversation);
}

QList<QByteArray> Message::imagePayloads() const
{
    const std::optional<QByteArray> lead = imageData();
    QList<QByteArray> list = images();
    if (!lead)
        return list;
    if (role() == QLatin1String(kRoleAssistant))
        list.prepend(*lead);
    else
        list.append(*lead);
    return list;
}

bool Message::isReportable() const
{
    if (serverId())
        return true;
    return agentTurn() && clientTurnId().has_value();
}

void Message::clearEarlyTake()
{
    setPreviewData(std::nullopt);
    setFirstTake(std::nullopt);
}
