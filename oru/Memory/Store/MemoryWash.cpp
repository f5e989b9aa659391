// The wash of Memory: the notes store forgets everything it keeps.
#include "oru/Memory/Store/MemoryStore.h"

#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace {

// Erases the notes store's data under the location lock: the write journal, the folder link,
// related settings, skill secrets, exports and the app's own notes folder. wash() drives the
// order, and a stage that fails is logged while the later ones still run. A folder the person
// linked is not deleted; washJournal() hands its unfinished writes to a background task, whose
// future sits in a slot with its own mutex. Other parts take part through the registered wash
// steps and the skills object, both guarded by m_extrasLock.
const QLoggingCategory &memoryWashLog()
{
    return ORU_LOG_APP("memory.wash");
}

// The pending clean-up after linking a folder.
constexpr const char *kLinkCleanupKey = MemoryStore::LinkCleanup::kDefaultsKey;

// The newest settle task a wash started; a newer wash replaces it.
std::mutex settleSlotLock;
std::optional<QFuture<void>> settleSlot;

QString keyName(const char *key)
{
    return QString::fromLatin1(key);
}

} // namespace

// Hands out a copy of the future, empty until some wash has started a settle task. A wash that
// starts none leaves the earlier future in place, so a value here may belong to an older wash.
std::optional<QFuture<void>> MemoryStore::washSettleTask()
{
    std::lock_guard guard(settleSlotLock);
    return settleSlot;
}

void MemoryStore::addWashStep(WashStep step)
{
    std::lock_guard guard(m_extrasLock);
    m_washSteps.append(std::move(step));
}

// A null argument is replaced by a fresh MemorySkills, because wash() calls through skills()
// without a null check.
void MemoryStore::setSkills(std::shared_ptr<MemorySkills> skills)
{
    std::lock_guard guard(m_extrasLock);
    m_skills = skills ? std::move(skills) : std::make_shared<MemorySkills>();
}

// Returns a shared pointer by value, so the object stays alive for the caller even if setSkills()
// swaps it meanwhile.
std::shared_ptr<MemorySkills> MemoryStore::skills() const
{
    std::lock_guard guard(m_extrasLock);
    return m_skills;
}

// Must run before the folder link is forgotten, since it reads the bookmark and the current
// identity. Entries of other folders are dropped with the journal and not settled.
void MemoryStore::washJournal()
{
    const MemoryLocation::IdentitySnapshot snapshot = location().identitySnapshot();
    UserDefaults *defaults = snapshot.defaults;
    if (!defaults)
        return;
    QList<MemoryJournal::Entry> kept;
    for (const MemoryJournal::Entry &entry : MemoryJournal::load(defaults)) {
        if (entry.folder == snapshot.identity)
            kept.append(entry);
    }
    const std::optional<QByteArray> bookmark = defaults->dataValue(keyName(MemoryLocation::kBookmarkKey));
    if (bookmark && !kept.isEmpty()) {
        // The linked folder belongs to the person and stays; only the
        // temporary files of our own unfinished writes are tidied in it,
        // later and outside the lock, so the wash never waits on a folder
        // that may be slow or gone.
        const MemoryLocation::Bookmarks bookmarks = location().bookmarks;
        const QByteArray bytes = *bookmark;
        // The captures are copies because the bookmark and journal are forgotten while this task
        // may still be waiting to start.
        QFuture<void> task = QtConcurrent::run(QThreadPool::globalInstance(), [bookmarks, bytes, kept] {
            QString folder;
            try {
                folder = bookmarks.resolve(bytes).folder;
            } catch (const std::exception &failure) {
                qCInfo(memoryWashLog()) << "the formerly linked folder does not resolve:" << failure.what()
                              << "- its unfinished writes stay as they are";
                return;
            }
            settleFolderEntries(folder, kept);
        });
        // Replacing the stored future does not cancel an earlier task; that one runs on, merely no
        // longer reachable from here.
        std::lock_guard guard(settleSlotLock);
        settleSlot = task;
    }
    MemoryJournal::forget(defaults);
}

bool MemoryStore::washAppStorage(qint64 generation)
{
    const bool exportsRemoved = removeExportFolders();

    QList<WashStep> steps;
    {
        // The list is copied so that the steps run without m_extrasLock held; a step added
        // meanwhile waits for the next wash.
        std::lock_guard guard(m_extrasLock);
        steps = m_washSteps;
    }
    bool stepsDone = true;
    for (const WashStep &step : steps) {
        try {
            if (!step(generation)) {
                qCWarning(memoryWashLog()) << "a wash step could not forget everything - the wash reports it";
                stepsDone = false;
            }
        } catch (const std::exception &failure) {
            qCWarning(memoryWashLog()) << "a wash step failed:" << failure.what() << "- the wash goes on and reports it";
            stepsDone = false;
        }
    }

    bool folderRemoved = true;
    struct stat info {};
    const QByteArray root = QFile::encodeName(location().appRoot);
    // lstat looks at the link itself, so even a dangling link at the root is found and removed. An
    // empty or absent root counts as removed.
    if (!location().appRoot.isEmpty() && ::lstat(root.constData(), &info) == 0) {
        // Never follows a link: a link inside the notes folder (or the folder
        // itself being one) is unlinked and what it points to stays.
        if (const FileOps::Result removed = FileOps::removeRecursively(location().appRoot); !removed) {
            qCWarning(memoryWashLog()) << "the notes folder could not be removed:" << removed.error
                             << "- the wash goes on and reports it";
            folderRemoved = false;
        }
    }
    // One failure is enough: with the exports and folder gone but one step returning false, the
    // result is false.
    return exportsRemoved && stepsDone && folderRemoved;
}

bool MemoryStore::wash() noexcept
{
    bool secretsRemoved = true;
    bool storageWashed = true;
    bool settingsSaved = true;
    {
        std::lock_guard guard(*location().lock);
        UserDefaults *defaults = location().defaults;
        // Stays 0 if raising or reading the generation throws, and the wash steps are then called
        // with 0.
        qint64 generation = 0;
        try {
            raiseWashGeneration();
            generation = washGeneration();
        } catch (const std::exception &failure) {
            qCWarning(memoryWashLog()) << "raising the wash generation failed:" << failure.what() << "- washing on";
        }
        try {
            washJournal();
        } catch (const std::exception &failure) {
            qCWarning(memoryWashLog()) << "washing the journal failed:" << failure.what() << "- removing it regardless";
            // washJournal() may have thrown before its own last line, so the journal is dropped
            // here, without settling anything.
            if (defaults)
                MemoryJournal::forget(defaults);
        }
        if (defaults) {
            defaults->remove(keyName(kLinkCleanupKey));
            defaults->remove(keyName(kSkillsOfferedKey));
        }
        location().forgetFolder();
        if (defaults) {
            defaults->remove(keyName(MemoryLocation::kIdentitiesKey));
            defaults->remove(keyName(MemoryLocation::kRetainedConfirmationsKey));
        }
        try {
            skills()->removeAllSecrets();
        } catch (const std::exception &failure) {
            qCWarning(memoryWashLog()) << "removing the skill secrets failed:" << failure.what() << "- the wash reports it";
            secretsRemoved = false;
        }
        storageWashed = washAppStorage(generation);
        // Keys that come back after a restart were not forgotten.
        if (defaults && !defaults->synchronize()) {
            qCWarning(memoryWashLog()) << "the washed settings did not reach the disk - the wash reports it";
            settingsSaved = false;
        }
    }
    bumpRevision();
    // Failures in raising the generation or washing the journal are only logged and do not change
    // this result.
    return secretsRemoved && storageWashed && settingsSaved;
}
