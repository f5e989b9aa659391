/*
 * Keeps one chat view and one history sidebar in step with the conversation store. When the store
 * opens, `storeChanged()` makes the sidebar and shows the restored or an empty conversation. Later
 * choices, from the sidebar, a new chat or a deletion, end in `show()`, which replaces the view.
 * Saves in the store come back as queued refreshes of the sidebar list. The methods that fetch
 * need an open store, so the entry points check `context()` first.
 */
#include "OruMac/App/ChatWindowHost.h"

#include "OruMac/App/AppServices.h"
#include "OruMac/Chat/Conversation.h"
#include "OruMac/Chat/ConversationText.h"
#include "OruMac/Chat/Message.h"
#include "OruMac/Interface/ChatWindow/ChatOpening.h"
#include "OruMac/Interface/ChatWindow/MacChatView.h"
#include "OruMac/Platform/ModelStore.h"

#include <QDateTime>

#include <algorithm>

namespace {
const QString kNewConversationTitle = QStringLiteral("New conversation");
}

ChatWindowHost::ChatWindowHost(AppServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
    connect(&m_services, &AppServices::storeChanged, this, &ChatWindowHost::storeChanged);
    // The store may already be open, in which case no signal would announce it.
    storeChanged();
}

ChatWindowHost::~ChatWindowHost()
{
    if (m_view) {
        // The close work needs a living view, so it runs before the delete. The sidebar is a child
        // of this object and goes with it.
        m_view->opening()->close();
        delete m_view;
    }
}

void ChatWindowHost::closeChat()
{
    // The window's items may still read the view and the sidebar until they go.
    if (m_sidebar) {
        // Until its deferred deletion the sidebar could still report a selection, which would open
        // a chat again.
        disconnect(m_sidebar, nullptr, this, nullptr);
        m_sidebar->deleteLater();
        m_sidebar = nullptr;
        emit sidebarChanged();
    }
    if (!m_view)
        return;
    m_view->opening()->close();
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
    // The first open store decides: once a view is shown, further store changes are ignored here.
    if (m_view || !context())
        return;
    makeSidebar();
    auto conversation = CurrentConversation::restore(*context(), QDateTime::currentDateTimeUtc());
    show(conversation ? conversation : emptyConversation());
}

void ChatWindowHost::makeSidebar()
{
    if (m_sidebar)
        return;
    m_sidebar = new MacHistorySidebar(context(), this);
    connect(m_sidebar, &MacHistorySidebar::selectionChanged, this, &ChatWindowHost::sidebarSelectionChanged);
    // Saves may come from worker contexts: the list is rebuilt on this thread.
    connect(m_services.container().get(), &ModelContainer::didSave, this, &ChatWindowHost::scheduleRefresh,
            Qt::QueuedConnection);
    // No view exists yet at this point, so this first fill cannot replace the shown conversation.
    refreshConversations();
    emit sidebarChanged();
}

void ChatWindowHost::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, &ChatWindowHost::refreshConversations, Qt::QueuedConnection);
}

void ChatWindowHost::refreshConversations()
{
    // Cleared before the work, so a save that arrives during the refresh queues another one. Five
    // saves before this runs cost one refresh.
    m_refreshQueued = false;
    if (!m_sidebar || !context())
        return;
    auto all = context()->fetch(FetchDescriptor<Conversation>(
        ModelPredicate<Conversation>::all(), {{Conversation::Key::lastActivity, SortOrder::Reverse}}));
    // The picture lens keeps its own conversation out of the history.
    all.removeIf([](const std::shared_ptr<Conversation> &c) { return c->id() == Conversation::lensID(); });
    m_sidebar->setConversations(all);
    // The conversation shown was deleted from the history: an empty one takes its place.
    if (m_view) {
        const QUuid shown = m_view->conversationId();
        // The lens conversation was taken out of `all` above, so if it is the one shown it counts
        // as gone and is replaced too.
        const bool stillThere = std::any_of(all.cbegin(), all.cend(), [&](const auto &c) { return c->id() == shown; });
        if (!stillThere)
            show(emptyConversation());
    }
}

void ChatWindowHost::sidebarSelectionChanged()
{
    const auto chosen = m_sidebar->selection();
    // `show()` sets the sidebar's selection itself; this test ends the round trip instead of
    // building the same view twice.
    if (!chosen || (m_view && m_view->conversationId() == *chosen))
        return;
    // An errand without a conversation has no chat to show yet.
    showConversation(*chosen);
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

// Needs an open store: the context is used unchecked, and callers test it beforehand.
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
    // The new view is in place before the selection is set, because `sidebarSelectionChanged()`
    // compares the selection with `m_view`.
    m_view = new MacChatView(conversation, *context(), this);
    CurrentConversation::store(conversation->id());
    if (m_sidebar)
        m_sidebar->setSelection(conversation->id());
    emit chatViewChanged();
    // Opened last, when listeners to the signal above have already been given the new view.
    m_view->opening()->open();
}
