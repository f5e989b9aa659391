/*
 * Checks titles and texts, takes the location lock and hands the reading or changing of a note to
 * MemoryLocation. Writes carry a context of store, wash generation, force flag and expected store
 * identity, which checkWrite compares with the current state. The static steps near the end work
 * on a folder path they are given and need no store object. Methods that hold the location lock
 * call others that take it again, so it must be a lock its holder can re-enter. The saving,
 * updating and removing methods raise the revision only after releasing it, so listeners never run
 * under the lock.
 */
#include "oru/Memory/Store/MemoryStore.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ServiceSlot.h"
#include "oru/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>

#include <system_error>

namespace {

using Case = MemoryStoreError::Case;

const QLoggingCategory &memoryStoreLog()
{
    return ORU_LOG_APP("memory.store");
}

// The most UTF-16 units a note's text may hold.
constexpr qsizetype kLongestText = MemoryCatalog::kLongestText;

// A text the store would write: at most the limit, and free of the markers
// the answers use, so a note can never be read back as a memory block.
void checkNewText(const QString &text)
{
    // A text of exactly kLongestText units still passes.
    if (text.size() > kLongestText)
        throw MemoryStoreError(Case::tooLong);
    if (MemoryMarkers::MemoryBlock::containsReservedMarker(text))
        throw MemoryStoreError(Case::reservedMarker);
}

// A text found in the folder that the store will not treat as a note.
void checkFoundText(const QString &text)
{
    // The same two tests as in checkNewText, but the errors speak of a file that was found, not of
    // a text being saved.
    if (text.size() > kLongestText)
        throw MemoryStoreError(Case::tooLarge);
    if (MemoryMarkers::MemoryBlock::containsReservedMarker(text))
        throw MemoryStoreError(Case::notANote);
}

void checkTitle(const QString &title)
{
    if (const auto problem = MemoryTitle::problem(title))
        throw MemoryStoreError::title(*problem);
}

// Trims white space and line breaks at both ends (QString::trimmed takes
// both, including NEL, LS and PS).
QString trimmedTitle(const QString &title)
{
    return title.trimmed();
}

// The note's title as the journal names it ("Groceries.md" -> "Groceries").
QString titleOfSource(const QString &source)
{
    if (auto title = MemoryTitle::fromFileName(source))
        return *title;
    // A name that fromFileName does not accept still loses a final ".md", in capitals or not, and
    // any other name is returned whole, so an error message has something to show.
    return source.endsWith(QStringLiteral(".md"), Qt::CaseInsensitive) ? source.chopped(3) : source;
}

} // namespace

MemoryStore::MemoryStore(MemoryLocation location, QObject *parent)
    : QObject(parent), m_location(std::move(location))
{
}

MemoryStore::~MemoryStore()
{
    ServiceSlot<MemoryStore>::uninstall(this);
}

MemoryStore &MemoryStore::shared()
{
    return ServiceSlot<MemoryStore>::get([] {
        // Created without a parent, because Qt refuses to move an object that has one to another
        // thread.
        auto *store = new MemoryStore(MemoryLocation(AppPaths::applicationSupport() + QStringLiteral("/Memory"),
                                                     &UserDefaults::standard()));
        // The revision belongs to the interface thread, whichever thread
        // happened to ask first.
        if (auto *app = QCoreApplication::instance(); app && store->thread() != app->thread())
            store->moveToThread(app->thread());
        return store;
    });
}

void MemoryStore::install(MemoryStore *store)
{
    ServiceSlot<MemoryStore>::install(store);
}

// ---- revision

void MemoryStore::bumpRevision()
{
    // The revision is a plain integer without a lock, so it is raised only in the thread the store
    // lives in.
    if (QThread::currentThread() == thread()) {
        raiseRevisionHere();
        return;
    }
    // With the store as the context object, Qt drops the queued call if the store is destroyed
    // before it runs.
    QMetaObject::invokeMethod(this, [this] { raiseRevisionHere(); }, Qt::QueuedConnection);
}

