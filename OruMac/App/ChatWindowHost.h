#pragma once
// Which conversation the main window shows, and its chat view.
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

public:
    // Follows `services`: once its store is open the window's conversation is chosen.
    explicit ChatWindowHost(AppServices &services, QObject *parent = nullptr);
    ~ChatWindowHost() override;

    MacChatView *chatView() const { return m_view; }

    // Opens a new, empty conversation (or the unused empty one).
    Q_INVOKABLE void newChat();
    // Shows the conversation with this id; an unknown id changes nothing.
    bool showConversation(const QUuid &id);
    // Closes the shown chat (its close work runs) and shows none, as when the
    // program quits: its drafts are written and its voice and dictation end.
    void closeChat();

signals:
    void chatViewChanged();

private:
    void storeChanged();
    void show(const std::shared_ptr<Conversation> &conversation);
    std::shared_ptr<Conversation> emptyConversation();
    ModelContext *context() const;

    AppServices &m_services;
    QPointer<MacChatView> m_view;
};
