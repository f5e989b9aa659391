/*
 * Gathers the day, time zone, language and skills block that go into an errand's prompt. The
 * memory switch decides the path: when it is off the skills text is empty and no listing starts;
 * when it is on, the listing runs in the background, the switch is checked again, and disabled
 * skills are passed to the block builder. Each path ends in the same build step, which only
 * formats what it is given.
 */
#include "oru/Errands/Contract/TaskPromptContext.h"

#include "oru/Errands/Contract/MemoryBackground.h"
#include "oru/Errands/Contract/TaskMemoryFolder.h"
#include "oru/Errands/Contract/TaskSystemPrompt.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Skills/BundledSkills.h"
#include "oru/Skills/MemoryStoreSkills.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillSettings.h"

#include <QLocale>

namespace {

bool memoryIsOn(const UserDefaults &defaults)
{
    return boolDefaultingTrue(QString::fromLatin1(MemorySettings::kMemoryOnKey), defaults);
}

// The listing, with its failure turned into no skills: a prompt must never
// fail because the notes folder is away.
QCoro::Task<QList<Skill>> listedSkills(MemoryStore &store, TaskPromptContext::SkillLister lister)
{
    // Takes ownership of the lister, so the background work does not depend on this coroutine's
    // parameter.
    auto list = [lister = std::move(lister)](MemoryStore &target) { return lister(target); };
    try {
        co_return co_await TaskContract::runInBackground(store, std::move(list));
    } catch (...) {
        qCInfo(ErrandsLog::log()) << "the skills for the errand prompt could not be listed:"
                                  << failureForLog(std::current_exception()) << "- the prompt lists none";
    }
    co_return QList<Skill>{};
}

} // namespace

TaskPromptContext::Place TaskPromptContext::Place::current()
{
    const QLocale locale = QLocale::system();
    return Place{QTimeZone::systemTimeZone(), locale.uiLanguages(), locale.name()};
}

// The day is the one in place.zone, not in UTC: 2026-12-14 23:30 UTC in Europe/Berlin is already
// 00:30 the next day, giving "Tuesday 2026-12-15".
TaskPromptContext TaskPromptContext::build(const QDateTime &moment, const QString &skills, const Place &place)
{
    TaskPromptContext context;
    // Always English weekday names and ASCII digits, whatever the person's
    // locale: the model reads this line, not the person.
    context.date = QLocale::c().toString(moment.toTimeZone(place.zone), QStringLiteral("dddd yyyy-MM-dd"));
    context.timeZone = QString::fromUtf8(place.zone.id());
    context.language = place.preferredLanguages.isEmpty() ? place.localeName : place.preferredLanguages.first();
    context.skills = skills;
    return context;
}

QList<Skill> TaskPromptContext::listStoreSkills(MemoryStore &store)
{
    const MemoryLocation &location = store.location();
    // Taken before the identity is read and held until the function returns, so the identity and
    // the listing belong to the same locked stretch.
    const std::lock_guard guard(*location.lock);
    const QString identity = location.storeIdentity();
    const std::optional<QString> bundled = BundledSkills::resourceFolder();
    return TaskContract::withMemoryFolder(location, [&](const QString &folder) {
        return MemoryStoreSkills::listSkills(folder, store, bundled, identity).skills;
    });
}

QCoro::Task<TaskPromptContext> TaskPromptContext::make(MemoryStore &store, UserDefaults &memorySwitch,
                                                       UserDefaults &disabledSkills, SkillLister lister,
                                                       Place place)
{
    if (!memoryIsOn(memorySwitch))
        co_return build(QDateTime::currentDateTimeUtc(), QString(), place);

    const QList<Skill> skills = co_await listedSkills(store, std::move(lister));

    // Memory may have been switched off while the listing ran.
    if (!memoryIsOn(memorySwitch))
        co_return build(QDateTime::currentDateTimeUtc(), QString(), place);

    // Read after the listing, so a skill disabled while it ran is already in this set.
    const QSet<QString> disabled = SkillSettings(&disabledSkills).disabled();
    // The time is taken here and not at the start, so a listing that runs past midnight yields the
    // new day.
    co_return build(QDateTime::currentDateTimeUtc(), TaskContract::skillsBlock(skills, disabled), place);
}
