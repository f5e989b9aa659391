/*
 * Supplies the chat window's voice engines: install() registers a factory that wraps a chat
 * session in voice turns and runs a VoiceEngine over them. LiveChatVoiceEngine forwards that
 * engine's signals to the window's interface, and uninstall() empties both hooks that install()
 * fills.
 */
#include "oru/App/VoiceConversation.h"

#include "oru/Errands/Tools/Speech/TaskDeviceVoice.h"
#include "oru/Onboarding/LanguageGuess.h"
#include "oru/Speech/Conversation/AudioClaims.h"
#include "oru/Speech/Conversation/ChatVoiceTurns.h"
#include "oru/Speech/Conversation/LiveVoiceParts.h"

LiveChatVoiceEngine::LiveChatVoiceEngine(std::shared_ptr<VoiceTurnSession> session, VoiceEngine::Parts parts)
    : m_engine(std::move(session), std::move(parts))
{
    // Four signals become one changed(), so a listener reads all the values again; the level keeps
    // its own signal.
    for (auto signal : {&VoiceEngine::stateChanged, &VoiceEngine::transcriptChanged, &VoiceEngine::spokenTextChanged,
                        &VoiceEngine::errorMessageChanged})
        connect(&m_engine, signal, this, &ChatVoiceEngine::changed);
    connect(&m_engine, &VoiceEngine::levelChanged, this, &ChatVoiceEngine::levelChanged);
}

namespace VoiceConversation {

void install()
{
    ChatVoiceEngine::setFactory([](ChatSession &session) -> std::unique_ptr<ChatVoiceEngine> {
        return std::make_unique<LiveChatVoiceEngine>(std::make_shared<ChatVoiceTurns>(session),
                                                     LiveVoice::parts(&speechLocaleFor));
    });
    setDeviceVoiceInUse(&VoiceSession::live);
}

void uninstall()
{
    ChatVoiceEngine::setFactory({});
    setDeviceVoiceInUse({});
}

} // namespace VoiceConversation
