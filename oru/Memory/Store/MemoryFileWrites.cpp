#include "oru/Memory/Store/MemoryFileWrites.h"

#include "oru/Platform/Crypto.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/WriteAll.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace MemoryFiles {
namespace {

const QLoggingCategory &memoryFileWritesLog()
{
    return ORU_LOG_APP("memory.writes");
}

// Notes are the person's own words: new files are readable by them only.
constexpr mode_t kNoteMode = 0600;

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).path();
}

// A fresh temporary name: the prefix and an upper-case UUID with hyphens.
QString temporaryPath(const QString &note, const char *prefix)
{
    return folderOf(note) + u'/' + QLatin1String(prefix)
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::system_error systemError(const FileOps::Result &result, const char *what)
{
    return std::system_error(result.error, std::generic_category(), what);
}

void syncFolderOf(const QString &path)
{
    if (const auto result = FileOps::syncFolder(folderOf(path)); !result)
        qCWarning(memoryFileWritesLog()) << "a notes folder did not sync:" << result.message << "- the step stands";
}

// The journal must hold an entry before the file step it announces starts;
// when it cannot be made durable the step does not start.
void requireJournal(bool durable, const char *what)
{
    if (durable)
        return;
    qCWarning(memoryFileWritesLog()) << "the journal did not reach the disk before" << what << "- leaving the folder alone";
    throw MemoryStoreError(MemoryStoreError::Case::unreadable);
}

// Taking an entry out is not waited for: its files are settled and the folder
// synced before, so an entry a crash keeps finds its file gone or settled and
// the recovery pass drops it.
void dropEntry(const MemoryJournal &journal, const QUuid &id)
{
    if (!journal.remove(id, MemoryJournal::Sync::later))
        qCWarning(memoryFileWritesLog()) << "a settled journal entry could not be removed - the recovery pass drops it";
}

// The journal change a new file's name waits for. A staged write's entry
// goes to disk while the staged bytes are written and synced, and the file
// gets its name only once both are there: a crash never leaves a staged file
// its journal does not name.
thread_local const MemoryJournal::Pending *tNamingWaitsFor = nullptr;

class NamingWaitsFor
{
public:
    explicit NamingWaitsFor(const MemoryJournal::Pending &pending) : m_previous(tNamingWaitsFor)
    {
        tNamingWaitsFor = &pending;
    }
    ~NamingWaitsFor() { tNamingWaitsFor = m_previous; }
    NamingWaitsFor(const NamingWaitsFor &) = delete;
    NamingWaitsFor &operator=(const NamingWaitsFor &) = delete;

private:
    const MemoryJournal::Pending *m_previous;
};

bool journalBeforeNaming()
{
    return !tNamingWaitsFor || tNamingWaitsFor->durable();
}

// The journal's wait for the disk set going together with the staged file's
// own, so both ride on one commit of the file system's journal rather than
// two in a row.
void startJournalSync()
{
    if (tNamingWaitsFor)
        tNamingWaitsFor->start();
}

FileOps::Result journalNotDurable()
{
    return FileOps::Result::failure(EIO, QStringLiteral("the journal did not reach the disk"));
}

FileOps::Result writeNewFile(const QString &path, const QByteArray &bytes)
{
    const QString folder = folderOf(path);
    const QByteArray target = QFile::encodeName(path);
    // An anonymous file in the folder is filled and synced before it gets a
    // name, so the name never shows a partial file; linking fails when the
    // name exists.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kNoteMode);
    if (fd < 0) {
        const int error = errno;
        if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
            return FileOps::Result::failure(error, QStringLiteral("cannot create a file in the notes folder"));
        qCInfo(memoryFileWritesLog()) << "the notes folder has no anonymous files:" << std::strerror(error)
                      << "- writing through a temporary name";
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return FileOps::Result::failure(EEXIST, QStringLiteral("a staged name is taken"));
        if (!journalBeforeNaming())
            return journalNotDurable();
        return FileOps::writeAtomically(path, bytes, kNoteMode);
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (const int error = FileOps::writeAll(fd, bytes))
        return FileOps::Result::failure(error, QStringLiteral("cannot write a staged note"));
    startJournalSync();
    if (::fsync(fd) != 0)
        return FileOps::Result::failure(errno, QStringLiteral("cannot sync a staged note"));
    if (!journalBeforeNaming())
        return journalNotDurable();
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) != 0) {
        int error = errno;
        // Without /proc the descriptor itself can still be named where the
        // process may do so.
        if (error == ENOENT && ::linkat(fd, "", AT_FDCWD, target.constData(), AT_EMPTY_PATH) == 0)
            error = 0;
        else if (error == ENOENT)
            qCWarning(memoryFileWritesLog()) << "a staged note could not be named through /proc nor by descriptor";
        if (error != 0)
            return FileOps::Result::failure(error, QStringLiteral("cannot name a staged note"));
    }
    // The new name is not synced here: the step that moves the file into
    // place syncs the folder, and a staged file a power cut takes back
    // leaves only its journal entry, which the recovery pass drops.
    return FileOps::Result::success();
}

