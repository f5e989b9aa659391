#include "OruMac/App/ChatWindowHost.h"

#include "OruMac/App/AppServices.h"
#include "OruMac/Chat/Conversation.h"
#include "OruMac/Chat/ConversationText.h"
#include "OruMac/Chat/Message.h"
#include "OruMac/Interface/ChatWindow/ChatOpening.h"
#include "OruMac/Interface/ChatWindow/MacChatView.h"
#include "OruMac/Platform/ModelStore.h"

#include <QDateTime>

namespace {
const QString kNewConversationTitle = QStringLiteral("New conversation");
}

ChatWindowHost::ChatWindowHost(AppServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
    connect(&m_services, &AppServices::storeChanged, this, &ChatWindowHost::storeChanged);
    storeChanged();
}

ChatWindowHost::~ChatWindowHost()
{
    if (m_view) {
        m_view->opening()->close();
        delete m_view;
    }
}

void ChatWindowHost::closeChat()
{
    if (!m_view)
        return;
    m_view->opening()->close();
    // The window's items may still read the view until they go.
    m_view->deleteLater();
    m_view = nullptr;
    emit chatViewChanged();
}

ModelContext *ChatWindowHost::context() const
{
    const auto container = m_services.container();
    return container ? &container->mainContext() : nullptr;
}

void ChatWindowHost::storeChanged()
{
    if (m_view || !context())
        return;
    auto conversation = CurrentConversation::restore(*context(), QDateTime::currentDateTimeUtc());
    show(conversation ? conversation : emptyConversation());
}

void ChatWindowHost::newChat()
{
    if (!context())
        return;
    // Already on an empty conversation: nothing new to open.
    if (m_view && m_view->conversation()->messages().isEmpty())
        return;
    show(emptyConversation());
}

bool ChatWindowHost::showConversation(const QUuid &id)
{
    if (!context())
        return false;
    const auto found = context()->fetch(FetchDescriptor<Conversation>(Conversation::predicateForID(id)));
    if (found.isEmpty())
        return false;
    show(found.first());
    return true;
}

std::shared_ptr<Conversation> ChatWindowHost::emptyConversation()
{
    // The newest conversation nobody has asked anything in yet is reused.
    const auto all = context()->fetch(FetchDescriptor<Conversation>(
        ModelPredicate<Conversation>::all(), {{Conversation::Key::lastActivity, SortOrder::Reverse}}));
    for (const auto &candidate : all) {
        if (candidate->id() != Conversation::lensID() && candidate->messages().isEmpty())
            return candidate;
    }
    auto conversation = Conversation::create(kNewConversationTitle, QUuid::createUuid());
    context()->insert(conversation);
    context()->save();
    return conversation;
}

void ChatWindowHost::show(const std::shared_ptr<Conversation> &conversation)
{
    if (m_view) {
        m_view->opening()->close();
        m_view->deleteLater();
    }
    m_view = new MacChatView(conversation, *context(), this);
    CurrentConversation::store(conversation->id());
    emit chatViewChanged();
    m_view->opening()->open();
}
