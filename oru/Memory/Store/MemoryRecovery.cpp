#include "oru/Memory/Store/MemoryRecovery.h"

#include "oru/Memory/Store/CollisionTitles.h"
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/Log.h"

#include <QFile>

#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace {

using Entry = MemoryJournal::Entry;
using MemoryFiles::Presence;

const QLoggingCategory &memoryRecoveryLog()
{
    return ORU_LOG_APP("memory.recovery");
}

// The journal only ever names our own hidden leftovers by a bare file name.
// Anything else (a path, "..", a visible name) did not come from a file step,
// and acting on it could touch a file outside the notes folder or a note.
bool isLeftoverName(const QString &name)
{
    return name.startsWith(QLatin1String(".oru-")) && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

// The note title the entry is about: its `source` when that is a bare note
// file name. The note's path is built from `source` itself, so a source
// holding a path ("../Plans.md") has no title: acting on it would reach a
// file outside the notes folder.
std::optional<QString> titleOf(const Entry &entry)
{
    if (!entry.source || entry.source->contains(QLatin1Char('/')) || entry.source->contains(QChar(0)))
        return std::nullopt;
    return MemoryTitle::fromFileName(*entry.source);
}

// The content hash of a note file's whole text; nothing when it cannot be
// read as note text.
std::optional<QString> hashOfFile(const QString &path)
{
    try {
        return MemoryFiles::contentHash(MemoryFiles::readText(path));
    } catch (const std::exception &failure) {
        qCInfo(memoryRecoveryLog()) << "reading a file for its hash failed:" << failure.what()
                      << "- treating its text as unknown";
        return std::nullopt;
    }
}

// Deletes a leftover whose text recovery has shown to be redundant. False
// when it is still there.
bool removeLeftover(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        return true;
    const int error = errno;
    if (error == ENOENT)
        return true;
    qCWarning(memoryRecoveryLog()) << "removing a leftover failed:" << Log::masked(path) << qt_error_string(error)
                     << "- keeping its journal entry";
    return false;
}

// Deletes the file only while it still holds the text of `hash`, so that a
// text written there meanwhile is never lost.
bool removeIfHolds(const QString &path, const QString &hash)
{
    if (hashOfFile(path) != hash) {
        qCWarning(memoryRecoveryLog()) << "a leftover no longer holds the expected text - leaving it in place";
        return false;
    }
    return removeLeftover(path);
}

bool cannotSwap(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

FileOps::Result replaceByRename(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return FileOps::Result::success();
    const int error = errno;
    return FileOps::Result::failure(error, QStringLiteral("cannot replace a note: %1").arg(qt_error_string(error)));
}

// Settles a staged file whose text was verified after it was written: the
// staged text goes into the note, into a side note, or away when redundant.
class VerifiedStaging
{
public:
    VerifiedStaging(MemoryStore::RecoveryPass &pass, const Entry &entry, const QString &folder,
                    QString title)
        : m_pass(pass), m_entry(entry), m_folder(folder), m_title(std::move(title)),
          m_staged(MemoryFiles::childPath(folder, entry.name)), m_note(MemoryFiles::childPath(folder, *entry.source)),
          m_stagedHash(*entry.stagedHash)
    {
    }

    bool settle()
    {
        try {
            // A pipe, socket or device in either place is nothing we can reason about.
            MemoryFiles::fileKind(m_note);
            MemoryFiles::fileKind(m_staged);
            return MemoryFiles::coordinatedAccess(m_staged, MemoryFiles::Writing::moving, [this](const QString &) {
                return MemoryFiles::coordinatedAccess(m_note, MemoryFiles::Writing::replacing,
                                                      [this](const QString &) { return decide(); });
            });
        } catch (const std::exception &failure) {
            qCWarning(memoryRecoveryLog()) << "settling a verified staged file failed:" << failure.what()
                             << "- keeping its journal entry";
            return false;
        }
    }

private:
    // Roll forward only a write nobody asked to keep apart and that was not an
    // answer's: an answer's write is re-planned rather than finished blind.
    bool rollForwardAllowed() const { return !m_entry.keep.value_or(false) && !m_entry.answer.value_or(false); }
    bool discardingAllowed() const { return m_entry.answer.value_or(false) && !m_entry.keep.value_or(false); }

    // A swap that put the staged text in place leaves the note's old text
    // under the staged name until it is cleaned up. Once the note holds the
    // new text, that old text is what the write set out to replace, as with a
    // backup whose replacement finished.
    bool isReplacedText(const QString &leftoverHash) const
    {
        return !m_entry.keep.value_or(false) && m_entry.originalHash && leftoverHash == *m_entry.originalHash
            && hashOfFile(m_note) == m_stagedHash;
    }

    bool aside(bool titleTaken) { return m_pass.moveAside(m_staged, m_folder, m_title, titleTaken); }

    bool decide()
    {
        const std::optional<QString> staged = hashOfFile(m_staged);
        if (!staged)
            return false;
        if (*staged != m_stagedHash)
            return isReplacedText(*staged) ? removeLeftover(m_staged) : aside(true);

        switch (MemoryFiles::presence(m_note)) {
        case Presence::unknown:
            return false;
        case Presence::absent:
            return aside(false);
        case Presence::present:
            break;
        }
        const std::optional<QString> current = hashOfFile(m_note);
        if (!current)
            return aside(false);

        const std::optional<QString> &original = m_entry.originalHash;
        if (original && *current == *original && rollForwardAllowed())
            return replaceNote(*current);
        if (*current == m_stagedHash)
            return removeLeftover(m_staged);
        if (!original)
            return discardingAllowed() ? removeLeftover(m_staged) : aside(false);
        if (*current == *original || discardingAllowed())
            return removeLeftover(m_staged);
        return aside(false);
    }

    // Finishes the rewrite: the staged text takes the note's name in one
    // step, and the old text, now under the staged name, is dropped.
    bool replaceNote(const QString &oldHash)
    {
        FileOps::Result swapped = m_pass.swap(m_staged, m_note);
        if (!swapped && cannotSwap(swapped.error)) {
            // Some file systems (network and removable ones) cannot swap two
            // names; replacing the note in one rename finishes the rewrite
            // just as well, only without the old text to look at afterwards.
            qCInfo(memoryRecoveryLog()) << "the file system cannot swap names:" << swapped.message << "- replacing the note instead";
            swapped = replaceByRename(m_staged, m_note);
        }
        if (swapped) {
            if (MemoryFiles::presence(m_staged) != Presence::absent && !removeIfHolds(m_staged, oldHash))
                qCWarning(memoryRecoveryLog()) << "the replaced text stays under a hidden name - the note holds the new text";
            return true;
        }
        qCWarning(memoryRecoveryLog()) << "putting a staged text in place failed:" << swapped.message;
        if (hashOfFile(m_note) == m_stagedHash) {
            removeIfHolds(m_staged, m_stagedHash);
            return true;
        }
        if (MemoryFiles::presence(m_staged) != Presence::present) {
            qCWarning(memoryRecoveryLog()) << "the staged file is no longer where it was - ending the pass";
            m_pass.ended = true;
        }
        return false;
    }

    MemoryStore::RecoveryPass &m_pass;
    const Entry &m_entry;
    const QString &m_folder;
    const QString m_title;
    const QString m_staged;
    const QString m_note;
    const QString m_stagedHash;
};

// One journal entry of the current folder; true when it may leave the journal.
bool settleEntry(MemoryStore::RecoveryPass &pass, const Entry &entry, const QString &folder)
{
    if (!isLeftoverName(entry.name)) {
        qCWarning(memoryRecoveryLog()) << "a journal entry names no leftover of ours - dropping it and touching no file";
        return true;
    }
    const QString leftover = MemoryFiles::childPath(folder, entry.name);
    switch (MemoryFiles::presence(leftover)) {
    case Presence::absent:
        return true;
    case Presence::unknown:
        return false;
    case Presence::present:
        break;
    }

    const std::optional<QString> title = titleOf(entry);
    if (entry.kind == Entry::Kind::RenameHop) {
        // The note halfway through a rename gets its old name back when free.
        return title && pass.moveAside(leftover, folder, *title, false);
    }
    if (entry.keep.value_or(false) && !entry.stagedHash) {
        // A copy putting an old text back that was never verified: it may not
        // displace anything, so it can only become a side note.
        if (!title || !hashOfFile(leftover))
            return false;
        return pass.moveAside(leftover, folder, *title, true);
    }
    if (title && entry.stagedHash)
        return VerifiedStaging(pass, entry, folder, *title).settle();
    return MemoryStore::settleUnverifiedStaging(entry, folder, pass);
}

} // namespace

bool MemoryStore::RecoveryPass::run(const QString &folder)
{
    const MemoryLocation::IdentitySnapshot snapshot = location.identitySnapshot();
    return settleJournal(snapshot.defaults, snapshot.identity, folder);
}

bool MemoryStore::RecoveryPass::settle(const Entry &entry, const QString &folder)
{
    try {
        return settleEntry(*this, entry, folder);
    } catch (const std::exception &failure) {
        qCWarning(memoryRecoveryLog()) << "settling a journal entry failed:" << failure.what() << "- keeping the entry";
        return false;
    }
}

bool MemoryStore::RecoveryPass::settleJournal(UserDefaults *defaults, const QString &identity, const QString &folder)
{
    const MemoryJournal journal(defaults, identity);
    bool changed = false;
    for (const Entry &entry : MemoryJournal::load(defaults)) {
        if (entry.folder != identity)
            continue;
        const bool settled = settle(entry, folder);
        if (settled) {
            // The folder's new names reach the disk before the entry that
            // would explain them leaves the journal.
            if (const FileOps::Result synced = FileOps::syncFolder(folder); !synced)
                qCWarning(memoryRecoveryLog()) << "syncing the notes folder failed:" << synced.message << "- going on";
            if (!journal.remove(entry.id))
                qCWarning(memoryRecoveryLog()) << "dropping a settled journal entry did not reach the disk - the next pass settles it again";
            changed = true;
        }
        if (ended)
            break;
    }
    return changed;
}

bool MemoryStore::RecoveryPass::moveAside(const QString &path, const QString &folder, const QString &title,
                                          bool titleTaken)
{
    const QString stemKey = MemoryTitle::key(collisionStem(title, kRecoveredSuffix));
    QSet<QString> taken;
    try {
        taken = MemoryFiles::coordinatedRead(folder, [&stemKey](const QString &root) {
            return MemoryFiles::normalizedNamesWithPrefix(root, stemKey);
        });
    } catch (const std::exception &failure) {
        qCWarning(memoryRecoveryLog()) << "listing taken names failed:" << failure.what() << "- keeping the leftover where it is";
        return false;
    }
    if (titleTaken)
        taken.insert(MemoryTitle::key(title));

    for (int attempt = 0; attempt < kSideAttempts; ++attempt) {
        const QString candidate = uniqueCollisionTitle(title, kRecoveredSuffix, taken);
        taken.insert(MemoryTitle::key(candidate));
        const FileOps::Result moved = move(path, MemoryFiles::childPath(folder, candidate + QLatin1String(".md")));
        if (moved)
            return true;
        qCInfo(memoryRecoveryLog()) << "moving a leftover into place failed:" << moved.message << "- trying the next name";
        if (MemoryFiles::presence(path) != Presence::present) {
            qCWarning(memoryRecoveryLog()) << "the leftover is no longer where it was - ending the pass";
            ended = true;
            return false;
        }
    }
    qCWarning(memoryRecoveryLog()) << "every name tried for a leftover failed - keeping it for the next pass";
    return false;
}

bool MemoryStore::settleUnverifiedStaging(const MemoryJournal::Entry &entry, const QString &folder,
                                          RecoveryPass &pass)
{
    if (!isLeftoverName(entry.name)) {
        qCWarning(memoryRecoveryLog()) << "a journal entry names no leftover of ours - touching no file";
        return false;
    }
    const QString staged = MemoryFiles::childPath(folder, entry.name);
    const std::optional<QString> title = titleOf(entry);
    if (!title) {
        // No note the text could ever have belonged to.
        return removeLeftover(staged);
    }
    const QString note = MemoryFiles::childPath(folder, *entry.source);
    try {
        return MemoryFiles::coordinatedAccess(staged, MemoryFiles::Writing::deleting, [&](const QString &) {
            return MemoryFiles::coordinatedAccess(note, MemoryFiles::Writing::replacing, [&](const QString &) {
                const std::optional<QString> hash = hashOfFile(staged);
                if (!hash)
                    return false;
                // Without the hash of what was meant to be written the text
                // cannot be shown redundant, so it is kept as a side note.
                const bool complete = entry.intended && *hash == *entry.intended;
                if (complete && (entry.answer.value_or(false) || hashOfFile(note) == *entry.intended))
                    return removeLeftover(staged);
                return pass.moveAside(staged, folder, *title, true);
            });
        });
    } catch (const std::exception &failure) {
        qCWarning(memoryRecoveryLog()) << "settling an unverified staged file failed:" << failure.what()
                         << "- keeping its journal entry";
        return false;
    }
}

void MemoryStore::replayJournal()
{
    // The quick emptiness test takes no lock: an empty journal is the usual case.
    if (MemoryJournal::load(location().defaults).isEmpty())
        return;

    bool changed = false;
    {
        std::lock_guard guard(*location().lock);
        try {
            changed = location().runRecovery(*this);
        } catch (const std::exception &failure) {
            qCInfo(memoryRecoveryLog()) << "the notes folder cannot be reached:" << failure.what()
                          << "- leaving the journal for the next replay";
        }
    }
    if (changed)
        bumpRevision();
}

bool MemoryStore::isBeingRecovered(const QString &title) const
{
    const QString identity = location().storeIdentity();
    const QString key = MemoryTitle::key(title);
    for (const MemoryJournal::Entry &entry : MemoryJournal::load(location().defaults)) {
        if (entry.folder != identity)
            continue;
        if (const std::optional<QString> entryTitle = titleOf(entry); entryTitle && MemoryTitle::key(*entryTitle) == key)
            return true;
    }
    return false;
}
