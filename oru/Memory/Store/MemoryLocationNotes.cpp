// The guarded operations on the notes folder: each opens the folder through
// withNotesFolder() and runs one of the store's folder-side steps inside it,
// so no caller ever touches the notes folder by itself.
#include "oru/Memory/Store/MemoryLocation.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/MemoryRecovery.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/Log.h"

#include <system_error>

namespace {

using Case = MemoryStoreError::Case;

const QLoggingCategory &memoryLocationNotesLog()
{
    return ORU_LOG_APP("memory.location");
}

qsizetype lastSlash(const QString &path)
{
    // The result is -1 for a path without a slash, which callers can use directly: adding 1 gives
    // 0, the start of the string.
    return path.lastIndexOf(u'/');
}

bool hasNoteExtension(const QString &path)
{
    // Only the part after the last slash is tested, so a folder called "old.md" higher up does not
    // make "old.md/photo.png" a note. "Plan.MD" counts too, because case is ignored.
    return path.mid(lastSlash(path) + 1).endsWith(QStringLiteral(".md"), Qt::CaseInsensitive);
}

// The write guard of every writing step: the wash generation and the store
// identity the work was planned under, checked under the lock before the
// folder is looked into.
void guardWrite(const MemoryLocation &location, const MemoryLocation::WriteContext &context, bool removing)
{
    // The mutex is recursive, so a caller that already holds it gets through. This guard ends with
    // the function; it is the caller's own hold on `lock` that keeps the answer true until the
    // write is done.
    std::lock_guard guard(*location.lock);
    if (context.store) {
        // With a store, checkWrite() decides alone and the identity comparison below is not
        // reached.
        context.store->checkWrite(context, removing);
        return;
    }
    // Without a store there is no wash generation to compare; the place is
    // still checked.
    if (context.identity && *context.identity != location.storeIdentity())
        throw MemoryStoreError(removing ? Case::unavailable : Case::changed);
}

MemoryJournal journalOf(const MemoryLocation &location)
{
    // Settings and identity come from one snapshot, so the journal is tied to the place that is
    // current now. Callers build it after guardWrite() has accepted that place.
    const MemoryLocation::IdentitySnapshot snapshot = location.identitySnapshot();
    return MemoryJournal(snapshot.defaults, snapshot.identity);
}

} // namespace

std::optional<MemoryNote> MemoryLocation::readNote(const QString &title, const QString &identity) const
{
    // `identity` is handed on as given and is not compared with storeIdentity() here, so a caller
    // that cares whether the place has changed must check that itself.
    return withNotesFolder([&](const QString &folder) { return MemoryStore::readStep(folder, title, identity); });
}

QSet<QString> MemoryLocation::takenNames(const QString &prefix) const
{
    // The prefix is turned into a title key first, because the names it is matched against are
    // normalized as well; a raw prefix could miss a name that differs only in form.
    const QString key = MemoryTitle::key(prefix);
    bool opened = false;
    try {
        return withNotesFolder([&](const QString &folder) {
            // Set before any reading, this separates a folder that could not be opened from one
            // that failed while being listed. If the app's own folder turns out to be a symbolic
            // link, `opened` is still false and the `symlink` error reaches the caller unchanged;
            // a failure after this point, or in a linked folder, becomes `unavailable`.
            opened = true;
            return MemoryFiles::coordinatedRead(folder, [&](const QString &root) {
                return MemoryFiles::normalizedNamesWithPrefix(root, key);
            });
        });
    } catch (const MemoryStoreError &error) {
        // A title chosen from a partial set could take a name that is in use:
        // never answer with one.
        if (!opened && storeIdentity() == QLatin1String(kAppIdentity))
            throw;
        qCWarning(memoryLocationNotesLog()) << "the taken note names could not be listed:" << error.what()
                         << "- reporting the folder unavailable";
        throw MemoryStoreError(Case::unavailable);
    } catch (const std::system_error &error) {
        // The same rule for the system's own errors: a failed mkdir of the app's folder keeps its
        // error code for the caller.
        if (!opened && storeIdentity() == QLatin1String(kAppIdentity))
            throw;
        qCWarning(memoryLocationNotesLog()) << "the taken note names could not be listed:" << error.what()
                         << "- reporting the folder unavailable";
        throw MemoryStoreError(Case::unavailable);
    }
}

