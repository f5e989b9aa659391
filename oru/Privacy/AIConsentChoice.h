#pragma once
// The person's answer to the cloud-AI question, as the consent sheet records
// it. Only the two answers a person can give are ever written: nothing puts
// the stored value back to "unknown", so once answered the question stays
// answered until the person answers it again.
#include <QString>

#include <functional>

class UserDefaults;

namespace AIConsentChoice {

// Writes `raw` ("allowed" or "declined", exactly) under the consent key of
// `defaults`, then runs `onFinished` when one is given. Any other text writes
// nothing, runs nothing and returns false.
bool choose(UserDefaults &defaults, const QString &raw, const std::function<void()> &onFinished = {});

// The stored answer as the sheet binds it: the raw text, "unknown" when the
// key is missing or holds no text.
QString decision(const UserDefaults &defaults);

} // namespace AIConsentChoice
