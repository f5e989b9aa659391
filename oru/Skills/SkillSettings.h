#pragma once
// What the program keeps about skills outside the skill folders: which
// skills the person turned off and the id that names this machine's import
// staging folders. Both live in the notes location's settings store.
//
// A skill is on unless its slug is listed under "oru-skills-disabled". The
// list is kept sorted and without repeats; nothing in the skills folder
// changes when a skill is turned off. Every change of the list happens with
// SkillSettings::lock() held, so two switches never lose each other's write.
#include "oru/Platform/UserDefaults.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>

class SkillSettings
{
public:
    static constexpr const char *kDisabledKey = "oru-skills-disabled";
    static constexpr const char *kDeviceIdKey = "oru-skills-device-id";
    // The length of a device id: lower-case hexadecimal digits.
    static constexpr int kDeviceIdLength = 16;

    explicit SkillSettings(UserDefaults *defaults) : defaults(defaults) {}

    // The settings store read and written; none reads as "nothing stored"
    // and writes nothing.
    UserDefaults *defaults = nullptr;

    // The one lock every writer of "oru-skills-disabled" holds around
    // setEnabled(). Readers read without it.
    static std::mutex &lock();

    // The slugs turned off. A missing value, or one that is not an array,
    // reads as empty; members that are not strings are passed over.
    QSet<QString> disabled() const;
    bool isEnabled(const QString &slug) const { return !disabled().contains(slug); }
    // Turns the skill on (removes the slug) or off (adds it) and writes the
    // list back sorted ascending, whether or not it changed. The slug is not
    // checked. The caller holds lock().
    void setEnabled(bool on, const QString &slug) const;

    // This machine's id for the skill library: the stored one when present
    // and non-empty, else a new one made from a random UUID (16 lower-case
    // hexadecimal characters) and stored at once. Never changes once stored.
    QString deviceId() const;

    // A set of slugs as the settings keep it: an array of strings sorted
    // ascending, each once.
    static DefaultsArray sortedArray(const QSet<QString> &slugs);
};