QList<MemoryNote> MemoryLocation::readAllNotes() const
{
    return withNotesFolder([](const QString &folder) { return MemoryStore::readAllStep(folder, QString()); });
}

QList<MemoryNote> MemoryLocation::readSettledNotes() const
{
    // The journal check and the reading share one opened folder, so both look at the same place.
    // The check comes first: if it throws, no notes are returned.
    return withNotesFolder([this](const QString &folder) {
        MemoryStore::journalCheckStep(folder, identitySnapshot());
        return MemoryStore::readAllStep(folder, QString());
    });
}

std::optional<QStringList> MemoryLocation::noteTitles() const
{
    return withNotesFolder([](const QString &folder) -> std::optional<QStringList> {
        const MemoryFiles::Walked walked = MemoryFiles::coordinatedRead(folder, [](const QString &root) {
            return MemoryFiles::walk(root, MemoryCatalog::kWalkLimit);
        });
        // A list that may lack a note is worse than none: the sheet would
        // say a note is not there when it is.
        if (walked.unread > 0 || walked.faults > 0 || walked.placeholders > 0)
            return std::nullopt;
        QStringList titles;
        for (const QString &path : walked.paths) {
            // A path that gives no entry is normally skipped. If it has a note's extension and its
            // presence is unknown, though, it may be a note that cannot be seen now, so the whole
            // answer becomes nothing instead of a list lacking one title.
            if (auto entry = MemoryFiles::Entry::fromPath(path)) {
                titles.append(entry->title);
                continue;
            }
            if (hasNoteExtension(path) && MemoryFiles::presence(path) == MemoryFiles::Presence::unknown)
                return std::nullopt;
        }
        return titles;
    });
}

MemoryCatalog MemoryLocation::loadCatalog(const QString &identity, const MemoryStore & /*store*/) const
{
    // Held across the whole catalog step, so the identity snapshot and the files are read under
    // the same hold. A caller that already has the lock may still call this.
    std::lock_guard guard(*lock);
    return withNotesFolder([&](const QString &folder) {
        return MemoryStore::catalogStep(folder, identity, identitySnapshot());
    });
}

MemoryCatalog MemoryLocation::listTitles() const
{
    // Takes no lock, so a write may be running at the same time and the result describes the
    // folder only as it was found.
    return withNotesFolder([](const QString &folder) { return MemoryStore::countStep(folder); });
}

void MemoryLocation::createNote(const WriteContext &context, const QString &title, const QString &text) const
{
    withNotesFolder([&](const QString &folder) {
        // Runs once the folder is open, so a linked folder that is gone is reported as
        // `unavailable` before any mismatch of generation or identity.
        guardWrite(*this, context, false);
        // Compared by normalized name, so a title that differs from an existing note only in form
        // is refused as taken, before the journal or the file is touched.
        if (!MemoryFiles::findByNormalizedName(title, folder).isEmpty())
            throw MemoryStoreError::title(MemoryTitle::Problem::taken);
        const QString note = MemoryFiles::childPath(folder, title + QStringLiteral(".md"));
        const MemoryJournal journal = journalOf(*this);
        MemoryFiles::coordinatedAccess(note, MemoryFiles::Writing::replacing, [&](const QString &path) {
            MemoryFiles::create(path, text, journal);
        });
    });
}

