#pragma once
// Which conversation the main window shows, its chat view, and the history
// sidebar that lists the person's conversations to choose from.
//
// The main window shows exactly one chat view, for one conversation: the one
// it had open at the last run when that is still worth reopening, else an
// empty conversation (an unused empty one is reused, so launching twice does
// not leave two). Choosing another conversation closes the old view (its
// close work runs) and makes a new one; a view never switches conversations.
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "OruMac/Interface/ChatWindow/History/MacHistorySidebar.h"
#include "OruMac/Interface/ChatWindow/MacChatView.h"

class AppServices;
class Conversation;
class ModelContext;

class ChatWindowHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application shell")
    Q_PROPERTY(MacChatView *chatView READ chatView NOTIFY chatViewChanged)
    Q_PROPERTY(MacHistorySidebar *sidebar READ sidebar NOTIFY sidebarChanged)

public:
    // Follows `services`: once its store is open the window's conversation is chosen.
    explicit ChatWindowHost(AppServices &services, QObject *parent = nullptr);
    ~ChatWindowHost() override;

    MacChatView *chatView() const { return m_view; }
    // None until the store is open.
    MacHistorySidebar *sidebar() const { return m_sidebar; }

    // Opens a new, empty conversation (or the unused empty one).
    Q_INVOKABLE void newChat();
    // Shows the conversation with this id; an unknown id changes nothing.
    bool showConversation(const QUuid &id);
    // Closes the shown chat (its close work runs) and the sidebar, and shows
    // neither, as when the program quits: drafts are written, voice and
    // dictation end.
    void closeChat();

signals:
    void chatViewChanged();
    void sidebarChanged();

private:
    void storeChanged();
    void makeSidebar();
    // The sidebar's list follows the store; saves arrive in bursts, so one
    // refresh per turn of the event loop.
    void scheduleRefresh();
    void refreshConversations();
    void sidebarSelectionChanged();
    void show(const std::shared_ptr<Conversation> &conversation);
    std::shared_ptr<Conversation> emptyConversation();
    ModelContext *context() const;

    AppServices &m_services;
    QPointer<MacChatView> m_view;
    MacHistorySidebar *m_sidebar = nullptr;
    bool m_refreshQueued = false;
};
