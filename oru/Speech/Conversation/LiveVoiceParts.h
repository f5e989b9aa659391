#pragma once
// The voice engine's live parts: the sound server's microphone and output,
// the service's speech (through its cache, decoded off the interface thread)
// and transcription, and the system voice.
#include "oru/Speech/Conversation/VoiceEngine.h"

namespace LiveVoice {

// The fetch of one part's speech, decoded for the output (a worker decodes it).
SentenceSpeechQueue::Fetch speechFetch();

// `localeFor` turns a language code into the system voice's locale tag.
VoiceEngine::Parts parts(std::function<QString(const QString &)> localeFor);

} // namespace LiveVoice
