#pragma once
// What the chat session uses of the errand contract: the errand route of a
// conversation (does the conversation have an errand, hand a question to it,
// pick up and settle errand turns) and the streaming of an errand step's text
// into the chat.
//
// Replaceable: the errand contract installs its route behind this interface
// (ErrandRoute::install); tests install fakes. With nothing installed there is
// no errand route: isPresent() is false (so every question stays a chat
// turn), no conversation has an
// errand, and the hand-over operations do nothing. Main thread only.
#include "oru/Platform/ServiceSlot.h"
#include "oru/Chat/ChatVoice.h"

#include <QString>

#include <memory>
#include <utility>

class ChatSession;
class Message;

// The speech state of an errand that runs in a voiced chat.
struct AgentSpeech
{
    SpokenProgress progress; // the spoken-sentence scanner over the streamed text
    qsizetype heard = 0;     // how many characters of the text it has consumed
};

class ErrandRoute
{
public:
    virtual ~ErrandRoute() = default;

    // Whether an errand route exists at all.
    virtual bool isPresent() const { return false; }

    // The shared errand runners hold an errand for the session's
    // conversation. No effect.
    virtual bool chatSessionHasErrand(const ChatSession &session) const
    {
        Q_UNUSED(session);
        return false;
    }
    // Takes the turn over for the conversation's errand route (refusing with its own texts, starting or continuing the
    // errand). The session writes no message of its own for a routed turn.
    virtual void routeTurnToErrand(const QString &text, bool spoken, ChatSession &session)
    {
        Q_UNUSED(text);
        Q_UNUSED(spoken);
        Q_UNUSED(session);
    }
    // The session found answers linked to errands while picking up what was
    // left in flight: answers whose errand id names no stored errand are
    // pointed at the errand their turn became.
    virtual void sendErrandTurn(ChatSession &session) { Q_UNUSED(session); }
    // A streaming errand-turn answer whose task is gone: it is linked to the
    // errand it became, sent again under its key, or ended with a sentence.
    virtual void settleErrandTurn(const std::shared_ptr<Message> &answer, ChatSession &session)
    {
        Q_UNUSED(answer);
        Q_UNUSED(session);
    }
    // Writes the step's text so far into the streaming message and feeds the
    // unheard part to the speech object.
    virtual void receiveErrandStream(const QString &textSoFar, const std::shared_ptr<Message> &answer,
                                     AgentSpeech *speech, ChatSession &session)
    {
        Q_UNUSED(textSoFar);
        Q_UNUSED(answer);
        Q_UNUSED(speech);
        Q_UNUSED(session);
    }

    static std::shared_ptr<ErrandRoute> shared() { return InterfaceSlot<ErrandRoute>::get(); }
    // Replaces the route; nullptr restores "no errand route".
    static void install(std::shared_ptr<ErrandRoute> route) { InterfaceSlot<ErrandRoute>::install(std::move(route)); }
};

inline bool chatSessionHasErrand(const ChatSession &session)
{
    return ErrandRoute::shared()->chatSessionHasErrand(session);
}
