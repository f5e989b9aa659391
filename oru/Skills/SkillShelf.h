#pragma once
// A snapshot of the skills listed from the notes folder's "Skills", with the
// facts that say whether the list is whole. Taken under the notes location's
// lock and never updated afterwards: a newer listing makes a new shelf.
//
// `folder` is the store identity when the list was read ("app", a linked
// folder's id, or "unknown"); a deletion carries it back so that it can
// refuse when Memory has moved to another folder since.
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillLibrary.h"

#include <QList>
#include <QString>

#include <optional>

struct SkillShelf
{
    QString folder;
    // Newest "SKILL.md" first, equal dates by slug; at most 200.
    QList<Skill> skills;
    // Nothing was left unlisted: false when "Skills" held more names than a
    // listing looks at, a "SKILL.md" was still downloading or failed to
    // read, the 200-skill cap was reached, or a skill's folder walk was cut.
    bool complete = true;
    // The list stopped at 200 skills with more to come.
    bool truncated = false;
    // The bound that cut the walk of a listed skill's folder, the last one met.
    std::optional<SkillLibrary::Bound> cut;

    bool operator==(const SkillShelf &other) const = default;

    // The shelf of one listing, read while the store had `identity`.
    static SkillShelf of(const SkillLibrary::Listing &listing, const QString &identity);
};
