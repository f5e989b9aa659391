#pragma once
// The engine of one hands-free voice conversation in a chat, as the chat
// window drives it. Voice conversations install a factory for their live
// engine; until then the engine made is one that starts nothing.
#include <QObject>

#include <functional>
#include <memory>

class ChatSession;

class ChatVoiceEngine : public QObject
{
    Q_OBJECT
public:
    explicit ChatVoiceEngine(QObject *parent = nullptr) : QObject(parent) {}
    ~ChatVoiceEngine() override = default;

    virtual void start() {}
    virtual void stop() {}

    using Factory = std::function<std::unique_ptr<ChatVoiceEngine>(ChatSession &)>;
    static void setFactory(Factory factory);
    static std::unique_ptr<ChatVoiceEngine> make(ChatSession &session);
};
