/*
 * Converts an old settings key to its replacement and deletes keys no longer used, so a second run
 * finds nothing left to convert.
 */
#include "oru/App/Launch/LaunchMigrations.h"

#include "oru/Platform/UserDefaults.h"

namespace LaunchMigrations {

void migrateAppearance(UserDefaults &defaults)
{
    const QString waveKey = QString::fromLatin1(kWaveKey);
    const QString oldKey = QString::fromLatin1(kAppearanceLegacyKey);
    // A stored wave wins over the older key: with "night" stored and "light" left behind, the wave
    // stays "night".
    if (!defaults.contains(waveKey)) {
        if (const std::optional<QString> old = defaults.stringValue(oldKey)) {
            QString wave = QStringLiteral("system");
            if (*old == QLatin1String("light"))
                wave = QStringLiteral("day");
            else if (*old == QLatin1String("dark"))
                wave = QStringLiteral("night");
            defaults.set(waveKey, DefaultsValue(wave));
        }
    }
    defaults.remove(oldKey);
}

void removeObsoleteKeys(UserDefaults &defaults)
{
    defaults.remove(QString::fromLatin1(kSourceScopeLegacyKey));
}

} // namespace LaunchMigrations
