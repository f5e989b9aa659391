#pragma once
// The service's eight named voices and the person's choice among them, kept
// under "oru-voice". Every speaker of the service's voice reads the choice
// through storedVoice, which also mends a stored name from an older version.
#include <QList>
#include <QString>

#include <optional>

class UserDefaults;

struct OruVoiceOption
{
    QString id;     // sent to the service; stored under "oru-voice"
    QString name;   // shown in the picker
    QString accent; // shown under the name

    static constexpr const char *kDefaultsKey = "oru-voice";
    static constexpr const char *kDefaultVoice = "emily";

    // The voices in display order.
    static const QList<OruVoiceOption> &all();
    // One of the eight identifiers: a legacy name mapped to its voice, an
    // unknown one (compared exactly) to "emily".
    static QString normalizedID(const std::optional<QString> &stored);
    // The person's voice; rewrites a stored value that normalizes differently,
    // and writes nothing when none is stored.
    static QString storedVoice(UserDefaults &defaults);

    bool operator==(const OruVoiceOption &) const = default;
};
