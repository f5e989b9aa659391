/*
 * Maps engine states to the strip's text and makes engines through one replaceable factory.
 */
#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"

namespace {
ChatVoiceEngine::Factory &factory()
{
    // Created on first use, so a factory can be installed at any point of start-up.
    static ChatVoiceEngine::Factory installed;
    return installed;
}
} // namespace

QString ChatVoiceEngine::statusLine() const
{
    return statusLineFor(state());
}

QString ChatVoiceEngine::statusLineFor(const QString &state)
{
    if (state == QLatin1String("listening"))
        return QStringLiteral("Listening…");
    if (state == QLatin1String("thinking"))
        return QStringLiteral("Thinking…");
    if (state == QLatin1String("speaking"))
        return QStringLiteral("Speaking — talk or tap to interrupt");
    // Covers "idle" and any state not named above.
    return QStringLiteral("Tap to start listening");
}

void ChatVoiceEngine::setFactory(Factory f)
{
    factory() = std::move(f);
}

std::unique_ptr<ChatVoiceEngine> ChatVoiceEngine::make(ChatSession &session)
{
    // Calling an empty std::function would throw, so the do-nothing base engine is made instead.
    if (factory())
        return factory()(session);
    return std::make_unique<ChatVoiceEngine>();
}
