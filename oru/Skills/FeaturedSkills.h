#pragma once
// The skills the skills section shows first, under "Start here".
//
// The application resource "task-examples" (JSON; the example errands of the
// errand feed live in the same file) names them under "featuredSkills" as an
// array of objects with a string "id", the slug of a skill. Every other key
// of the file is left to its other readers.
#include "oru/Skills/Skill.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace FeaturedSkills {

inline constexpr const char *kResourcePath = ":/Oru/Resources/task-examples.json";

// The featured ids of a resource's bytes, in array order, repeats kept.
// Empty when the bytes are no JSON object, "featuredSkills" is absent or
// null, or any entry is not an object with a string "id".
QStringList idsFrom(const QByteArray &resource);

// The featured ids of the application's resource, read on first use and
// kept for the life of the process (concurrent first readers wait for the
// one read). Empty when the resource is missing or unreadable.
QStringList ids();

struct Split
{
    QList<Skill> featured;  // in the order of the ids
    QList<Skill> rest;      // in the order of the input
};

// Splits `skills` into those named by `ids` (a repeated id counts once, at
// its first place; an id naming no skill is passed over; of two skills with
// one slug the first wins) and every other skill.
Split split(const QList<Skill> &skills, const QStringList &ids);

} // namespace FeaturedSkills
