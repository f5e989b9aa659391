#include "oru/App/SettingsWindowModel.h"

#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

namespace {

struct WaveChoice
{
    const char *value;
    const char *label;
};

// The order the person sees them in.
constexpr WaveChoice kWaveChoices[] = {
    {"system", "System"}, {"systemSunset", "Dusk"}, {"night", "Night"}, {"day", "Day"}, {"sunset", "Sunset"},
};

} // namespace

SettingsWindowModel::SettingsWindowModel(UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults ? *defaults : UserDefaults::standard())
{
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(::kWaveKey))
            emit waveChanged();
    });
}

QString SettingsWindowModel::wave() const
{
    return m_defaults.stringOr(QString::fromLatin1(::kWaveKey), QStringLiteral("system"));
}

QVariantList SettingsWindowModel::waves() const
{
    QVariantList out;
    for (const WaveChoice &w : kWaveChoices) {
        const QString value = QString::fromLatin1(w.value);
        const QString label = QString::fromLatin1(w.label);
        out << QVariantMap{{QStringLiteral("value"), value},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("accessibleName"), label + QStringLiteral(" appearance")}};
    }
    return out;
}

QString SettingsWindowModel::caption() const
{
    return QStringLiteral("Pick a wave: theme and palette move together. System follows your desktop \u2014 day by "
                          "day, night (or sunset) after dark.");
}

QString SettingsWindowModel::notYet() const
{
    return QStringLiteral("Account, voice, memory, errand, external brain, storage and privacy settings are not "
                          "in this version of O.ru yet.");
}

bool SettingsWindowModel::choose(const QString &value)
{
    for (const WaveChoice &w : kWaveChoices) {
        if (value == QLatin1String(w.value)) {
            m_defaults.set(QString::fromLatin1(::kWaveKey), DefaultsValue(value));
            return true;
        }
    }
    qCWarning(ORU_LOG_APP("Shell")) << "no wave is called" << value << "; the appearance stays as it was";
    return false;
}
