#pragma once
// The engine of one hands-free voice conversation in a chat, as the chat
// window drives and shows it. Voice conversations install a factory for
// their live engine; until then the engine made is one that starts nothing
// and always reads idle.
//
// What the voice strip shows of it: the engine's state ("idle", "listening",
// "thinking", "speaking"), the microphone level (0...1), the last heard turn,
// what of the answer has been heard so far, and the one line of trouble.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class ChatSession;

class ChatVoiceEngine : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the voice conversation")
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(QString spokenText READ spokenText NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)

public:
    explicit ChatVoiceEngine(QObject *parent = nullptr) : QObject(parent) {}
    ~ChatVoiceEngine() override = default;

    virtual void start() {}
    virtual void stop() {}
    // The person's tap on the strip.
    Q_INVOKABLE virtual void tap() {}

    virtual QString state() const { return QStringLiteral("idle"); }
    virtual float level() const { return 0; }
    virtual QString transcript() const { return {}; }
    virtual QString spokenText() const { return {}; }
    virtual QString errorMessage() const { return {}; }
    // The strip's line for the state: "Listening…", "Thinking…", "Speaking",
    // "Tap to start listening".
    QString statusLine() const;
    static QString statusLineFor(const QString &state);

    using Factory = std::function<std::unique_ptr<ChatVoiceEngine>(ChatSession &)>;
    static void setFactory(Factory factory);
    static std::unique_ptr<ChatVoiceEngine> make(ChatSession &session);

signals:
    void changed();
    void levelChanged();
};
