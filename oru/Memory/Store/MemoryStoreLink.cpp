// Moving the notes between the app's own storage and a folder the person
// links. Nothing is ever written over a file: the copies go through the
// copying of notes between folders, which gives a taken name a suffixed one,
// and the only files removed are the copies this very link made and nobody
// changed since. The place switches in one commit of the settings; until
// then the previous place stays in force.
#include "oru/Memory/Store/MemoryStore.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryRecovery.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

using Case = MemoryStoreError::Case;

const QLoggingCategory &memoryStoreLinkLog()
{
    return ORU_LOG_APP("memory.link");
}

// The note files of the app's storage that were not read as notes: too
// large, too long or holding a reserved marker. They are carried over by
// name, as files.
QList<MemoryFiles::Entry> straysOf(const QString &appFolder, const QList<MemoryNote> &notes)
{
    QSet<QString> read;
    for (const MemoryNote &note : notes)
        read.insert(MemoryTitle::key(note.title));
    QList<MemoryFiles::Entry> strays;
    for (const MemoryFiles::Entry &entry : MemoryFiles::entries(appFolder)) {
        if (!read.contains(MemoryTitle::key(entry.title)))
            strays.append(entry);
    }
    return strays;
}

// Every note of the current notes folder, refused while a write of the
// store is unfinished, for copying somewhere else.
QList<MemoryNote> readAllNotesForCopy(const MemoryStore &store)
{
    return store.location().withNotesFolder([&store](const QString &folder) {
        store.refuseUnfinishedWork();
        return MemoryFiles::readFolderNotes(folder);
    });
}

} // namespace

void MemoryStore::refuseUnfinishedWork() const
{
    const MemoryLocation::IdentitySnapshot snapshot = m_location.identitySnapshot();
    for (const MemoryJournal::Entry &entry : MemoryJournal::load(snapshot.defaults)) {
        if (entry.folder != snapshot.identity || !entry.source)
            continue;
        throw MemoryStoreError::unreadableNote(MemoryTitle::fromFileName(*entry.source).value_or(entry.name));
    }
}

bool MemoryStore::deleteWhenUnchanged(const QString &path, const QString &hash) noexcept
{
    try {
        MemoryFiles::coordinatedAccess(path, MemoryFiles::Writing::deleting, [&hash](const QString &file) {
            return MemoryFiles::deleteIf(file, [&hash](const QString &text) {
                return MemoryFiles::contentHash(text) == hash;
            });
        });
        return true;
    } catch (const std::exception &error) {
        qCInfo(memoryStoreLinkLog()) << "a file was not removed:" << error.what() << "- it stays where it is";
        return false;
    }
}

void MemoryStore::linkFolder(const QString &chosen, std::optional<qint64> generation)
{
    {
        std::lock_guard guard(*m_location.lock);
        requireWashGeneration(generation);
        replayJournal();
        UserDefaults *defaults = m_location.defaults;
        const QString folder = QDir::cleanPath(chosen);

        // The folder already linked: finish its own unfinished writes first,
        // so that the copy below does not find them in its way.
        if (defaults && defaults->dataValue(QString::fromLatin1(MemoryLocation::kBookmarkKey)) && MemoryFiles::isFolder(folder)
            && !m_location.isAppStorage(folder) && m_location.folderIdentity(folder) == m_location.storeIdentity()) {
            RecoveryPass pass(m_location);
            if (pass.run(folder))
                bumpRevision();
        }

        refuseUnfinishedWork();
        const QString appFolder = m_location.appStorageFolder();
        const QList<MemoryNote> notes = MemoryFiles::readFolderNotes(appFolder);

        if (!MemoryFiles::isFolder(folder))
            throw MemoryStoreError(Case::unavailable);
        if (m_location.isAppStorage(folder))
            throw MemoryStoreError(Case::appOwnFolder);
        const QString identity = m_location.folderIdentity(folder);
        const QList<MemoryFiles::Entry> strays = straysOf(appFolder, notes);

        QList<CreatedCopy> created;
        try {
            MemoryFiles::checkRename(folder, defaults, identity);
            copyNotes(notes, folder, QString::fromLatin1(kLinkSuffix), defaults, identity, {}, created);
            LinkCleanup::record(notes, strays, defaults);
            m_location.linkFolder(folder, identity);
        } catch (const std::exception &error) {
            qCWarning(memoryStoreLinkLog()) << "linking the folder failed:" << error.what()
                             << "- keeping the previous place and removing the" << created.size()
                             << "copies nobody changed";
            LinkCleanup::save(std::nullopt, defaults);
            for (const auto &[path, hash] : created)
                deleteWhenUnchanged(path, hash);
            throw;
        }

        runPendingLinkCleanup();
        replayJournal();
    }
    bumpRevision();
}

MemoryStore::Unlinked MemoryStore::unlinkFolder(std::optional<qint64> generation)
{
    Unlinked outcome = Unlinked::copiedBack;
    {
        std::lock_guard guard(*m_location.lock);
        requireWashGeneration(generation);
        // One settling is enough: the lock is held from here on, so nothing
        // can add to the journal in between.
        replayJournal();

        std::optional<QList<MemoryNote>> notes;
        try {
            notes = readAllNotesForCopy(*this);
        } catch (const MemoryStoreError &error) {
            if (error.kind() != Case::unavailable)
                throw;
            qCWarning(memoryStoreLinkLog()) << "the linked folder cannot be reached - forgetting it without copying its notes";
            outcome = Unlinked::nothingCopied;
        }
        if (notes) {
            const QString appFolder = m_location.appStorageFolder();
            copyNotes(*notes, appFolder, QString::fromLatin1(kUnlinkSuffix), m_location.defaults,
                      QString::fromLatin1(MemoryLocation::kAppIdentity), {});
        }
        m_location.forgetFolder();
        m_location.pruneFolderIdentities();
    }
    bumpRevision();
    return outcome;
}
