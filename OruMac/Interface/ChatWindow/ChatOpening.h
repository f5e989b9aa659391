#pragma once
// What a chat view does when it opens and closes: the session and its handlers, the draft, the composer hand-over, the tray of finished attachment work, the balance.
#include <QObject>
#include <QtQml/qqmlregistration.h>

class MacChatView;

class ChatOpening : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")
public:
    ChatOpening(MacChatView &view, QObject *parent = nullptr) : QObject(parent), m_view(view) {}

    void open() {}
    void close() {}

private:
    MacChatView &m_view;
};