FileOps::Result moveExclusiveSynced(const QString &from, const QString &to)
{
    auto result = FileOps::renameExclusive(from, to);
    if (result) {
        syncFolderOf(to);
        if (folderOf(from) != folderOf(to))
            syncFolderOf(from);
    }
    return result;
}

// The steps of a replacement below change names without syncing the folder:
// the replacement syncs it once, when it is settled (see finishBackup).
FileOps::Result exchangeNames(const QString &a, const QString &b)
{
    return FileOps::exchange(a, b);
}

// A second name for the note's file, made only when the name is free; a
// symbolic link is never followed.
FileOps::Result linkName(const QString &existing, const QString &newName)
{
    if (::linkat(AT_FDCWD, QFile::encodeName(existing).constData(), AT_FDCWD,
                 QFile::encodeName(newName).constData(), 0) != 0) {
        const int error = errno;
        return FileOps::Result::failure(error, QStringLiteral("link: %1").arg(QString::fromLocal8Bit(strerror(error))));
    }
    return FileOps::Result::success();
}

// Puts `from` in place of `to` in one step, whatever `to` held.
FileOps::Result replaceName(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        const int error = errno;
        return FileOps::Result::failure(error, QStringLiteral("rename: %1").arg(QString::fromLocal8Bit(strerror(error))));
    }
    return FileOps::Result::success();
}

// File systems that cannot give a file a second name.
bool linksUnsupported(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK || error == EXDEV
        || error == ENOSYS;
}

detail::WriteSteps &steps()
{
    static detail::WriteSteps current = detail::defaultWriteSteps();
    return current;
}

std::optional<QString> hashOfNote(const QString &note)
{
    try {
        return contentHash(readText(note));
    } catch (const std::exception &error) {
        qCDebug(memoryFileWritesLog()) << "a note's text is not known:" << error.what() << "- taking it as none";
        return std::nullopt;
    }
}

std::optional<QByteArray> bytesOf(const QString &path)
{
    try {
        return readBytes(path);
    } catch (const std::exception &error) {
        qCDebug(memoryFileWritesLog()) << "a file's bytes are not known:" << error.what() << "- taking them as none";
        return std::nullopt;
    }
}

// Removes a staged file or backup under its own coordination while it still
// holds `hash`; `unsettled` when even the coordination failed.
Removal removeUnderCoordination(const QString &path, const QString &hash)
{
    try {
        return coordinatedAccess(path, Writing::deleting,
                                 [&hash](const QString &item) { return removeIfUnchanged(item, hash); });
    } catch (const std::exception &error) {
        qCWarning(memoryFileWritesLog()) << "a temporary file could not be coordinated for removal:" << error.what()
                         << "- leaving it for the recovery pass";
        return Removal::unsettled;
    }
}

