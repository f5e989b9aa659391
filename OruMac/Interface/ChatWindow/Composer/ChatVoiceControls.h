#pragma once
// The dictation and voice conversation buttons of the composer.
#include <QObject>
#include <QtQml/qqmlregistration.h>

class MacChatView;

class ChatVoiceControls : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")
public:
    ChatVoiceControls(MacChatView &view, QObject *parent = nullptr) : QObject(parent), m_view(view) {}

private:
    MacChatView &m_view;
};
