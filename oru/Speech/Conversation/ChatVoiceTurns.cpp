/*
 * Passes the engine's calls on to a chat session held by a weak pointer, so once the session is
 * gone commands do nothing and questions answer false.
 */
#include "oru/Speech/Conversation/ChatVoiceTurns.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Message.h"

#include <algorithm>

ChatVoiceTurns::ChatVoiceTurns(ChatSession &session)
    : m_session(&session)
{
}

void ChatVoiceTurns::setCallbacks(Callbacks callbacks)
{
    // Without a session the callbacks are dropped here, and none of them will be called.
    if (!m_session)
        return;
    m_session->onSentence = std::move(callbacks.sentence);
    m_session->onAnswerEnded = std::move(callbacks.answerEnded);
    m_session->onOutcome = std::move(callbacks.outcome);
}

bool ChatVoiceTurns::isStreaming()
{
    return m_session && m_session->isStreaming();
}

void ChatVoiceTurns::stopAnswering()
{
    if (m_session)
        m_session->stopAnswering();
}

void ChatVoiceTurns::sendVoiceTurn(const QString &text)
{
    if (m_session)
        m_session->sendSpokenTurn(text);
}

void ChatVoiceTurns::setDetectedLanguage(const QString &language)
{
    if (m_session)
        m_session->setDetectedLanguage(language);
}

bool ChatVoiceTurns::holdsVoiceTurn()
{
    return m_session && m_session->holdsVoiceTurn();
}

bool ChatVoiceTurns::answerStreaming()
{
    if (!m_session)
        return false;
    const auto all = m_session->messages();
    const bool streaming = std::any_of(all.begin(), all.end(), [](const auto &message) {
        return message->status() == MessageStatus::Streaming;
    });
    // A voice turn the session still holds counts as well, so this can be true while no message
    // has the Streaming status.
    return streaming || m_session->holdsVoiceTurn();
}