bool isSettled(Removal removal)
{
    return removal == Removal::removed || removal == Removal::gone;
}

void settleBackup(const Backup &backup, const std::optional<QString> &noteHash) noexcept;

} // namespace

QString contentHash(const QString &text)
{
    return Crypto::sha256Hex(text.toUtf8());
}

void create(const QString &note, const QString &text, const MemoryJournal &journal)
{
    switch (presence(note)) {
    case Presence::unknown:
        throw MemoryStoreError(MemoryStoreError::Case::unreadable);
    case Presence::present:
        throw MemoryStoreError::title(MemoryTitle::Problem::taken);
    case Presence::absent:
        break;
    }
    stageAndPlace(text, note, journal, false, [&note](const QString &staged) { moveIntoPlace(staged, note); }, {},
                  BasedOn{});
}

void moveIntoPlace(const QString &staged, const QString &note)
{
    const auto moved = steps().moveExclusive(staged, note);
    if (moved)
        return;
    if (presence(note) == Presence::present)
        throw MemoryStoreError::title(MemoryTitle::Problem::taken);
    throw systemError(moved, "move a new note into place");
}

void update(const QString &note, const Transform &transform, const MemoryJournal &journal, bool answer)
{
    if (isSymbolicLink(note))
        throw MemoryStoreError(MemoryStoreError::Case::symlink);
    std::optional<QString> current;
    switch (presence(note)) {
    case Presence::unknown:
        throw MemoryStoreError(MemoryStoreError::Case::unreadable);
    case Presence::present:
        current = readText(note);
        break;
    case Presence::absent:
        break;
    }
    const std::optional<QString> next = transform(current);
    if (!next)
        return;
    std::optional<QString> expected;
    if (current)
        expected = contentHash(*current);
    const QString newHash = contentHash(*next);
    // A note that is there is replaced keeping a backup; its entry goes to
    // the journal with the staged write's, so both take one wait for the disk.
    std::optional<MemoryJournal::Entry> backup;
    if (expected)
        backup = backupEntry(note, *expected, newHash, journal);
    stageAndPlace(*next, note, journal, answer, [&](const QString &staged) {
        replaceWithBackup(staged, note, expected, newHash, journal, backup);
    }, backup ? QList<MemoryJournal::Entry>{*backup} : QList<MemoryJournal::Entry>{}, BasedOn{expected});
}

