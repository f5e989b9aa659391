#pragma once
// Asking a question again in place of its answer: regenerate, think harder.
//
// What a caller may rely on: nothing happens while the session is disposed
// or streaming, and without the AI-data consent the screen is asked for it.
// A question whose document or borrowed picture is no longer at hand keeps
// its turn, and the screen is told to attach it again. Otherwise the service
// hears that the old answer was retried, the old turn is deleted and the
// question goes again with the same document, pictures, deep-research flag
// and interpreter mode, thinking harder when asked. Main thread.
#include "oru/Chat/ChatSession.h"

#include <memory>
#include <optional>

class AnswerReask
{
public:
    // Re-asks the question before this assistant answer.
    static void regenerate(ChatSession &session, const std::shared_ptr<Message> &answer, bool thinkHarder);
    // Re-asks this question in place of this answer.
    static void reask(ChatSession &session, const std::shared_ptr<Message> &question,
                      const std::shared_ptr<Message> &answer, bool thinkHarder);

private:
    AnswerReask(ChatSession &session, std::shared_ptr<Message> question, std::shared_ptr<Message> answer,
                bool thinkHarder);

    void run();
    // The new question as the old one was asked; nothing when what it needs is gone.
    std::optional<ChatSession::SendRequest> againRequest();
    // The service may count the old answer as retried.
    void tellServiceOfRetry() const;

    ChatSession &m_session;
    std::shared_ptr<Message> m_question;
    std::shared_ptr<Message> m_answer;
    bool m_thinkHarder = false;
};