bool MemoryLocation::changeNote(const WriteContext &context, const QString &title, const BeforeWrite &beforeWrite,
                                const Change &change, bool fromAnswer) const
{
    return withNotesFolder([&](const QString &folder) {
        guardWrite(*this, context, false);
        const MemoryStore::FindResult found = MemoryStore::findNote(folder, title, true);
        // This tests bytes on disk, before the content is loaded; the checks further down count
        // UTF-16 units. The two differ: "é" is two bytes in UTF-8 but one unit.
        if (found.entry && found.entry->size > MemoryFiles::kNoteByteLimit)
            throw MemoryStoreError(Case::tooLarge);
        // Receives the title as stored, which may be written differently from the one asked for.
        // It runs before `change`, so it is called even when `change` then declines; if it throws,
        // nothing is written.
        if (beforeWrite)
            beforeWrite(found.entry ? found.entry->title : title);
        // An existing note keeps its file name, even when `title` is spelled differently.
        const QString target = found.entry ? found.entry->path : MemoryFiles::childPath(folder, title + QStringLiteral(".md"));

        bool written = false;
        // The limits are checked inside the update, on the text handed over at that moment, not on
        // what findNote() saw earlier. Problems with the existing text throw `tooLarge` or
        // `notANote`; problems with the new text throw `tooLong` or `reservedMarker`, so the
        // caller can tell which one to blame. A text of exactly kLongestText units passes.
        const MemoryFiles::Transform checked = [&](const std::optional<QString> &current) -> std::optional<QString> {
            if (current) {
                if (current->size() > MemoryCatalog::kLongestText)
                    throw MemoryStoreError(Case::tooLarge);
                if (MemoryMarkers::MemoryBlock::containsReservedMarker(*current))
                    throw MemoryStoreError(Case::notANote);
            }
            std::optional<QString> next = change(current);
            if (!next)
                return std::nullopt;
            if (next->size() > MemoryCatalog::kLongestText)
                throw MemoryStoreError(Case::tooLong);
            if (MemoryMarkers::MemoryBlock::containsReservedMarker(*next))
                throw MemoryStoreError(Case::reservedMarker);
            // Set after the last check, so a declined change returns false. A write that fails
            // after this throws, and the true value does not reach the caller.
            written = true;
            return next;
        };
        const MemoryJournal journal = journalOf(*this);
        MemoryFiles::coordinatedAccess(target, MemoryFiles::Writing::merging, [&](const QString &path) {
            MemoryFiles::update(path, checked, journal, fromAnswer);
        });
        return written;
    });
}

QString MemoryLocation::removeNote(const WriteContext &context, const QString &title,
                                   const std::function<bool(const QString &text)> &test) const
{
    return withNotesFolder([&](const QString &folder) {
        // Passing true makes a mismatched identity, when there is no store, read as `unavailable`
        // instead of `changed`.
        guardWrite(*this, context, true);
        const MemoryStore::FindResult found = MemoryStore::findNote(folder, title, true);
        if (!found.entry)
            throw MemoryStoreError(Case::notFound);
        if (found.entry->size > MemoryFiles::kNoteByteLimit)
            throw MemoryStoreError(Case::tooLarge);
        // Judges the text that deleteIf() passes in, so the decision rests on the content at
        // deletion and not on the earlier search.
        const MemoryFiles::Condition checked = [&](const QString &text) {
            if (text.size() > MemoryCatalog::kLongestText)
                throw MemoryStoreError(Case::tooLarge);
            if (MemoryMarkers::MemoryBlock::containsReservedMarker(text))
                throw MemoryStoreError(Case::notANote);
            // Without a test the condition answers false: leaving it out does not mean "delete
            // regardless".
            return test ? test(text) : false;
        };
        return MemoryFiles::coordinatedAccess(found.entry->path, MemoryFiles::Writing::deleting,
                                              [&](const QString &path) { return MemoryFiles::deleteIf(path, checked); });
    });
}

bool MemoryLocation::runRecovery(MemoryStore & /*store*/) const
{
    return withNotesFolder([this](const QString &folder) {
        MemoryStore::RecoveryPass pass(*this);
        return pass.run(folder);
    });
}
