// Deleting notes the person confirmed or picked in the views, and giving a
// removed note back. Every removal is conditional: it happens only while the
// note is exactly what the person saw, in the folder and wash generation the
// work began under, so nothing the person did not see is ever deleted.
#include "oru/Memory/Store/MemoryStore.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/Log.h"

#include <QCoroFuture>

#include <mutex>

namespace {

using Case = MemoryStoreError::Case;

const QLoggingCategory &memoryStoreDeletesLog()
{
    return ORU_LOG_APP("memory.deletes");
}

} // namespace

MemoryStore::Confirming MemoryStore::readForDeletion(const QString &title, const QString &key)
{
    // One hold from the identity read to the note read, so the identity
    // handed back is the one of the folder the note came from.
    std::lock_guard guard(*m_location.lock);
    const QString identity = m_location.storeIdentity();
    m_location.retainConfirmation(key, identity);
    try {
        return {m_location.readNote(title, identity), identity, false};
    } catch (const MemoryStoreError &error) {
        if (error.kind() == Case::unavailable) {
            // The folder may come back: the confirmation stays so the delete
            // can be finished there later.
            qCInfo(memoryStoreDeletesLog()) << "the notes folder is away during a delete confirmation - keeping the confirmation";
            return {std::nullopt, identity, true};
        }
        qCWarning(memoryStoreDeletesLog()) << "the note to confirm for deletion could not be read:" << error.what()
                         << "- releasing the confirmation and passing the error on";
        m_location.releaseConfirmation(key);
        throw;
    } catch (const std::exception &error) {
        qCWarning(memoryStoreDeletesLog()) << "the note to confirm for deletion could not be read:" << error.what()
                         << "- releasing the confirmation and passing the error on";
        m_location.releaseConfirmation(key);
        throw;
    }
}

bool MemoryStore::ConfirmedDelete::matchesConfirmedHash(const QString &text) const
{
    return confirmedHash && MemoryFiles::contentHash(text) == *confirmedHash;
}

QString MemoryStore::removeConfirmedNote(const ConfirmedDelete &write, qint64 generation)
{
    return removeNote(write.title, write.folder, generation, false,
                      [&write](const QString &text) { return write.matchesConfirmedHash(text); });
}

std::optional<QString> MemoryStore::deleteNoteIfUnchanged(const MemoryNote &note, qint64 generation)
{
    const QString shown = MemoryFiles::contentHash(note.text);
    // A note that carries no folder cannot prove where it was read: it is
    // only removed from a store whose identity is itself unknown.
    const QString folder = note.folder.value_or(QString::fromLatin1(MemoryLocation::kUnknownIdentity));
    return removeNote(note.title, folder, generation, false,
                      [&shown](const QString &text) { return MemoryFiles::contentHash(text) == shown; });
}

bool MemoryStore::canRestoreDeletedNote(const std::optional<QString> &expectedIdentity, const QString &title) const
{
    try {
        std::lock_guard guard(*m_location.lock);
        if (expectedIdentity && *expectedIdentity != m_location.storeIdentity())
            return false;
        const QString key = MemoryTitle::key(title);
        return !m_location.takenNames(title).contains(key);
    } catch (const std::exception &error) {
        // Unsure whether the title is free: never offer a restore that could
        // meet another note.
        qCWarning(memoryStoreDeletesLog()) << "the note titles could not be listed for a restore:" << error.what()
                         << "- not offering the restore";
        return false;
    }
}

bool MemoryStore::restoreDeletedNote(const QString &title, const std::optional<QString> &expectedIdentity,
                                     const QString &text, qint64 generation)
{
    {
        std::lock_guard guard(*m_location.lock);
        if (!canRestoreDeletedNote(expectedIdentity, title))
            return false;
    }
    // The save checks the identity, the generation and that the title is
    // still free once more under its own hold, so a note that appeared in
    // between is refused rather than overwritten.
    saveNote(title, text, expectedIdentity, generation, false);
    return true;
}

QCoro::Task<void> MemoryStore::launchRecovered() const
{
    if (std::optional<QFuture<void>> recovery = launchRecovery())
        co_await *recovery;
}
