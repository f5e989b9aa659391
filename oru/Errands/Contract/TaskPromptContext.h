#pragma once
// What one errand step tells the model about the moment and the person: the
// day, the time zone, the language and the skills it may read. The context is
// made fresh for every model step, so a prompt made on another day, in another
// time zone or after a skill changed says so at the next step.
#include "oru/Platform/Async.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>

class MemoryStore;
class TaskScreenOffer;
class UserDefaults;
struct Skill;

struct TaskPromptContext
{
    QString date;     // "Tuesday 2026-12-15": English weekday, ASCII digits
    QString timeZone; // the computer's current time zone, e.g. "Europe/Berlin"
    QString language; // the person's first preferred language
    QString skills;   // the skills block, or empty text

    bool operator==(const TaskPromptContext &) const = default;

    // Where the computer stands: its time zone and the person's languages.
    // current() reads them from the system every time it is called.
    struct Place
    {
        QTimeZone zone;
        QStringList preferredLanguages;
        QString localeName; // used when no language is preferred
        static Place current();
    };

    // The context for `moment` with `skills` as the skills block.
    static TaskPromptContext build(const QDateTime &moment, const QString &skills,
                                   const Place &place = Place::current());

    // The skills of the notes folder, as a listing that blocks its thread
    // (it runs on a background thread once the notes store has recovered).
    // Throws when the folder cannot be listed.
    using SkillLister = std::function<QList<Skill>(MemoryStore &store)>;
    // The listing the composer's skill popup uses: the skills library of the
    // current notes folder, opened under the notes location's lock.
    static QList<Skill> listStoreSkills(MemoryStore &store);

    // The context of a model step made now. With Memory off ("oru-memory-on"
    // false in `memorySwitch`) it lists no skills and never touches the
    // notes folder; otherwise the skills block lists the enabled skills
    // (those not under "oru-skills-disabled" in `disabledSkills`), or is
    // the block of no skills when the listing fails. Never fails. The
    // switch is read again after the listing, so turning Memory off while
    // it ran is honoured. The store and both settings stores must outlive
    // the call.
    static QCoro::Task<TaskPromptContext> make(MemoryStore &store, UserDefaults &memorySwitch,
                                               UserDefaults &disabledSkills,
                                               SkillLister lister = &TaskPromptContext::listStoreSkills,
                                               Place place = Place::current());

    // The errand's system prompt filled from `context`. `screenToolsOffered`
    // is screen control's answer for this very prompt (ask it anew each
    // time); when true the screen-control line follows the platform notes.
    static QString systemPrompt(const TaskPromptContext &context, bool screenToolsOffered);
    // The same, asking `screen` now whether its tools are offered.
    static QString systemPrompt(const TaskPromptContext &context, const TaskScreenOffer &screen);
};
