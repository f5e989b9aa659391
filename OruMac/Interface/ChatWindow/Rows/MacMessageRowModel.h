#pragma once
// One transcript line: a question or an answer with everything drawn around
// it. The model holds every decision of the row; MacMessageRow.qml lays it out.
#include "OruMac/Interface/ChatWindow/Rows/MessageRowCallbacks.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class Message;
Q_MOC_INCLUDE("OruMac/Chat/Message.h")

class MacMessageRowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the message list for each message")
    Q_PROPERTY(Message *message READ messagePointer CONSTANT)
public:
    MacMessageRowModel(std::shared_ptr<Message> message, MessageRowCallbacks callbacks, QObject *parent = nullptr);
    ~MacMessageRowModel() override;

    const std::shared_ptr<Message> &message() const { return m_message; }
    Message *messagePointer() const { return m_message.get(); }
    const MessageRowCallbacks &callbacks() const { return m_callbacks; }

private:
    std::shared_ptr<Message> m_message;
    MessageRowCallbacks m_callbacks;
};
