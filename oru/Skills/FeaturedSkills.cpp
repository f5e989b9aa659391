#include "oru/Skills/FeaturedSkills.h"

#include "oru/Platform/Json.h"

#include <QFile>
#include <QHash>
#include <QSet>

// The resource is compiled into this static library; registering it here
// keeps the linker from dropping it from the program. (The registration
// macro declares a global function, so this stays outside any namespace.)
static QByteArray readShippedResource()
{
    Q_INIT_RESOURCE(skills);
    QFile file(QString::fromLatin1(FeaturedSkills::kResourcePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

namespace FeaturedSkills {

QStringList idsFrom(const QByteArray &resource)
{
    const std::optional<Json::Value> value = Json::tryParse(resource);
    if (!value || !value->is_object())
        return {};
    const auto found = value->find("featuredSkills");
    if (found == value->end() || found->is_null() || !found->is_array())
        return {};
    QStringList ids;
    for (const Json::Value &entry : *found) {
        if (!entry.is_object())
            return {};
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string())
            return {};
        ids.append(Json::toQString(*id));
    }
    return ids;
}

QStringList ids()
{
    // Every failure reads as no featured skills, without a log line: the
    // section then simply shows its skills without sub-headers.
    static const QStringList featured = idsFrom(readShippedResource());
    return featured;
}

Split split(const QList<Skill> &skills, const QStringList &ids)
{
    // Of two skills with one slug the first wins: indexed from the back, it
    // is the one written last.
    QHash<QString, qsizetype> bySlug;
    for (qsizetype i = skills.size() - 1; i >= 0; --i)
        bySlug.insert(skills.at(i).slug, i);

    Split result;
    QSet<QString> seen;
    QSet<QString> featuredSlugs;
    for (const QString &id : ids) {
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const auto found = bySlug.constFind(id);
        if (found == bySlug.constEnd())
            continue;
        result.featured.append(skills.at(*found));
        featuredSlugs.insert(id);
    }
    for (const Skill &skill : skills)
        if (!featuredSlugs.contains(skill.slug))
            result.rest.append(skill);
    return result;
}

} // namespace FeaturedSkills
