#pragma once
// Files and folders given to a chat: drops, the pickers, the folder trust question and the one attachment alert.
#include <QObject>
#include <QtQml/qqmlregistration.h>

class MacChatView;

class ChatAttachments : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")
public:
    ChatAttachments(MacChatView &view, QObject *parent = nullptr) : QObject(parent), m_view(view) {}

private:
    MacChatView &m_view;
};
