#pragma once
// Chats for the privacy report's counts, shared by the report's model tests
// and the pane that draws it.
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Platform/ModelStore.h"

#include <QDateTime>
#include <QUuid>

namespace PrivacyReportTestData {

inline QDateTime fixedNow()
{
    return QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
}

// Saves one conversation, saved or not, holding `messages` messages.
inline void addConversation(ModelContainer &container, bool saved, int messages)
{
    auto conversation = Conversation::create(QStringLiteral("Chat"), QUuid::createUuid(), [] { return fixedNow(); });
    conversation->setSaved(saved);
    container.mainContext().insert(conversation);
    for (int i = 0; i < messages; ++i) {
        auto message = Message::create(QStringLiteral("user"), QStringLiteral("Hi"), MessageStatus::Done,
                                       [] { return fixedNow(); });
        message->setConversation(conversation);
        container.mainContext().insert(message);
    }
    container.mainContext().save();
}

} // namespace PrivacyReportTestData