void stageAndPlace(const QString &text, const QString &note, const MemoryJournal &journal, bool answer,
                   const PlaceStep &place, const QList<MemoryJournal::Entry> &alongside,
                   const std::optional<BasedOn> &basedOn)
{
    const QByteArray bytes = text.toUtf8();
    const QString staged = temporaryPath(note, ".oru-write-");
    const QString newHash = contentHash(text);

    MemoryJournal::Entry entry = journal.makeEntry(MemoryJournal::Entry::Kind::Staging, fileNameOf(staged),
                                                   fileNameOf(note));
    entry.intended = newHash;
    if (answer)
        entry.answer = true;
    // Every journal change of this write goes through one open and lock of
    // the journal.
    const MemoryJournal::Hold held(journal);
    // The entries go to disk together with the staged bytes (the staged
    // write starts their sync beside its own); the staged file is named only
    // once they are there.
    const MemoryJournal::Pending journaled = journal.appendSyncing(QList<MemoryJournal::Entry>{entry} + alongside);
    requireJournal(journaled.written(), "a staged write");

    // Whatever cannot be settled here stays journaled for the recovery pass.
    // A removed staged file's name leaves the folder on disk before its entry
    // leaves the journal.
    const auto cleanUp = [&] {
        const Removal removal = removeUnderCoordination(staged, newHash);
        if (removal == Removal::removed)
            syncFolderOf(staged);
        if (isSettled(removal))
            dropEntry(journal, entry.id);
    };
    // Before the place step none of the files of the entries journaled
    // alongside has been made.
    const auto dropAlongside = [&] {
        for (const MemoryJournal::Entry &other : alongside)
            dropEntry(journal, other.id);
    };

    FileOps::Result written;
    {
        const NamingWaitsFor waits(journaled);
        written = steps().writeNew(staged, bytes);
    }
    if (!journaled.durable()) {
        qCWarning(memoryFileWritesLog()) << "the journal did not reach the disk before a staged write - the note is unchanged";
        dropAlongside();
        cleanUp();
        throw MemoryStoreError(MemoryStoreError::Case::unreadable);
    }
    if (!written) {
        qCWarning(memoryFileWritesLog()) << "a staged note was not written:" << written.message << "- the note is unchanged";
        dropAlongside();
        cleanUp();
        throw systemError(written, "write a staged note");
    }
    const std::optional<QByteArray> readBack = bytesOf(staged);
    if (!readBack || *readBack != bytes) {
        qCWarning(memoryFileWritesLog()) << "a staged note did not read back as written - the note is unchanged";
        dropAlongside();
        cleanUp();
        throw MemoryStoreError(MemoryStoreError::Case::writeNotConfirmed);
    }
    // The verified state is not waited for: lost to a power cut, the entry
    // reads as a staged write never verified, which the recovery pass
    // settles as safely (the text goes aside rather than into the note).
    // The text the change was made from is the one a recovery may replace:
    // a note changed by someone else meanwhile keeps their text.
    MemoryJournal::Entry verified = entry;
    verified.source = fileNameOf(note);
    verified.stagedHash = newHash;
    verified.originalHash = basedOn ? basedOn->hash : hashOfNote(note);
    if (!journal.put(verified, MemoryJournal::Sync::later)) {
        qCWarning(memoryFileWritesLog()) << "the journal could not record a verified staged note - leaving the note alone";
        dropAlongside();
        cleanUp();
        throw MemoryStoreError(MemoryStoreError::Case::unreadable);
    }

    try {
        place(staged);
    } catch (const StagingKept &kept) {
        qCWarning(memoryFileWritesLog()) << "a failed replacement keeps its staged text for the recovery pass";
        if (kept.underlying)
            std::rethrow_exception(kept.underlying);
        throw MemoryStoreError(MemoryStoreError::Case::changed);
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
}

MemoryJournal::Entry backupEntry(const QString &note, const QString &originalHash, const QString &newHash,
                                 const MemoryJournal &journal)
{
    MemoryJournal::Entry entry = journal.makeEntry(MemoryJournal::Entry::Kind::Staging,
                                                   fileNameOf(temporaryPath(note, ".oru-old-")), fileNameOf(note));
    entry.keep = true;
    entry.stagedHash = originalHash;
    entry.originalHash = newHash;
    return entry;
}

void replaceWithBackup(const QString &staged, const QString &note, const std::optional<QString> &expectedHash,
                       const QString &newHash, const MemoryJournal &journal,
                       const std::optional<MemoryJournal::Entry> &journaledBackup)
{
    // A backup journaled ahead whose file is never made leaves the journal.
    const auto dropUnused = [&] {
        if (journaledBackup)
            dropEntry(journal, journaledBackup->id);
    };
    if (presence(note) != Presence::present) {
        dropUnused();
        const auto moved = steps().moveExclusive(staged, note);
        if (moved)
            return;
        // A note of that name turned up after the change was based on its
        // absence: that is a change underneath, and the note stays as it is.
        if (moved.error == EEXIST)
            throw MemoryStoreError(MemoryStoreError::Case::changed);
        throw systemError(moved, "move a note into place");
    }

    QString oldText;
    try {
        oldText = readText(note);
    } catch (const std::exception &error) {
        qCWarning(memoryFileWritesLog()) << "a note to replace cannot be read:" << error.what() << "- not replacing it";
        dropUnused();
        throw MemoryStoreError(MemoryStoreError::Case::unreadable);
    }
    const QByteArray oldBytes = oldText.toUtf8();
    const QString oldHash = contentHash(oldText);
    if (!expectedHash || *expectedHash != oldHash
        || (journaledBackup && journaledBackup->stagedHash != oldHash)) {
        dropUnused();
        throw MemoryStoreError(MemoryStoreError::Case::changed);
    }

    MemoryJournal::Entry entry;
    if (journaledBackup) {
        entry = *journaledBackup;
    } else {
        entry = journal.makeEntry(MemoryJournal::Entry::Kind::Staging, fileNameOf(temporaryPath(note, ".oru-old-")));
        entry.keep = true;
        requireJournal(journal.append(entry), "a backup");
        if (!journal.update(entry.id, fileNameOf(note), oldHash, newHash)) {
            dropEntry(journal, entry.id);
            requireJournal(false, "a backup");
        }
    }
    const QString backupPath = folderOf(note) + u'/' + entry.name;
    const Backup backup{backupPath, fileNameOf(note), oldHash, newHash, entry.id, journal};

    // Where the file system allows it, the backup is a second name of the
    // note's file and the staged file then replaces the note in one rename:
    // at no moment does any name hold a text other than what the journal
    // says, whenever the process stops.
    FileOps::Result failure = steps().linkBackup(note, backupPath);
    if (failure) {
        failure = steps().replace(staged, note);
        if (failure) {
            // The note is the staged file just verified: no need to read it.
            settleBackup(backup, newHash);
            return;
        }
    } else if (linksUnsupported(failure.error)) {
        // Otherwise a swap: the staged file takes the note's name in one
        // step, and the old text, now under the staged name, moves to the
        // backup name. When that second step fails the swap is undone, so the
        // staged name never keeps the old text unless even the undo failed.
        failure = steps().exchange(staged, note);
    }
    if (failure) {
        const auto kept = steps().moveExclusive(staged, backupPath);
        if (kept) {
            finishBackup(note, backup);
            return;
        }
        failure = kept;
        if (const auto undone = steps().exchange(staged, note); !undone)
            qCWarning(memoryFileWritesLog()) << "a replacement could not be undone:" << undone.message
                             << "- the old text stays under the staged name";
    }
    qCWarning(memoryFileWritesLog()) << "a note replacement failed:" << failure.message << "- settling what the note holds";
    const std::system_error swapError = systemError(failure, "replace a note");

    if (hashOfNote(note) == newHash) {
        finishBackup(note, backup);
        return;
    }
    if (bytesOf(note) == oldBytes) {
        finishBackup(note, backup);
        throw swapError;
    }
    const bool gone = presence(note) == Presence::absent;
    const bool copied = stageBytes(oldBytes, note, journal, gone);
    finishBackup(note, backup);
    if (gone && bytesOf(note) == oldBytes)
        throw swapError;
    if (copied || presence(backupPath) == Presence::present)
        throw MemoryStoreError(MemoryStoreError::Case::changed);
    StagingKept keep;
    keep.underlying = std::make_exception_ptr(swapError);
    throw keep;
}

void finishBackup(const QString &note, const Backup &backup) noexcept
{
    std::optional<QString> hash;
    try {
        hash = hashOfNote(note);
    } catch (const std::exception &error) {
        qCWarning(memoryFileWritesLog()) << "a replaced note could not be read:" << error.what();
    }
    settleBackup(backup, hash);
}

namespace {

// Settles the backup of a note whose text has `noteHash` (none: not known).
void settleBackup(const Backup &backup, const std::optional<QString> &noteHash) noexcept
{
    try {
        // The folder's names (the note's new file, the backup gone) reach
        // the disk before the entry that would explain them leaves the
        // journal: the one folder sync of a replacement.
        if (noteHash && (*noteHash == backup.originalHash || *noteHash == backup.newHash)) {
            const Removal removal = removeUnderCoordination(backup.path, backup.originalHash);
            syncFolderOf(backup.path);
            if (isSettled(removal))
                dropEntry(backup.journal, backup.entry);
            return;
        }
        syncFolderOf(backup.path);
        if (presence(backup.path) == Presence::absent)
            dropEntry(backup.journal, backup.entry);
    } catch (const std::exception &error) {
        qCWarning(memoryFileWritesLog()) << "a backup could not be settled:" << error.what() << "- leaving it for the recovery pass";
    }
}

} // namespace

Removal removeIfUnchanged(const QString &path, const QString &expectedHash) noexcept
{
    try {
        switch (presence(path)) {
        case Presence::unknown:
            return Removal::unsettled;
        case Presence::absent:
            return Removal::gone;
        case Presence::present:
            break;
        }
        QString text;
        try {
            text = readText(path);
        } catch (const std::exception &error) {
            qCInfo(memoryFileWritesLog()) << "a temporary file cannot be read:" << error.what() << "- keeping it";
            return Removal::unsettled;
        }
        if (contentHash(text) != expectedHash)
            return Removal::differs;
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            qCWarning(memoryFileWritesLog()) << "a temporary file could not be removed:" << std::strerror(errno) << "- keeping it";
            return Removal::unsettled;
        }
        return Removal::removed;
    } catch (const std::exception &error) {
        qCWarning(memoryFileWritesLog()) << "removing a temporary file failed:" << error.what() << "- keeping it";
        return Removal::unsettled;
    }
}

