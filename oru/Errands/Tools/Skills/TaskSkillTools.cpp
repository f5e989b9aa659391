/*
 * Answers a model's request for one file of a skill, and works out which of that skill's secrets
 * still lack a value. makeSkillFamily and makeSkillTools bind a store, settings and secrets into
 * one tool whose run starts the readSkill coroutine. That coroutine checks the arguments and
 * settings, reads in the background, checks the settings again, notes the read, and only then
 * looks for missing secrets. Trouble in the secrets part costs at most the accuracy of the notice,
 * while a failed first read ends the call.
 */
#include "oru/Errands/Tools/Skills/TaskSkillTools.h"

#include "oru/Errands/Contract/MemoryBackground.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskSecrets.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/MemoryStoreSkills.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillLibrary.h"
#include "oru/Skills/SkillSettings.h"

#include <QDateTime>

namespace {

const QString kSkillRead = QString::fromLatin1(TaskSecrets::kSkillReadTool);
const QString kSkillFile = QStringLiteral("SKILL.md");

bool memoryOn(const UserDefaults *defaults)
{
    // Without a settings object Memory counts as on.
    return !defaults || boolDefaultingTrue(QString::fromLatin1(MemorySettings::kMemoryOnKey), *defaults);
}

// A skill the person switched off reads exactly like one that is not there.
void refuseIfDisabled(UserDefaults *defaults, const QString &name)
{
    if (SkillSettings(defaults).disabled().contains(name))
        throw SkillLibrary::Refusal::notFound(name);
}

QCoro::Task<QString> readSkillFile(MemoryStore *store, QString name, std::optional<QString> path)
{
    // Name and path are captured by value because the closure runs in the background, apart from
    // the caller's variables.
    auto readIt = [name, path](MemoryStore &notes) { return MemoryStoreSkills::readSkillFile(notes, name, path); };
    QCoro::Task<QString> reading = TaskContract::runInBackground(*store, readIt);
    co_return co_await std::move(reading);
}

// The secret names the skill declares in its SKILL.md: parsed from the text
// just read when that was SKILL.md, else read once more. A SKILL.md that
// cannot be read or parsed declares none.
QCoro::Task<QStringList> declaredSecrets(MemoryStore *store, QString name, std::optional<QString> path, QString text)
{
    QString skillText = text;
    // No path means the text is already SKILL.md. The comparison is exact: "SKILL.md" reuses the
    // text, while "notes/a.md" causes a second read with no path.
    if (path && *path != kSkillFile) {
        try {
            QCoro::Task<QString> reading = readSkillFile(store, name, std::nullopt);
            skillText = co_await std::move(reading);
        } catch (const std::exception &) {
            qCInfo(ErrandsLog::log()) << "a skill's SKILL.md could not be read for its secrets:"
                                      << failureForLog(std::current_exception()) << "- no secret notice";
            // The requested file was already read, so this failure is logged and the answer goes
            // out without a notice.
            co_return QStringList();
        }
    }
    const std::optional<Skill> skill = Skill::parse(name, skillText, QDateTime::currentDateTimeUtc());
    co_return skill ? skill->secrets : QStringList();
}

// The declared names the person has not saved a value for; all usable ones
// when the errand has no secret store or the store cannot be read.
QCoro::Task<QStringList> missingSecrets(std::shared_ptr<TaskSecrets> secrets, QStringList declared, QString name)
{
    if (declared.isEmpty())
        co_return QStringList();
    // With nothing to look up in, each usable declared name counts as missing, so the person is
    // asked once too often rather than not at all.
    if (!secrets || !secrets->store())
        co_return SkillSecrets::usable(declared);
    // A copy, which the closure below copies again, so the worker does not depend on the errand's
    // secrets object.
    const SkillSecrets store = *secrets->store();
    auto lookUp = [store, declared, name] { return store.missing(declared, name); };
    try {
        QCoro::Task<QStringList> looking = onWorker(lookUp);
        co_return co_await std::move(looking);
    } catch (const std::exception &) {
        qCInfo(ErrandsLog::log()) << "a skill's saved secrets could not be read:" << failureForLog(std::current_exception())
                                  << "- every declared secret is reported missing";
    }
    // Reached only after the lookup threw.
    co_return SkillSecrets::usable(declared);
}

// Parameters are taken by value so that they live in the coroutine's frame across each co_await;
// references could dangle once the caller returns.
QCoro::Task<TaskToolOutcome> readSkill(TaskSkillTools tools, TaskArguments arguments)
{
    const std::optional<QString> given = arguments.string(QStringLiteral("name"));
    if (!given)
        throw TaskToolError(QStringLiteral("Missing required field: name."));
    const QString name = given->trimmed();
    // Checked before the read, so a disabled skill's file is not even opened.
    refuseIfDisabled(tools.defaults, name);
    const std::optional<QString> path = arguments.string(QStringLiteral("path"));

    QCoro::Task<QString> reading = readSkillFile(tools.store, name, path);
    const QString text = co_await std::move(reading);

    // The person may have switched Memory or the skill off while it was read.
    if (!memoryOn(tools.defaults))
        co_return TaskToolOutcome::unavailable(QString::fromLatin1(TaskSkillTools::kMemoryOff));
    // Must stay ahead of noteSkillRead: a skill switched off during the read throws here and is
    // never noted for the errand.
    refuseIfDisabled(tools.defaults, name);
    if (tools.secrets)
        tools.secrets->noteSkillRead(name);

    QCoro::Task<QStringList> declaring = declaredSecrets(tools.store, name, path, text);
    const QStringList declared = co_await std::move(declaring);
    QCoro::Task<QStringList> checking = missingSecrets(tools.secrets, declared, name);
    const QStringList missing = co_await std::move(checking);

    TaskToolOutcome outcome;
    outcome.content = text;
    outcome.sent = QStringLiteral("Sent: the skill \"") + name + u'"';
    // If a skill declares A and B and only A is saved, the suffix names B alone; the file's text
    // in content stays unchanged.
    if (!missing.isEmpty())
        outcome.suffix = skillMissingSecretsNotice(missing);
    co_return outcome;
}

} // namespace

