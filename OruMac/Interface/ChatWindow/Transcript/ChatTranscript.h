#pragma once
// The transcript of a chat view: the message list, the rows' callbacks and the follow wiring.
#include <QObject>
#include <QtQml/qqmlregistration.h>

class MacChatView;

class ChatTranscript : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")
public:
    ChatTranscript(MacChatView &view, QObject *parent = nullptr) : QObject(parent), m_view(view) {}

private:
    MacChatView &m_view;
};
