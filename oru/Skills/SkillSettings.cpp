#include "oru/Skills/SkillSettings.h"

#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/SkillsLog.h"

#include <QUuid>

#include <algorithm>

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Two first uses on two threads must not each store an id of their own:
// the staging folders of one would then carry an id the machine no longer
// claims, and a crash would leave them behind for good.
std::mutex &deviceIdLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

std::mutex &SkillSettings::lock()
{
    static std::mutex lock;
    return lock;
}

QSet<QString> SkillSettings::disabled() const
{
    QSet<QString> slugs;
    if (!defaults)
        return slugs;
    const std::optional<DefaultsArray> stored = defaults->arrayValue(key(kDisabledKey));
    if (!stored)
        return slugs;
    for (const DefaultsValue &member : *stored)
        if (const std::optional<QString> slug = member.toString())
            slugs.insert(*slug);
    return slugs;
}

void SkillSettings::setEnabled(bool on, const QString &slug) const
{
    if (!defaults)
        return;
    QSet<QString> slugs = disabled();
    if (on)
        slugs.remove(slug);
    else
        slugs.insert(slug);
    defaults->set(key(kDisabledKey), sortedArray(slugs));
}

DefaultsArray SkillSettings::sortedArray(const QSet<QString> &slugs)
{
    QStringList sorted(slugs.cbegin(), slugs.cend());
    std::sort(sorted.begin(), sorted.end());
    DefaultsArray array;
    array.reserve(sorted.size());
    for (const QString &slug : sorted)
        array.append(slug);
    return array;
}

QString SkillSettings::deviceId() const
{
    if (!defaults)
        return QUuid::createUuid().toString(QUuid::Id128).left(kDeviceIdLength).toLower();
    const std::lock_guard guard(deviceIdLock());
    if (const std::optional<QString> stored = defaults->stringValue(key(kDeviceIdKey)); stored && !stored->isEmpty())
        return *stored;
    // The UUID's text without its dashes, cut to the id's length.
    const QString id = QUuid::createUuid().toString(QUuid::Id128).left(kDeviceIdLength).toLower();
    if (!defaults->setDurably(key(kDeviceIdKey), id))
        qCWarning(SkillsLog::log()) << "the skills device id could not be written to disk; it stays in the settings"
                                       " and is written with the next change";
    return id;
}
