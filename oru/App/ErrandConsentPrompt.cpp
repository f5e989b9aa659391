#include "oru/App/ErrandConsentPrompt.h"

#include "oru/App/DesktopPrompts.h"
#include "oru/Platform/Async.h"

namespace ErrandConsentPrompt {

QCoro::Task<bool> ask(QString title, QString text)
{
    OnceBox<bool> answer;
    postToMain([answer, title, text] {
        // A window closed without a choice allows nothing.
        DesktopPrompts::askConsent(title, text, [answer](bool allowed) { answer.fulfil(allowed); });
    });
    co_return co_await answer;
}

} // namespace ErrandConsentPrompt