QString skillMissingSecretsNotice(const QStringList &names)
{
    // Expects at least one name, which readSkill ensures by skipping an empty list.
    return QStringLiteral("This skill needs ") + names.join(QStringLiteral(", "))
        + QStringLiteral(", which the person has not set up. Ask them to open the skill in Memory \u203A Skills and add "
                         "it; do not ask for the value here.");
}

TaskToolFamily makeSkillTools(const TaskSkillTools &given)
{
    TaskSkillTools tools = given;
    // Only the store gets a default; null defaults stay null and leave Memory on.
    if (!tools.store)
        tools.store = &MemoryStore::shared();

    TaskTool tool;
    // Reads the switch each time it is called, so a change applies without building the family
    // again.
    tool.unavailable = [defaults = tools.defaults]() -> std::optional<QString> {
        if (memoryOn(defaults))
            return std::nullopt;
        return QString::fromLatin1(TaskSkillTools::kMemoryOff);
    };
    // The closure's own copy of tools shares ownership of the secrets, keeping them alive as long
    // as the tool exists.
    tool.run = [tools](TaskArguments arguments) { return readSkill(tools, std::move(arguments)); };

    TaskToolFamily family;
    family.insert(kSkillRead, tool);
    return family;
}

TaskToolFamily makeSkillFamily(const TaskErrandToolSources &sources, MemoryStore &store, UserDefaults &defaults)
{
    // The initializers follow the field order of TaskSkillTools: store, defaults, secrets.
    return makeSkillTools(TaskSkillTools{&store, &defaults, sources.secrets});
}
