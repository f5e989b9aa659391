#pragma once
// The ask box: the field, send and stop, the attachment row, the model mode menu and the slash popup.
#include <QObject>
#include <QtQml/qqmlregistration.h>

class MacChatView;

class ChatComposer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")
public:
    ChatComposer(MacChatView &view, QObject *parent = nullptr) : QObject(parent), m_view(view) {}

private:
    MacChatView &m_view;
};
