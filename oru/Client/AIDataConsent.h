#pragma once
// The cloud-AI data consent: "unknown", "allowed" or "declined", kept in the
// standard user defaults under "oru-ai-data-consent-v3". The consent sheet that
// asks the person comes with the privacy settings; the service client only
// reads it.
#include <QString>

#include <optional>

enum class AIDataConsent { unknown, allowed, declined };

namespace AIDataConsentStore {

inline constexpr const char *kDefaultsKey = "oru-ai-data-consent-v3";

// The raw text of a state.
QString toRaw(AIDataConsent consent);
// The state whose raw text is exactly `raw`; nothing for any other text
// (case matters: "Allowed" is no state).
std::optional<AIDataConsent> fromRaw(const QString &raw);

// The current state, read anew from the standard user defaults: an absent key,
// a value of another type or an unrecognised text read as unknown.
AIDataConsent current();
// Stores the state (the privacy settings and tests).
void set(AIDataConsent consent);

} // namespace AIDataConsentStore
