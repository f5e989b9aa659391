#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"

namespace {
ChatVoiceEngine::Factory &factory()
{
    static ChatVoiceEngine::Factory installed;
    return installed;
}
} // namespace

void ChatVoiceEngine::setFactory(Factory f)
{
    factory() = std::move(f);
}

std::unique_ptr<ChatVoiceEngine> ChatVoiceEngine::make(ChatSession &session)
{
    if (factory())
        return factory()(session);
    return std::make_unique<ChatVoiceEngine>();
}
