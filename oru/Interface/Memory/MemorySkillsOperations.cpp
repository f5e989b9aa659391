// The skills views' store work: what the skills model, the sheet and the
// keys editor run on a worker against the shared notes store.
#include "oru/Interface/Memory/MemorySkillsModel.h"
#include "oru/Interface/Memory/MemorySkillsSecrets.h"
#include "oru/Interface/Memory/MemorySkillsSheet.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Log.h"
#include "oru/Skills/BundledSkills.h"
#include "oru/Skills/MemoryStoreSkills.h"
#include "oru/Skills/SkillImportStamp.h"
#include "oru/Skills/SkillSecrets.h"

#include <QLoggingCategory>

#include <mutex>

namespace {

const QLoggingCategory &memorySkillsOperationsLog()
{
    return ORU_LOG_APP("skills");
}

// The slugs of `skills` that lack a value for a usable declared name; a
// skill whose stored names cannot be read counts as lacking them all.
QSet<QString> skillsNeedingSetup(const QList<Skill> &skills, const SkillSecrets &secrets)
{
    QSet<QString> slugs;
    for (const Skill &skill : skills) {
        if (SkillSecrets::usable(skill.secrets).isEmpty())
            continue;
        try {
            if (!secrets.missing(skill.secrets, skill.slug).isEmpty())
                slugs.insert(skill.slug);
        } catch (const std::exception &) {
            qCInfo(memorySkillsOperationsLog()) << "a skill's stored keys could not be read:" << failureForLog(std::current_exception())
                          << "- marking it as needing setup";
            slugs.insert(skill.slug);
        }
    }
    return slugs;
}

} // namespace

// The store outlives the views that use it (one per process), so the
// operations hold it by plain pointer.
MemorySkillsModel::Operations MemorySkillsModel::storeOperations(MemoryStore *store)
{
    Operations operations;
    operations.list = [store](CancelToken token) {
        const MemoryLocation &location = store->location();
        const std::lock_guard guard(*location.lock);
        const QString identity = location.storeIdentity();
        const std::optional<QString> bundled = BundledSkills::resourceFolder();
        return location.withNotesFolder([&](const QString &folder) {
            return MemoryStoreSkills::listSkills(folder, *store, bundled, identity, token);
        });
    };
    operations.importSkill = [store](const QString &picked, const SkillImportStamp &stamp) {
        const MemoryLocation &location = store->location();
        const std::lock_guard guard(*location.lock);
        // Nothing lands in notes washed away, or moved, since the pick.
        stamp.check(*store);
        const std::optional<QString> bundled = BundledSkills::resourceFolder();
        return location.withNotesFolder([&](const QString &folder) {
            return MemoryStoreSkills::importSkill(folder, *store, bundled, picked);
        });
    };
    operations.deleteSkill = [store](const Skill &skill, const QString &folder) {
        MemoryStoreSkills::deleteSkill(*store, skill, folder);
    };
    operations.needsSetup = [](const QList<Skill> &skills) {
        return skillsNeedingSetup(skills, SkillSecrets::standard());
    };
    operations.stamp = [store] { return SkillImportStamp::take(*store); };
    return operations;
}

MemorySkillsSheetModel::Reads MemorySkillsSheetModel::storeReads(MemoryStore *store)
{
    Reads reads;
    reads.skillText = [store](const QString &slug, CancelToken) {
        return MemoryStoreSkills::readSkillFile(*store, slug);
    };
    reads.files = [store](const QString &slug, CancelToken) {
        return MemoryStoreSkills::listSkillFiles(*store, slug);
    };
    return reads;
}

SkillSecretsModel::Operations SkillSecretsModel::storeOperations(MemoryStore *store)
{
    Operations operations;
    operations.names = [](const QString &slug) { return SkillSecrets::standard().names(slug); };
    operations.save = [store](const QString &value, const QString &name, const QString &slug) {
        MemoryStoreSkills::setSkillSecret(*store, value, name, slug);
    };
    operations.remove = [store](const QString &name, const QString &slug) {
        MemoryStoreSkills::removeSkillSecret(*store, name, slug);
    };
    operations.reserved = [](const QString &name) { return SkillSecrets::isReserved(name); };
    return operations;
}