bool stageBytes(const QByteArray &bytes, const QString &note, const MemoryJournal &journal, bool placeNow) noexcept
{
    try {
        const QString staged = temporaryPath(note, ".oru-write-");
        MemoryJournal::Entry entry = journal.makeEntry(MemoryJournal::Entry::Kind::Staging, fileNameOf(staged),
                                                       fileNameOf(note));
        entry.keep = true;
        if (!journal.append(entry)) {
            qCWarning(memoryFileWritesLog()) << "no restore copy: the journal did not reach the disk";
            return false;
        }
        if (const auto written = steps().writeNew(staged, bytes); !written) {
            qCWarning(memoryFileWritesLog()) << "a restore copy was not written:" << written.message;
            if (presence(staged) == Presence::absent)
                dropEntry(journal, entry.id);
            return false;
        }
        if (bytesOf(staged) != bytes) {
            qCWarning(memoryFileWritesLog()) << "a restore copy did not read back as written - keeping it journaled";
            return false;
        }
        // The copy may stay under its own name for the recovery pass.
        syncFolderOf(staged);
        if (!journal.update(entry.id, fileNameOf(note), contentHash(QString::fromUtf8(bytes)), std::nullopt)) {
            qCWarning(memoryFileWritesLog()) << "a restore copy's journal entry did not reach the disk - not placing it";
            return true;
        }
        if (placeNow) {
            if (const auto placed = steps().moveExclusive(staged, note))
                dropEntry(journal, entry.id);
            else
                qCWarning(memoryFileWritesLog()) << "a restore copy could not take the note's name:" << placed.message
                                 << "- it stays journaled";
        }
        return true;
    } catch (const std::exception &error) {
        qCWarning(memoryFileWritesLog()) << "a restore copy failed:" << error.what();
        return false;
    }
}

