/*
 * Turns the consent state into text and back and keeps it in the standard user defaults; toRaw and
 * fromRaw must stay exact inverses, because set writes through one and current reads through the
 * other.
 */
#include "oru/Client/AIDataConsent.h"

#include "oru/Platform/UserDefaults.h"

namespace AIDataConsentStore {

QString toRaw(AIDataConsent consent)
{
    switch (consent) {
    case AIDataConsent::unknown: return QStringLiteral("unknown");
    case AIDataConsent::allowed: return QStringLiteral("allowed");
    case AIDataConsent::declined: return QStringLiteral("declined");
    }
    // Only a value outside the enum, such as one made by a cast, gets here; it is written as
    // unknown, not as consent.
    return QStringLiteral("unknown");
}

std::optional<AIDataConsent> fromRaw(const QString &raw)
{
    if (raw == QLatin1String("unknown"))
        return AIDataConsent::unknown;
    if (raw == QLatin1String("allowed"))
        return AIDataConsent::allowed;
    if (raw == QLatin1String("declined"))
        return AIDataConsent::declined;
    return std::nullopt;
}

AIDataConsent current()
{
    const auto stored = UserDefaults::standard().stringValue(QString::fromLatin1(kDefaultsKey));
    if (!stored)
        return AIDataConsent::unknown;
    return fromRaw(*stored).value_or(AIDataConsent::unknown);
}

void set(AIDataConsent consent)
{
    UserDefaults::standard().set(QString::fromLatin1(kDefaultsKey), toRaw(consent));
}

} // namespace AIDataConsentStore
