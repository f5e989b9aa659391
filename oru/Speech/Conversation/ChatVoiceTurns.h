#pragma once
// The voice engine's view of a live chat session: the session's sentence,
// answer-ended and outcome callbacks, and its spoken turns.
#include "oru/Speech/Conversation/VoiceEngine.h"

#include <QPointer>

class ChatSession;

class ChatVoiceTurns final : public VoiceTurnSession
{
public:
    explicit ChatVoiceTurns(ChatSession &session);

    void setCallbacks(Callbacks callbacks) override;
    bool isStreaming() override;
    void stopAnswering() override;
    void sendVoiceTurn(const QString &text) override;
    void setDetectedLanguage(const QString &language) override;
    bool holdsVoiceTurn() override;
    bool answerStreaming() override;

private:
    // The session may go before the engine's last report.
    QPointer<ChatSession> m_session;
};