QString deleteIf(const QString &note, const Condition &condition)
{
    if (presence(note) == Presence::absent)
        throw MemoryStoreError(MemoryStoreError::Case::notFound);
    if (isSymbolicLink(note))
        throw MemoryStoreError(MemoryStoreError::Case::symlink);
    QString text = readText(note);
    if (!condition(text))
        throw MemoryStoreError(MemoryStoreError::Case::changed);
    if (::unlink(QFile::encodeName(note).constData()) != 0)
        throw std::system_error(errno, std::generic_category(), "remove a note");
    syncFolderOf(note);
    return text;
}

void renameByHop(const QString &source, const QString &destination, const MemoryJournal &journal)
{
    const QString hop = temporaryPath(source, ".oru-rename-");
    coordinatedAccess(source, Writing::moving, [&](const QString &from) {
        if (isSymbolicLink(from))
            throw MemoryStoreError(MemoryStoreError::Case::symlink);
        if (isOtherFile(destination, from))
            throw MemoryStoreError::title(MemoryTitle::Problem::taken);
        const MemoryJournal::Entry entry = journal.makeEntry(MemoryJournal::Entry::Kind::RenameHop,
                                                             fileNameOf(hop), fileNameOf(from));
        requireJournal(journal.append(entry), "a rename");

        if (const auto away = steps().moveExclusive(from, hop); !away) {
            if (presence(from) == Presence::present && presence(hop) == Presence::absent)
                dropEntry(journal, entry.id);
            throw systemError(away, "rename a note");
        }
        const auto arrived = steps().moveExclusive(hop, destination);
        if (arrived) {
            dropEntry(journal, entry.id);
            return;
        }
        if (steps().moveExclusive(hop, from))
            dropEntry(journal, entry.id);
        else
            qCWarning(memoryFileWritesLog()) << "a renamed note could not be put back - the journal names its hop";
        // The name was free a moment ago; another note took it meanwhile.
        if (arrived.error == EEXIST)
            throw MemoryStoreError::title(MemoryTitle::Problem::taken);
        throw systemError(arrived, "rename a note");
    });
}

