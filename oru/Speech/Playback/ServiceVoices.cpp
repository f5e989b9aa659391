/*
 * Keeps the fixed table of voices and turns whatever name is stored into an identifier from that
 * table. Reading the choice runs the stored string through the normalizer, which first translates
 * legacy names and then checks the result against the table, so callers get an identifier the
 * table holds. The settings store is touched only by the reader; the normalizer itself has no side
 * effects.
 */
#include "oru/Speech/Playback/ServiceVoices.h"

#include "oru/Platform/UserDefaults.h"

#include <QHash>

const QList<OruVoiceOption> &OruVoiceOption::all()
{
    // Built once on first use, so the reference handed out stays valid for later callers.
    static const QList<OruVoiceOption> voices{
        {QStringLiteral("charlotte"), QStringLiteral("Charlotte"), QStringLiteral("British")},
        {QStringLiteral("oliver"), QStringLiteral("Oliver"), QStringLiteral("British")},
        {QStringLiteral("emily"), QStringLiteral("Emily"), QStringLiteral("American")},
        {QStringLiteral("michael"), QStringLiteral("Michael"), QStringLiteral("American")},
        {QStringLiteral("matilda"), QStringLiteral("Matilda"), QStringLiteral("Australian")},
        {QStringLiteral("jack"), QStringLiteral("Jack"), QStringLiteral("Australian")},
        {QStringLiteral("simone"), QStringLiteral("Simone"), QStringLiteral("African American")},
        {QStringLiteral("marcus"), QStringLiteral("Marcus"), QStringLiteral("African American")},
    };
    return voices;
}

QString OruVoiceOption::normalizedID(const std::optional<QString> &stored)
{
    // Names older versions stored, and the voice each now means.
    static const QHash<QString, QString> legacy{
        {QStringLiteral("af_heart"), QStringLiteral("emily")},   {QStringLiteral("af_bella"), QStringLiteral("emily")},
        {QStringLiteral("af_nicole"), QStringLiteral("emily")},  {QStringLiteral("am_adam"), QStringLiteral("michael")},
        {QStringLiteral("am_michael"), QStringLiteral("michael")},
    };
    QString id = stored.value_or(QString());
    // A name absent from the map comes back as itself: "am_adam" becomes "michael", while "jack"
    // stays "jack". Both must still pass the table check below.
    id = legacy.value(id, id);
    for (const OruVoiceOption &voice : all()) {
        if (voice.id == id)
            return id;
    }
    return QString::fromLatin1(kDefaultVoice);
}

QString OruVoiceOption::storedVoice(UserDefaults &defaults)
{
    const QString key = QString::fromLatin1(kDefaultsKey);
    const std::optional<QString> stored = defaults.stringValue(key);
    if (!stored)
        return normalizedID(std::nullopt);
    const QString normalized = normalizedID(stored);
    // Writing only on a difference makes the repair happen once; later reads find the mended name
    // and leave the settings alone.
    if (normalized != *stored)
        defaults.set(key, normalized);
    return normalized;
}
