/*
 * Offers the fixed table of waves to QML and keeps the picked one in the user defaults. waves()
 * turns each table row into a map, and choose() checks a pick against the same table before it
 * writes, so a value that can be shown can also be stored. The current value is not cached here:
 * wave() reads the defaults on each call, and an observer on the key tells QML when to read again.
 */
#include "oru/Interface/Settings/AppearancePane.h"

#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

namespace {

struct Look
{
    const char *surface;
    const char *accent;
};

// The preview draws a wave with the palette it brings: the surface and accent
// colours of the day, night and sunset palettes.
constexpr Look kDay{"#FFFFFF", "#0B76AD"};
constexpr Look kNight{"#10222B", "#3EC9FF"};
constexpr Look kSunset{"#241729", "#FFB067"};

struct WaveChoice
{
    // The value is what gets stored, while the picture only completes an icon name. The two can
    // differ: the Day tile stores "day" but shows "icon-preview-light". Renaming a value would
    // leave settings already stored under the old text without a tile.
    const char *value;
    const char *picture;
    const char *label;
    Look light; // the look while the desktop is light (or the wave's only look)
    Look dark;
};

// The order the person sees them in.
constexpr WaveChoice kWaveChoices[] = {
    {"system", "system", "System", kDay, kNight},
    {"systemSunset", "system-sunset", "Dusk", kDay, kSunset},
    {"night", "night", "Night", kNight, kNight},
    {"day", "light", "Day", kDay, kDay},
    {"sunset", "sunset", "Sunset", kSunset, kSunset},
};

QVariantMap lookMap(const Look &look)
{
    return {{QStringLiteral("surface"), QString::fromLatin1(look.surface)},
            {QStringLiteral("accent"), QString::fromLatin1(look.accent)}};
}

} // namespace

GeneralTabModel::GeneralTabModel(UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults ? *defaults : UserDefaults::standard())
{
    // choose() emits nothing itself, so the marked tile follows a pick only through this observer.
    m_defaults.observe(QString::fromLatin1(::kWaveKey), this, [this] { emit waveChanged(); });
}

QString GeneralTabModel::wave() const
{
    return m_defaults.stringOr(QString::fromLatin1(::kWaveKey), QStringLiteral("system"));
}

QVariantList GeneralTabModel::waves() const
{
    QVariantList out;
    for (const WaveChoice &w : kWaveChoices) {
        const QString label = QString::fromLatin1(w.label);
        out << QVariantMap{{QStringLiteral("value"), QString::fromLatin1(w.value)},
                           {QStringLiteral("picture"), QStringLiteral("icon-preview-") + QLatin1String(w.picture)},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("accessibleName"), label + QStringLiteral(" appearance")},
                           {QStringLiteral("light"), lookMap(w.light)},
                           {QStringLiteral("dark"), lookMap(w.dark)}};
    }
    return out;
}

QString GeneralTabModel::caption() const
{
    return QStringLiteral("Pick a wave: theme and palette move together. System follows your desktop \u2014 day by "
                          "day, night (or sunset) after dark.");
}

bool GeneralTabModel::choose(const QString &value)
{
    for (const WaveChoice &w : kWaveChoices) {
        // The comparison is exact and case-sensitive: "night" is stored, "Night" falls through to
        // the warning and returns false.
        if (value == QLatin1String(w.value)) {
            m_defaults.set(QString::fromLatin1(::kWaveKey), DefaultsValue(value));
            return true;
        }
    }
    qCWarning(ORU_LOG_APP("Settings")) << "no wave is called" << value << "; the appearance stays as it was";
    return false;
}