void MemoryStore::raiseRevisionHere()
{
    // Raised before the signal, so a directly connected slot already reads the new number.
    ++m_revision;
    emit revisionChanged();
}

// ---- wash generation

void MemoryStore::requireWashGeneration(std::optional<qint64> generation) const
{
    // Work that captured generation 3 fails here once a wash has raised it to 4.
    if (generation && *generation != washGeneration())
        throw MemoryStoreError(Case::washed);
}

qint64 MemoryStore::washGeneration() const
{
    std::lock_guard guard(*m_location.lock);
    // The settings are read once and the cached number answers from then on. A missing value, or a
    // location without settings, counts as generation 0.
    if (!m_washGeneration) {
        m_washGeneration = m_location.defaults
            ? m_location.defaults->int64Or(QString::fromLatin1(MemoryLocation::kWashGenerationKey), 0)
            : 0;
    }
    return *m_washGeneration;
}

void MemoryStore::raiseWashGeneration()
{
    // Held across the read and the write of the number, so two raises at once cannot both arrive
    // at the same generation.
    std::lock_guard guard(*m_location.lock);
    const qint64 next = washGeneration() + 1;
    // The cache is set before the slower write to disk, so work begun earlier is stale in this run
    // even when that write fails.
    m_washGeneration = next;
    if (m_location.defaults
        && !m_location.defaults->setDurably(QString::fromLatin1(MemoryLocation::kWashGenerationKey), next))
        qCWarning(memoryStoreLog()) << "the wash generation did not reach the disk; it holds for this run and is written again"
                         << "with the next settings change";
}

std::optional<QString> MemoryStore::folderName() const
{
    const UserDefaults *defaults = m_location.defaults;
    // The stored bookmark alone decides whether a folder is linked; a stored name without one is
    // ignored.
    if (!defaults || !defaults->dataValue(QString::fromLatin1(MemoryLocation::kBookmarkKey)))
        return std::nullopt;
    return defaults->stringValue(QString::fromLatin1(MemoryLocation::kFolderNameKey))
        .value_or(QString::fromLatin1(kLinkedFolderFallbackName));
}

// ---- notes

std::optional<MemoryNote> MemoryStore::withNotes(const QString &title) const
{
    std::lock_guard guard(*m_location.lock);
    const QString identity = m_location.storeIdentity();
    return m_location.readNote(title, identity);
}

void MemoryStore::saveNote(const QString &title, const QString &text,
                           const std::optional<QString> &expectedIdentity, qint64 generation, bool force)
{
    checkTitle(title);
    checkNewText(text);
    {
        std::lock_guard guard(*m_location.lock);
        // The title is used as given; unlike the editor's save below, this one does not trim it.
        m_location.createNote({this, generation, force, expectedIdentity}, title, text);
    }
    bumpRevision();
}

