#pragma once
// The file steps that change notes. No note file is ever written in place:
// new text is written whole to a hidden staged file beside the note, read
// back and compared, and only then moved or swapped into place; a replaced
// note's old text stays in a hidden backup until the new state is confirmed;
// a rename passes through a hidden hop name. Every temporary file is put in
// the journal before it is made and taken out once settled, so the recovery
// pass can finish or undo whatever a crash interrupted. Change underneath is
// caught by content hashes: a replacement refuses a note whose text no
// longer has the hash the change was based on.
//
// A rewrite of a note waits for the disk three times: once for the journal
// (the staged file's entry and the backup's in one change), once for the
// staged file's bytes and once for the folder after the note was replaced;
// the first two are waited for together, and the journal's later changes
// ride on the next wait.
//
// Paths are absolute. Callers hold the Memory location's lock and, where
// noted, the note's coordination. Failures are MemoryStoreError or std::system_error.
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Platform/FileOps.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>

namespace MemoryFiles {

// Lower-case hex SHA-256 of the text's UTF-8 bytes.
QString contentHash(const QString &text);

// A failed replacement whose staged new text must stay on disk for the
// recovery pass; the staged write rethrows `underlying` and leaves its
// staged file and journal entry alone.
struct StagingKept : std::exception
{
    std::exception_ptr underlying;
    const char *what() const noexcept override { return "MemoryFiles::StagingKept"; }
};

// One replacement's backup.
struct Backup
{
    QString path;          // the backup file
    QString note;          // the note's file name
    QString originalHash;  // the text being replaced
    QString newHash;       // the text replacing it
    QUuid entry;           // the backup's journal entry
    MemoryJournal journal;
};

enum class Removal { removed, gone, differs, unsettled };

using Transform = std::function<std::optional<QString>(const std::optional<QString> &current)>;
using Condition = std::function<bool(const QString &text)>;
using PlaceStep = std::function<void(const QString &staged)>;

// A new note. Throws `unreadable` when presence is unknown, `title` with
// `taken` when the name is present (or turns up before the move). Run inside
// coordinatedAccess(note, replacing).
void create(const QString &note, const QString &text, const MemoryJournal &journal);
// Rewrites the note from the transform of its current text (none when
// absent); a transform giving none writes nothing. Throws `symlink`,
// `unreadable`, `changed` and the read, transform and write errors. Run
// inside coordinatedAccess(note, merging).
void update(const QString &note, const Transform &transform, const MemoryJournal &journal,
            bool answer);
// Deletes the note when the condition holds for its text and returns that
// text. Throws `notFound`, `symlink`, `changed` and the read, condition and
// removal errors. No journal entry. Run inside coordinatedAccess(note, deleting).
QString deleteIf(const QString &note, const Condition &condition);
// Renames the note through a hop name; takes the source's coordination
// itself. A destination that is the source under another letter case
// passes. Throws `symlink`, `title` with `taken` and the move errors.
void renameByHop(const QString &source, const QString &destination, const MemoryJournal &journal);

// What the note held when the new text was made from it: its text's hash,
// or none when there was no note.
struct BasedOn
{
    std::optional<QString> hash;
};

// Writes a verified, journaled staged file and hands it to `place`. Throws
// the write error, `writeNotConfirmed`, or the place step's error. The
// entries `alongside` (for files the place step may make) are journaled in
// the same change as the staged file's, and dropped when the write fails
// before the place step; once the place step runs they are its own. The
// journal records the note's text as `basedOn` (read afresh when not given)
// as the one the staged text may replace after a crash.
void stageAndPlace(const QString &text, const QString &note, const MemoryJournal &journal,
                   bool answer, const PlaceStep &place, const QList<MemoryJournal::Entry> &alongside = {},
                   const std::optional<BasedOn> &basedOn = std::nullopt);
// The journal entry of a backup replacing the note's text of `originalHash`
// by that of `newHash`, with a fresh backup name; not yet journaled.
MemoryJournal::Entry backupEntry(const QString &note, const QString &originalHash, const QString &newHash,
                                 const MemoryJournal &journal);
// Puts the staged file in the note's place, keeping the old text in a
// backup until the new state is confirmed, and syncs the folder once before
// the backup's entry leaves the journal. `expectedHash` none: the note is
// expected to be absent. `journaledBackup`: the backup's entry, journaled
// already (see backupEntry); without one it is journaled here. Throws
// `unreadable`, `changed`, StagingKept or the system's error.
void replaceWithBackup(const QString &staged, const QString &note,
                       const std::optional<QString> &expectedHash, const QString &newHash,
                       const MemoryJournal &journal,
                       const std::optional<MemoryJournal::Entry> &journaledBackup = std::nullopt);
// Removes the backup and its entry when the note is in a known state.
void finishBackup(const QString &note, const Backup &backup) noexcept;
// Removes the file only while its text still has the hash.
Removal removeIfUnchanged(const QString &path, const QString &expectedHash) noexcept;
// A verified, journaled copy of `bytes` beside the note, renamed into the
// note's place when `placeNow` and the name is free. True when the copy was
// written and read back.
bool stageBytes(const QByteArray &bytes, const QString &note, const MemoryJournal &journal,
                bool placeNow) noexcept;
// Moves the staged file to the note's name; `title` with `taken` when the
// name is held, else the move's error.
void moveIntoPlace(const QString &staged, const QString &note);

// Proves that `folder` can take a new file and rename it, as every note
// write needs: an empty hidden file is written and moved to a second hidden
// name, both journaled under `identity` in `defaults` first and removed
// after. Throws the write's error, or `cannotRename` when the move fails. A
// leftover it cannot remove stays journaled for the recovery pass.
void checkRename(const QString &folder, UserDefaults *defaults, const QString &identity);

namespace detail {
// The file-system steps the writes are made of. Tests swap them to fail one
// step or to change the folder between two steps; the defaults are below.
struct WriteSteps
{
    // Writes a new file whole or not at all (an anonymous file filled and
    // synced, then linked under the name); fails with EEXIST when the name is
    // taken. The folder is not synced: the step that moves the file into
    // place does that.
    std::function<FileOps::Result(const QString &path, const QByteArray &bytes)> writeNew;
    // Renames only when the target name is free (EEXIST otherwise), then
    // syncs the folder so the new name outlasts a power loss.
    std::function<FileOps::Result(const QString &from, const QString &to)> moveExclusive;
    // Swaps two names atomically. The folder is synced once the replacement
    // is settled, as after the two steps below.
    std::function<FileOps::Result(const QString &a, const QString &b)> exchange;
    // Gives an existing file a second name (EEXIST when taken).
    std::function<FileOps::Result(const QString &existing, const QString &newName)> linkBackup;
    // Puts `from` in place of `to` in one rename.
    std::function<FileOps::Result(const QString &from, const QString &to)> replace;
};
WriteSteps defaultWriteSteps();

// Uses `steps` until destroyed. For tests; not for use while writes run.
class ScopedWriteSteps
{
public:
    explicit ScopedWriteSteps(WriteSteps steps);
    ~ScopedWriteSteps();
    ScopedWriteSteps(const ScopedWriteSteps &) = delete;
    ScopedWriteSteps &operator=(const ScopedWriteSteps &) = delete;

private:
    WriteSteps m_previous;
};
} // namespace detail

} // namespace MemoryFiles
