#pragma once
// The chat window's voice conversation, live: the voice engine over the
// chat session, shown through the window's engine interface.
#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"
#include "oru/Speech/Conversation/VoiceEngine.h"

class LiveChatVoiceEngine final : public ChatVoiceEngine
{
    Q_OBJECT
public:
    LiveChatVoiceEngine(std::shared_ptr<VoiceTurnSession> session, VoiceEngine::Parts parts);

    void start() override { m_engine.start(); }
    void stop() override { m_engine.stop(); }
    void tap() override { m_engine.tap(); }
    QString state() const override { return m_engine.stateName(); }
    float level() const override { return m_engine.level(); }
    QString transcript() const override { return m_engine.transcript(); }
    QString spokenText() const override { return m_engine.spokenText(); }
    QString errorMessage() const override { return m_engine.errorMessage(); }

    VoiceEngine &engine() { return m_engine; }

private:
    VoiceEngine m_engine;
};

namespace VoiceConversation {
// Has the chat window make live engines, and the errands' speak tool keep
// quiet while a conversation runs.
void install();
void uninstall();
} // namespace VoiceConversation