MemoryStore::EditSaved MemoryStore::saveNote(const QString &title, const QString &text,
                                             const std::optional<Replacing> &replacing, qint64 generation,
                                             bool force)
{
    // Trimmed first, so the checks, the key comparison and the rename all work with the same
    // title.
    const QString newTitle = trimmedTitle(title);
    checkTitle(newTitle);
    checkNewText(text);

    EditSaved saved;
    {
        std::lock_guard guard(*m_location.lock);
        // The lock stays held from this check through the rename, which matters because renameNote
        // makes no generation check of its own.
        if (!force && generation != washGeneration())
            throw MemoryStoreError(Case::washed);

        if (!replacing) {
            m_location.createNote({this, generation, force, std::nullopt}, newTitle, text);
            saved.written = true;
            saved.renamed = true;
        } else {
            // A change of capitals alone, "groceries" to "Groceries", keeps the title key and so
            // skips the test for a free title; that test would find the very note being edited.
            const Replacing &edited = *replacing;
            // A new title must be free before anything is written, so a
            // refused rename never leaves a half-done edit behind.
            if (MemoryTitle::key(edited.title) != MemoryTitle::key(newTitle)
                && m_location.readNote(newTitle, m_location.storeIdentity()))
                throw MemoryStoreError::title(MemoryTitle::Problem::taken);
            checkTitle(edited.title);

            const MemoryLocation::Change overEdited = [&](const std::optional<QString> &current)
                -> std::optional<QString> {
                // Say the edit turned "a" into "b". A file still reading "a" matches the expected
                // hash and gets "b"; one already reading "b" needs no write and is no conflict;
                // one reading "c", or no file at all, fails as changed. The comparison with the
                // new text must come before the hash test, or the second case would be refused.
                if (!current)
                    throw MemoryStoreError(Case::changed);
                if (*current == text)
                    return std::nullopt;
                if (MemoryFiles::contentHash(*current) != edited.expected)
                    throw MemoryStoreError(Case::changed);
                return text;
            };
            saved.written = m_location.changeNote({this, generation, force, edited.folder}, edited.title, {},
                                                  overEdited, false);

            // Compared exactly, not by key, so a change of capitals still goes through the rename.
            if (edited.title == newTitle) {
                saved.renamed = true;
            } else {
                // The new text may already be in the file at this point. A failure is therefore
                // thrown on only when nothing was written; otherwise it is logged and returned in
                // renameError, with written true and renamed false.
                try {
                    renameNote(edited.title, newTitle);
                    saved.renamed = true;
                } catch (const MemoryStoreError &error) {
                    if (!saved.written)
                        throw;
                    qCWarning(memoryStoreLog()) << "the edited text was saved but the rename failed:" << error.what()
                                     << "- the note keeps its old title";
                    saved.renameError = error;
                } catch (const std::exception &error) {
                    if (!saved.written)
                        throw;
                    qCWarning(memoryStoreLog()) << "the edited text was saved but the rename failed:" << error.what()
                                     << "- the note keeps its old title";
                    saved.renameError = MemoryStoreError(Case::unreadable);
                }
            }
        }
    }
    // Raised after the lock is released: once for the text, once more for
    // the new title.
    if (saved.written)
        bumpRevision();
    // For an existing note, a new text alone raises the revision once, a new title alone once, and
    // both together twice. The titles are compared because renamed is also true when the title
    // stayed the same.
    if (replacing && saved.renamed && replacing->title != newTitle)
        bumpRevision();
    return saved;
}

void MemoryStore::renameNote(const QString &from, const QString &to) const
{
    m_location.withNotesFolder([&](const QString &folder) {
        // The strict search throws when several files share the title key, rather than moving one
        // of them by guess.
        const FindResult found = findNote(folder, from, true);
        if (!found.entry)
            throw MemoryStoreError(Case::notFound);
        // Bound to the current store identity, because journal entries are matched to a folder by
        // that identity when unfinished work is looked up.
        const MemoryJournal journal(m_location.defaults, m_location.storeIdentity());
        MemoryFiles::renameByHop(found.entry->path, MemoryFiles::childPath(folder, to + QStringLiteral(".md")), journal);
    });
}

void MemoryStore::updateNote(const QString &title, const std::optional<QString> &expectedIdentity,
                             qint64 generation, bool force, bool fromAnswer,
                             const MemoryLocation::BeforeWrite &beforeWrite,
                             const MemoryLocation::Change &transform)
{
    checkTitle(title);
    bool written = false;
    {
        std::lock_guard guard(*m_location.lock);
        written = m_location.changeNote({this, generation, force, expectedIdentity}, title, beforeWrite, transform,
                                        fromAnswer);
    }
    // A transform that leads to no write leaves the revision alone, so views do not re-read
    // unchanged notes.
    if (written)
        bumpRevision();
}

QString MemoryStore::removeNote(const QString &title, const std::optional<QString> &expectedIdentity,
                                qint64 generation, bool force,
                                const std::function<bool(const QString &text)> &predicate)
{
    QString removed;
    {
        std::lock_guard guard(*m_location.lock);
        removed = m_location.removeNote({this, generation, force, expectedIdentity}, title, predicate);
    }
    // Reached only when the removal did not throw, so a refused removal raises nothing.
    bumpRevision();
    return removed;
}

