#pragma once
// skill_read: how an errand's model reads a skill of the person's notes, its
// "SKILL.md" or another file of its folder. Reading a skill makes its stored
// secrets eligible for the errand's later commands; when the skill declares
// secrets the person has not saved yet, the answer ends with a notice that
// sends the person to the skill's settings instead of asking for the value.
//
// Memory switched off refuses the call; a skill the person switched off reads
// exactly like a skill that does not exist. Both settings are read before and
// after the file read, so a change made while the read runs is honoured.
#include "oru/Errands/Runtime/TaskToolSeams.h"

#include <QString>
#include <QStringList>

#include <memory>

class MemoryStore;
class TaskSecrets;
class UserDefaults;

struct TaskSkillTools
{
    MemoryStore *store = nullptr;       // the process's notes store; outlives every call
    UserDefaults *defaults = nullptr;   // Memory switch and disabled skills
    std::shared_ptr<TaskSecrets> secrets; // the errand's

    static constexpr const char *kMemoryOff = R"({"refused": true, "reason": "Memory is off"})";
};

// "skill_read".
TaskToolFamily makeSkillTools(const TaskSkillTools &tools);

// The family maker the runtime installs (TaskToolFamilies::skills): the
// errand's own secrets come from `sources`.
TaskToolFamily makeSkillFamily(const TaskErrandToolSources &sources, MemoryStore &store, UserDefaults &defaults);

// "This skill needs A, B, which the person has not set up. …"
QString skillMissingSecretsNotice(const QStringList &names);
