#include "oru/Privacy/AIConsentChoice.h"

#include "oru/Client/AIDataConsent.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

namespace AIConsentChoice {

bool choose(UserDefaults &defaults, const QString &raw, const std::function<void()> &onFinished)
{
    const auto consent = AIDataConsentStore::fromRaw(raw);
    if (consent != AIDataConsent::allowed && consent != AIDataConsent::declined) {
        qCWarning(ORU_LOG_APP("consent")) << "refused a consent answer that is not a choice; the stored answer stays";
        return false;
    }
    // The answer is stored before the presenter hears of it, so whatever the
    // presenter does next already reads the new answer.
    defaults.set(QString::fromLatin1(AIDataConsentStore::kDefaultsKey), AIDataConsentStore::toRaw(*consent));
    if (onFinished)
        onFinished();
    return true;
}

QString decision(const UserDefaults &defaults)
{
    return defaults.stringOr(QString::fromLatin1(AIDataConsentStore::kDefaultsKey),
                             AIDataConsentStore::toRaw(AIDataConsent::unknown));
}

} // namespace AIConsentChoice