MemoryCatalog MemoryStore::loadCatalog() const
{
    std::lock_guard guard(*m_location.lock);
    return m_location.loadCatalog(m_location.storeIdentity(), *this);
}

MemoryCatalog MemoryStore::listTitles() const
{
    return m_location.listTitles();
}

// ---- launch recovery

void MemoryStore::setLaunchRecovery(QFuture<void> task)
{
    // A lock of its own, so that setting or asking for the task does not wait behind a store
    // operation that holds the location lock while it works in the folder.
    std::lock_guard guard(m_launchLock);
    m_launchRecovery = std::move(task);
}

std::optional<QFuture<void>> MemoryStore::launchRecovery() const
{
    std::lock_guard guard(m_launchLock);
    // The copy shares its state with the stored future, so a caller can wait on it after the lock
    // is released.
    return m_launchRecovery;
}

// ---- folder-side steps

MemoryStore::FindResult MemoryStore::findNote(const QString &folder, const QString &title, bool strict)
{
    const QList<MemoryFiles::Entry> candidates = MemoryFiles::findByNormalizedName(title, folder);
    if (candidates.isEmpty())
        return {};
    // A single candidate is accepted even when its title is spelled differently from the one asked
    // for; the entry carries the file's own title.
    if (candidates.size() == 1)
        return {candidates.first(), false};
    // With "Groceries.md" and "groceries.md" both present, a lenient search for "Groceries"
    // returns the first, flagged as sharing its name. A lenient search for "GROCERIES" equals
    // neither and throws, and a strict search throws for all three spellings.
    if (!strict) {
        for (const MemoryFiles::Entry &candidate : candidates) {
            if (candidate.title == title)
                return {candidate, true};
        }
    }
    throw MemoryStoreError(Case::sameName);
}

std::optional<MemoryNote> MemoryStore::readStep(const QString &folder, const QString &title,
                                                const QString &identity)
{
    const FindResult found = findNote(folder, title, false);
    if (!found.entry)
        return std::nullopt;
    const MemoryFiles::Entry &entry = *found.entry;
    // The size in bytes is tested before reading, so an oversized file is never loaded. The limit
    // in UTF-16 units can only be tested on the decoded text, in checkFoundText.
    if (entry.size > MemoryFiles::kNoteByteLimit)
        throw MemoryStoreError(Case::tooLarge);
    const QString text = MemoryFiles::coordinatedRead(entry.path, [](const QString &path) {
        return MemoryFiles::readText(path);
    });
    checkFoundText(text);
    return MemoryNote{entry.title, text, entry.modified, found.sameName, identity};
}

void MemoryStore::checkWrite(const MemoryLocation::WriteContext &context, bool removing) const
{
    // Keeps the generation and the identity from changing between the two comparisons.
    std::lock_guard guard(*m_location.lock);
    const MemoryStore &store = context.store ? *context.store : *this;
    if (!context.force && context.generation != store.washGeneration())
        throw MemoryStoreError(Case::washed);
    // The force flag lifts only the generation check; a write meant for another folder is refused
    // even when forced. A context without an identity accepts whichever folder is current.
    if (context.identity && *context.identity != store.location().storeIdentity())
        throw MemoryStoreError(removing ? Case::unavailable : Case::changed);
}

QList<MemoryNote> MemoryStore::readAllStep(const QString &folder, const QString &identity)
{
    QList<MemoryNote> notes = MemoryFiles::readFolderNotes(folder);
    if (!identity.isEmpty()) {
        for (MemoryNote &note : notes)
            note.folder = identity;
    }
    return notes;
}

void MemoryStore::journalCheckStep(const QString & /*folder*/, const MemoryLocation::IdentitySnapshot &journal)
{
    // Entries of other folders do not block this one, and entries without a source are passed
    // over, as they name no note to report. The first match is thrown, so one error stands for
    // however many entries are unfinished.
    for (const MemoryJournal::Entry &entry : MemoryJournal::load(journal.defaults)) {
        if (entry.folder == journal.identity && entry.source)
            throw MemoryStoreError::unreadableNote(titleOfSource(*entry.source));
    }
}
