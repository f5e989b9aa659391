#include "oru/Skills/MemoryStoreSkills.h"

#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryLocation.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/BundledSkills.h"
#include "oru/Skills/SkillFolderOps.h"
#include "oru/Skills/SkillSettings.h"
#include "oru/Skills/SkillsLog.h"

#include <QDateTime>

#include <exception>
#include <mutex>
#include <system_error>

namespace MemoryStoreSkills {

namespace {

// Offers the application's skills to a library opened on the store's notes
// folder, when there is something to offer and the notes are the
// application's own.
void offerBundled(const SkillLibrary &library, const MemoryStore &store, const std::optional<QString> &bundledFolder)
{
    if (!bundledFolder || !receivesBundledSkills(store))
        return;
    BundledSkills::offer(library, *bundledFolder, store.location().defaults);
}

} // namespace

SkillLibrary openLibrary(const QString &notesFolder, const MemoryStore &store, CancelToken cancel)
{
    return SkillLibrary(notesFolder, SkillSettings(store.location().defaults).deviceId(), std::move(cancel));
}

bool receivesBundledSkills(const MemoryStore &store)
{
    const UserDefaults *defaults = store.location().defaults;
    return !defaults || !defaults->dataValue(QString::fromLatin1(MemoryLocation::kBookmarkKey));
}

SkillShelf listSkills(const QString &notesFolder, const MemoryStore &store,
                      const std::optional<QString> &bundledFolder, const QString &storeIdentity, CancelToken cancel)
{
    const SkillLibrary library = openLibrary(notesFolder, store, std::move(cancel));
    offerBundled(library, store, bundledFolder);
    library.removeStaleImports(QDateTime::currentDateTimeUtc());
    return SkillShelf::of(library.listSkills(), storeIdentity);
}

SkillLibrary::Walk skillFiles(const QString &notesFolder, const MemoryStore &store, const QString &slug)
{
    return openLibrary(notesFolder, store).files(slug);
}

Skill importSkill(const QString &notesFolder, const MemoryStore &store, const std::optional<QString> &bundledFolder,
                  const QString &source)
{
    const SkillLibrary library = openLibrary(notesFolder, store);
    offerBundled(library, store, bundledFolder);
    return library.importSkill(source);
}

void deleteSkill(MemoryStore &store, const Skill &skill, const QString &shelfFolder, const SkillSecrets &secrets)
{
    {
        const std::lock_guard guard(*store.location().lock);
        // A shelf read in another notes folder must not delete the skill of
        // the same name that happens to live in this one.
        if (store.location().storeIdentity() != shelfFolder)
            throw SkillLibrary::Refusal(SkillLibrary::Refusal::Case::changed);
        store.location().withNotesFolder(
            [&](const QString &folder) { removeSkillFolder(folder, store, skill, secrets); });
    }
    store.bumpRevision();
}

void removeSkillFolder(const QString &notesFolder, const MemoryStore &store, const Skill &skill,
                       const SkillSecrets &secrets)
{
    const SkillLibrary library = openLibrary(notesFolder, store);
    const QString folder = library.prepareDelete(skill.slug, skill.modified);
    // The secrets go first: a folder left behind without them can be
    // deleted again, while secrets left behind without their skill would
    // wait unseen for the next skill of that name.
    secrets.removeAll(skill.slug);
    MemoryFiles::coordinatedAccess(folder, MemoryFiles::Writing::deleting, [&](const QString &) {
        // By descriptor from the notes folder, never following a link: a
        // skill folder swapped for a link meanwhile is refused, not followed.
        if (const int error = SkillFolderOps::removeSkillFolder(notesFolder, skill.slug); error != 0) {
            qCWarning(SkillsLog::log()) << "the folder of skill" << Log::masked(skill.slug)
                                        << "could not be removed, errno" << error
                                        << "- its secrets are gone, the folder stays for another try";
            throw std::system_error(error, std::generic_category(), "removing a skill folder");
        }
    });
}

QList<SkillLibrary::StagedFile> exportSkillFiles(const QString &notesFolder, const MemoryStore &store)
{
    return exportSkillFiles(notesFolder, store.location().defaults);
}

QList<SkillLibrary::StagedFile> exportSkillFiles(const QString &notesFolder, UserDefaults *settings)
{
    try {
        return SkillLibrary(notesFolder, SkillSettings(settings).deviceId()).exportFiles();
    } catch (const SkillLibrary::Refusal &refusal) {
        if (refusal.kind() != SkillLibrary::Refusal::Case::unreadable)
            throw;
        qCWarning(SkillsLog::log()) << "the skills folder could not be read for the export - exporting nothing";
    } catch (const std::exception &error) {
        qCWarning(SkillsLog::log()) << "the skills folder could not be exported:" << error.what()
                                    << "- exporting nothing";
    }
    throw MemoryStoreError(MemoryStoreError::Case::folderUnreadableExport);
}

void removeSkillSecret(MemoryStore &store, const QString &name, const QString &slug, const SkillSecrets &secrets)
{
    const std::lock_guard guard(*store.location().lock);
    // The same rule as for saving, so that no account with a stray "/" or
    // an odd name is ever asked of the keyring.
    const QString account = SkillSecrets::account(slug, name);
    secrets.vault()->remove(account);
}

QString readSkillFile(const MemoryStore &store, const QString &slug, const std::optional<QString> &file)
{
    const std::lock_guard guard(*store.location().lock);
    return store.location().withNotesFolder(
        [&](const QString &folder) { return openLibrary(folder, store).readFile(slug, file); });
}

SkillLibrary::Walk listSkillFiles(const MemoryStore &store, const QString &slug)
{
    const std::lock_guard guard(*store.location().lock);
    return store.location().withNotesFolder([&](const QString &folder) { return skillFiles(folder, store, slug); });
}

void setSkillSecret(const MemoryStore &store, const QString &value, const QString &name, const QString &slug,
                    const SkillSecrets &secrets)
{
    const std::lock_guard guard(*store.location().lock);
    store.location().withNotesFolder([&](const QString &folder) {
        std::optional<Skill> skill;
        try {
            skill = openLibrary(folder, store).readSkill(slug);
        } catch (const SkillLibrary::Refusal &refusal) {
            qCInfo(SkillsLog::log()) << "the skill" << Log::masked(slug) << "could not be read:" << refusal.what()
                                     << "- treating it as deleted";
        }
        if (!skill)
            throw SkillSecrets::Refusal(SkillSecrets::Refusal::Case::skillGone);
        secrets.set(value, name, skill->slug);
    });
}

} // namespace MemoryStoreSkills
