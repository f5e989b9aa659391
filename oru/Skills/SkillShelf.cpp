/*
 * Copies a library listing into a shelf tagged with its store identity.
 */
#include "oru/Skills/SkillShelf.h"

SkillShelf SkillShelf::of(const SkillLibrary::Listing &listing, const QString &identity)
{
    return SkillShelf{identity, listing.skills, listing.complete, listing.truncated, listing.cut};
}