void checkRename(const QString &folder, UserDefaults *defaults, const QString &identity)
{
    const MemoryJournal journal(defaults, identity);
    const QString probe = folder + QStringLiteral("/.");
    const QString first = temporaryPath(probe, ".oru-write-");
    const QString second = temporaryPath(probe, ".oru-write-");
    const MemoryJournal::Entry firstEntry = journal.makeEntry(MemoryJournal::Entry::Kind::Staging, fileNameOf(first));
    const MemoryJournal::Entry secondEntry = journal.makeEntry(MemoryJournal::Entry::Kind::Staging, fileNameOf(second));
    requireJournal(journal.append(firstEntry), "the rename check");
    if (!journal.append(secondEntry)) {
        dropEntry(journal, firstEntry.id);
        requireJournal(false, "the rename check");
    }

    // Removes both files; a file that cannot be removed keeps both entries
    // for the recovery pass, which removes a leftover that names no note.
    const auto cleanUp = [&] {
        for (const QString &path : {first, second}) {
            if (presence(path) == Presence::absent)
                continue;
            if (::unlink(QFile::encodeName(path).constData()) != 0) {
                qCWarning(memoryFileWritesLog()) << "a rename check file could not be removed:" << std::strerror(errno)
                                 << "- leaving it to the recovery pass";
                return;
            }
        }
        dropEntry(journal, firstEntry.id);
        dropEntry(journal, secondEntry.id);
    };

    if (const FileOps::Result written = steps().writeNew(first, QByteArray()); !written) {
        qCWarning(memoryFileWritesLog()) << "the folder refused a new file:" << written.message << "- it cannot hold notes";
        cleanUp();
        throw systemError(written, "write a file in the chosen folder");
    }
    if (const FileOps::Result moved = steps().moveExclusive(first, second); !moved) {
        qCWarning(memoryFileWritesLog()) << "the folder refused a rename:" << moved.message << "- it cannot hold notes";
        cleanUp();
        throw MemoryStoreError(MemoryStoreError::Case::cannotRename);
    }
    cleanUp();
}

namespace detail {

WriteSteps defaultWriteSteps()
{
    return WriteSteps{writeNewFile, moveExclusiveSynced, exchangeNames, linkName, replaceName};
}

ScopedWriteSteps::ScopedWriteSteps(WriteSteps replacement) : m_previous(steps())
{
    steps() = std::move(replacement);
}

ScopedWriteSteps::~ScopedWriteSteps()
{
    steps() = std::move(m_previous);
}

} // namespace detail
} // namespace MemoryFiles
