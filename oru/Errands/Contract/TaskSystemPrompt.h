#pragma once
// The fixed texts of the errand's system prompt and the skills block that
// lists the person's skills for the model. Pure text work; no locks, no files.
// TaskPromptContext::systemPrompt (TaskPromptContext.h) puts them together.
#include "oru/Errands/Contract/TaskPromptContext.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

struct Skill;

namespace TaskContract {

// One skill as the block lists it: its folder name (what skill_read takes),
// its description and when it last changed.
struct SkillEntry
{
    QString name;
    QString description;
    QDateTime modified;
    bool operator==(const SkillEntry &) const = default;
};

// Skills listed at most; the most recently changed win.
inline constexpr int kMaxListedSkills = 20;
// Unicode scalars of a description kept in its line (counted after the white
// space is collapsed, before escaping).
inline constexpr int kMaxDescriptionScalars = 200;

// The template of 18 lines with the placeholders {{date}}, {{timeZone}},
// {{language}}, {{platformNotes}} and {{skills}}.
const QString &promptTemplate();
// What this computer offers an errand, six lines each ended by a line feed.
const QString &platformNotes();
// The screen-control line, ended by a line feed.
const QString &screenNotes();

// The block for the library's skills in the order given, leaving out every
// skill whose folder name is in `disabled` (compared exactly).
QString skillsBlock(const QList<Skill> &skills, const QSet<QString> &disabled);
// The block for these entries: empty without entries; else the 20 most
// recently changed (ties by name in code-point order) between the
// <available_skills> tags, then the line that says how to use one.
QString renderSkills(QList<SkillEntry> entries);
// One <skill> line of the block, ended by a line feed, with the name and the
// description escaped for markup.
QString skillLine(const SkillEntry &entry);
// Runs of the six ASCII white-space characters made one space, none at the
// ends; other spaces (no-break space and the like) are kept as they are.
QString collapseWhitespace(const QString &text);

} // namespace TaskContract
