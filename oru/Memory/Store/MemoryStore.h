#pragma once
// The one object through which the whole program reads and changes the
// person's notes. A note is a top-level ".md" file of the notes folder (the
// app's own "Memory" folder or a folder the person linked); its title is the
// file name without ".md" and its text is the file's text.
//
// Every operation may be called from any thread and blocks it while it works
// in the folder; each takes the location's lock for its whole run, so store
// operations run one at a time and a wash cannot slip between a write's
// checks and the write. `revision` belongs to the interface thread: it rises
// by one after every change of the notes so views re-read them.
#include "oru/Memory/Store/MemoryCatalog.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Memory/Store/MemoryLocation.h"
#include "oru/Memory/Store/MemoryNote.h"
#include "oru/Memory/Store/MemorySkills.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Platform/Async.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

class UserDefaults;

// What a store step run by MemoryStore::runAfterRecovery gives back; a step
// may take the caller's CancelToken.
template <typename Body, bool takesToken = std::is_invocable_v<Body &, CancelToken>>
struct MemoryStepResult
{
    using type = std::invoke_result_t<Body &>;
};
template <typename Body>
struct MemoryStepResult<Body, true>
{
    using type = std::invoke_result_t<Body &, CancelToken>;
};

class MemoryStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
public:
    // What an editor replaces: the note's title, the SHA-256 of its text and
    // the store identity when the edit began.
    struct Replacing
    {
        QString title;
        QString expected;
        std::optional<QString> folder;
        bool operator==(const Replacing &other) const = default;
    };

    // What an editor's save did. It throws when nothing landed; once the
    // edited text is written it returns, and a rename that then failed is
    // reported here with its error, so the caller can tell the person the
    // text was saved under the old title instead of claiming nothing was.
    struct EditSaved
    {
        bool written = false;  // a new text reached the note's file
        bool renamed = false;  // the note now has the new title
        // Set when the text stayed under the old title: why the rename
        // failed (a failure of the system's own reads as `unreadable`).
        std::optional<MemoryStoreError> renameError;
    };

    // The recovery pass over one notes folder; see MemoryRecovery.h.
    struct RecoveryPass;

    static constexpr const char *kLinkedFolderFallbackName = "Linked folder";

    explicit MemoryStore(MemoryLocation location, QObject *parent = nullptr);
    // Uninstalls itself when it is the shared store, so shared() never
    // hands out a freed store.
    ~MemoryStore() override;

    // The installed store; without one, a store over the app's data folder
    // and the standard settings, made on first use.
    static MemoryStore &shared();
    static void install(MemoryStore *store);

    const MemoryLocation &location() const { return m_location; }

    // ---- revision (interface thread)
    qint64 revision() const { return m_revision; }
    // Raises the revision by one; from another thread the raise is queued to
    // the interface thread and this returns at once.
    void bumpRevision();

    // ---- wash generation
    qint64 washGeneration() const;
    // Throws MemoryStoreError washed when a wash came after `generation` was
    // read; no generation is never stale.
    void requireWashGeneration(std::optional<qint64> generation) const;
    // Raises the generation by one, cached and stored, under the location lock.
    void raiseWashGeneration();

    // nothing when the notes live in the app; else the linked folder's name.
    std::optional<QString> folderName() const;

    // ---- notes
    std::optional<MemoryNote> withNotes(const QString &title) const;
    // A new note.
    void saveNote(const QString &title, const QString &text,
                  const std::optional<QString> &expectedIdentity, qint64 generation, bool force);
    // The editor's save: a new note without `replacing`; otherwise the edited
    // text over the note being edited, renamed when the title changed.
    EditSaved saveNote(const QString &title, const QString &text,
                       const std::optional<Replacing> &replacing, qint64 generation, bool force);
    void updateNote(const QString &title, const std::optional<QString> &expectedIdentity,
                    qint64 generation, bool force, bool fromAnswer,
                    const MemoryLocation::BeforeWrite &beforeWrite,
                    const MemoryLocation::Change &transform);
    QString removeNote(const QString &title, const std::optional<QString> &expectedIdentity,
                       qint64 generation, bool force,
                       const std::function<bool(const QString &text)> &predicate);
    MemoryCatalog loadCatalog() const;
    MemoryCatalog listTitles() const;

    // ---- journal and recovery
    // Settles the journal in the current notes folder; a folder that cannot
    // be reached leaves it as it is. Raises the revision when something settled.
    void replayJournal();
    // True while the journal holds unfinished work on the note of that title
    // in the current folder.
    bool isBeingRecovered(const QString &title) const;
    // The launch recovery, awaited by work that must not touch notes before
    // it has finished. Guarded by its own plain lock.
    void setLaunchRecovery(QFuture<void> task);
    std::optional<QFuture<void>> launchRecovery() const;

    // ---- folder-side steps, run inside the guarded folder access
    struct FindResult
    {
        std::optional<MemoryFiles::Entry> entry;
        bool sameName = false;  // several files share the title key
    };
    // The note file of a title: lenient picks the exactly equal title among
    // several, strict refuses several with `sameName`.
    static FindResult findNote(const QString &folder, const QString &title, bool strict);
    static std::optional<MemoryNote> readStep(const QString &folder, const QString &title,
                                              const QString &identity);
    void checkWrite(const MemoryLocation::WriteContext &context, bool removing) const;
    static MemoryCatalog catalogStep(const QString &folder, const QString &identity,
                                     const MemoryLocation::IdentitySnapshot &journal);
    static MemoryCatalog countStep(const QString &folder);
    // Every note of the folder, newest first; refuses with `sameNameNote` or
    // `unreadableNote` rather than leave a note out unseen. The notes carry
    // `identity` as their folder unless it is empty.
    static QList<MemoryNote> readAllStep(const QString &folder, const QString &identity);
    // Refuses with `unreadableNote` while the journal holds unfinished work on
    // a note of the snapshot's store identity.
    static void journalCheckStep(const QString &folder, const MemoryLocation::IdentitySnapshot &journal);
    // Settles a staging entry that was never verified: removes the leftover
    // when it is redundant, sets it aside as a side note otherwise. True when
    // settled.
    static bool settleUnverifiedStaging(const MemoryJournal::Entry &entry, const QString &folder,
                                        RecoveryPass &pass);

    // ---- copying notes between folders
    // The suffixes a copied note's title gets when its name is taken, in
    // the order they are recognised.
    static constexpr const char *kLinkSuffix = " (from O.ru)";
    static constexpr const char *kUnlinkSuffix = " (from folder)";
    static constexpr const char *kImportSuffix = " (imported)";
    // A created copy: its path and content hash.
    using CreatedCopy = std::pair<QString, QString>;
    // Writes the notes into `destination` without overwriting anything; a
    // note whose text is already there (under its title or an earlier copy's
    // title) is not written again. Journaled under `identity` in `defaults`
    // (none: not journaled). Paths in `excluded` are left out of matching.
    // Returns every created file's path with its content hash; files created
    // before a failure stay (and stay in `created`).
    static QHash<QString, QString> copyNotes(const QList<MemoryNote> &notes, const QString &destination,
                                             const QString &suffix, UserDefaults *defaults,
                                             const QString &identity, const QSet<QString> &excluded);
    static QHash<QString, QString> copyNotes(const QList<MemoryNote> &notes, const QString &destination,
                                             const QString &suffix, UserDefaults *defaults,
                                             const QString &identity, const QSet<QString> &excluded,
                                             QList<CreatedCopy> &created);
    // Moves the link clean-up's strays into the linked folder; never throws.
    static void moveStrays(const QList<MemoryFiles::Entry> &strays, const QString &linkedFolder) noexcept;

    // ---- settling unfinished writes of one folder
    // Settles the journal entries of `identity` inside `folder` and drops the
    // settled ones; throws `destinationUnfinished` when some remain.
    static void settleEarlierCopies(UserDefaults *defaults, const QString &identity, const QString &folder);
    // Settles `entries` inside `folder` without reading or writing a journal.
    static void settleFolderEntries(const QString &folder, const QList<MemoryJournal::Entry> &entries) noexcept;
    // A journaled creation whose temporary file is still there: true when
    // settled (the file is gone or was placed).
    static bool settleCreation(const MemoryJournal::Entry &entry, const QString &temporary,
                               const QString &folder, RecoveryPass &pass);

    // ---- linking and unlinking the notes folder
    // What a link still owes the app's storage, kept in the settings store
    // until done: the notes copied out of it (title key -> content hash of
    // their text then) and the file names of the note files that were not
    // copied as notes. Stored as the UTF-8 JSON object
    // {"originals": {key: hash}, "strays": [name]}; both keys are required.
    struct LinkCleanup
    {
        static constexpr const char *kDefaultsKey = "oru-memory-link-cleanup-pending";

        QMap<QString, QString> originals;
        QStringList strays;

        bool isEmpty() const { return originals.isEmpty() && strays.isEmpty(); }
        bool operator==(const LinkCleanup &other) const = default;

        // Builds the record of one link (the first of two same-keyed notes
        // gives the hash) and stores it.
        static LinkCleanup record(const QList<MemoryNote> &copied, const QList<MemoryFiles::Entry> &strays,
                                  UserDefaults *defaults);
        // The stored record; nothing when absent or undecodable.
        static std::optional<LinkCleanup> load(const UserDefaults *defaults);
        // Stores the record, or removes the key for nothing (or when the
        // record cannot be encoded). Waits for the disk.
        static void save(const std::optional<LinkCleanup> &cleanup, UserDefaults *defaults);
        static std::optional<LinkCleanup> decode(const QByteArray &bytes);
        QByteArray encode() const;
    };

    // What an unlink did with the linked folder's notes.
    enum class Unlinked {
        copiedBack,     // every note of the folder is now in the app too
        nothingCopied,  // the folder could not be reached: forgotten, nothing copied
    };
    // What the person is told when the folder was forgotten without copying.
    static constexpr const char *kNothingCopiedBack =
        "The notes folder could not be reached, so no notes were copied back into this app. "
        "They are still in that folder.";

    // Makes `folder` the notes folder: the app's notes are copied into it
    // (never over a file there), the link is stored, and the app's copies
    // are cleaned up. A `generation` older than the current wash generation
    // fails with `washed`; none means the current one. On failure the
    // previous place stays in force and the copies it made are removed
    // unless someone changed them.
    void linkFolder(const QString &folder, std::optional<qint64> generation = std::nullopt);
    // Copies the linked folder's notes back into the app and forgets the
    // folder. Nothing in the folder is deleted.
    Unlinked unlinkFolder(std::optional<qint64> generation = std::nullopt);
    // Fails with `unreadableNote` while the journal holds an unfinished
    // write of the current store.
    void refuseUnfinishedWork() const;
    // Runs the pending link clean-up, if any, against the folder linked now;
    // never throws. Raises the revision when it ran.
    void runPendingLinkCleanup();
    // The launch's settling of the notes: the journal, then the pending
    // link clean-up. Blocks; never throws.
    void runLaunchRecovery();
    // Runs runLaunchRecovery() and then `completion` on a worker thread and
    // keeps the task as launchRecovery().
    void startLaunchRecovery(std::function<void()> completion);
    // Removes a file only while its text still has `hash`, under its
    // coordination. True when removed.
    static bool deleteWhenUnchanged(const QString &path, const QString &hash) noexcept;

    // ---- export, import and copying notes out; the wash
    // Exports and shared notes are written into an export folder of their
    // own in the private temporary folder and handed to the views, which let
    // the person save or share the file and then discard it; whatever is
    // left is removed at the next launch and by the wash. Every operation
    // takes the wash generation the caller captured (nothing: the current
    // one) and fails with `washed` when a wash happened since.
    static constexpr const char *kExportFolderPrefix = "oru-memory-export-";
    static constexpr const char *kExportArchiveName = "O.ru Memory.zip";
    static constexpr const char *kExportNoun = "notes";
    static constexpr const char *kExportAdvice = "Copy all notes to a folder instead.";
    static constexpr const char *kSkillsOfferedKey = "oru-skills-offered";
    // The path of "O.ru Memory.zip" in a new export folder: every note of
    // the notes folder as title + ".md", newest first, then the skill files.
    QString exportArchive(std::optional<qint64> generation = std::nullopt);
    // Places a copy of the export file at `destination` (replacing what is
    // there in one step), then removes the export folder.
    void saveExport(const QString &exportFile, const QString &destination, qint64 generation);
    // The path of title + ".md" in a new export folder, holding the text of
    // `note` as passed in.
    QString shareNote(const MemoryNote &note, std::optional<qint64> generation = std::nullopt);
    // Imports the chosen files as notes, with " (imported)" when a title is
    // taken and never writing a text that is already there. Unreadable or
    // unfit files are left out. Returns the number of files accepted.
    int importFiles(const QStringList &files, std::optional<qint64> generation = std::nullopt);
    // Copies every note into `destination` with " (from O.ru)" when a title
    // is taken; returns the number of notes read.
    int copyAllNotes(const QString &destination, std::optional<qint64> generation = std::nullopt);
    // Runs `writer` in a new export folder after the generation check and
    // returns its result; a failing writer's folder is removed.
    QString withExportFolder(qint64 generation, const std::function<QString(const QString &folder)> &writer);
    // A new, private export folder. Throws std::system_error.
    static QString makeExportFolder();
    // Copies imported notes into the resolved notes folder.
    QHash<QString, QString> importIntoFolder(const QString &folder, const QList<MemoryNote> &notes) const;
    // Removes the export folder that holds `exportFile` once the person saved
    // or shared it (or gave up). Anything that is not an export file of ours
    // is left alone. True when nothing of it is left.
    static bool discardExport(const QString &exportFile) noexcept;
    // Removes the export folders earlier runs left; the app calls it at
    // launch. Folders this run made are spared. True when every one was
    // removed (or none could be listed).
    static bool cleanExportLeftovers() noexcept;
    // Removes every export folder, this run's too (the wash).
    static bool removeExportFolders() noexcept;

    // Forgets everything Memory keeps: the app's notes folder, the link to a
    // chosen folder (not the folder itself), the journal, pending clean-ups,
    // identities, retained confirmations, skill secrets, export folders and
    // whatever the installed wash steps hold. Raises the wash generation
    // first, under the location lock, so work begun before fails with
    // `washed`. True when every removal succeeded. Never throws.
    bool wash() noexcept;
    // Unfinished writes journaled for the linked folder are settled inside it
    // by a background task after the wash; the newest such task, if any.
    static std::optional<QFuture<void>> washSettleTask();
    // A step the wash runs, under the location lock, with the new generation:
    // registries that hold entries by generation empty themselves and raise
    // their floor, remembered dismissals are dropped. Returns false when it
    // could not forget everything; throwing counts as false.
    using WashStep = std::function<bool(qint64 generation)>;
    void addWashStep(WashStep step);
    // The skills' part (files for an export, secrets for the wash).
    void setSkills(std::shared_ptr<MemorySkills> skills);
    std::shared_ptr<MemorySkills> skills() const;

    // ---- deleting and giving back notes outside an answer's own writes
    // What a delete confirmation read found: the note as it reads now
    // (nothing when no note has the title), the store identity of the read,
    // and whether the notes folder could not be reached (then no note).
    struct Confirming
    {
        std::optional<MemoryNote> note;
        QString folder;
        bool away = false;
        bool operator==(const Confirming &other) const = default;
    };
    // What a confirmed delete carries of the answer's write: the note's
    // title, the store identity the write belongs to, and the SHA-256 of the
    // text the person confirmed for deletion (none never matches).
    struct ConfirmedDelete
    {
        QString title;
        std::optional<QString> folder;
        std::optional<QString> confirmedHash;
        // The SHA-256 of `text` is the confirmed one; never without one.
        bool matchesConfirmedHash(const QString &text) const;
    };
    // Retains the confirmation `key` under the current store identity, then
    // reads the note. An unreachable folder answers `away` and keeps the
    // confirmation; any other failure releases it and is thrown.
    Confirming readForDeletion(const QString &title, const QString &key);
    // Removes the note only while its text is the one the person confirmed,
    // in the folder and wash generation of the write; returns the removed text.
    QString removeConfirmedNote(const ConfirmedDelete &write, qint64 generation);
    // Removes the note the views show only while its text is unchanged and it
    // is still in the folder it was read from (a note read without a folder
    // counts as read under "unknown"); returns the removed text.
    std::optional<QString> deleteNoteIfUnchanged(const MemoryNote &note, qint64 generation);
    // True when the current folder is `expectedIdentity` (when given) and no
    // note holds the title's key; false when the folder cannot be listed.
    // Never throws. Takes the location lock (callers may already hold it).
    bool canRestoreDeletedNote(const std::optional<QString> &expectedIdentity, const QString &title) const;
    // Writes the removed text back as a new note when its title is still
    // free in the same folder; false (nothing written) otherwise. Never
    // overwrites; the new note's own rules throw as saveNote does.
    bool restoreDeletedNote(const QString &title, const std::optional<QString> &expectedIdentity,
                            const QString &text, qint64 generation);

    // Waits (without blocking this thread) for the launch recovery, then runs
    // `body` on a worker and gives back its result or rethrows its failure.
    // A body that takes a CancelToken is handed `token`; a caller cancelled
    // before the body started gets `Cancelled` and the body never runs. The
    // awaiting thread must run an event loop (the interface thread does).
    // Pass a named callable: GCC 12 destroys a lambda written inline inside
    // a co_await expression twice.
    template <typename Body>
    auto runAfterRecovery(Body body, CancelToken token = {})
        -> QCoro::Task<typename MemoryStepResult<Body>::type>;
    // Ends once the launch recovery has ended (at once without one).
    QCoro::Task<void> launchRecovered() const;

signals:
    void revisionChanged();

private:
    void raiseRevisionHere();
    // Moves the note `from` to the title `to` through the journaled hop, in
    // the folder the location opens. Callers hold the location lock.
    void renameNote(const QString &from, const QString &to) const;

    MemoryLocation m_location;
    qint64 m_revision = 0;
    mutable std::optional<qint64> m_washGeneration;  // guarded by the location lock
    mutable std::mutex m_launchLock;
    std::optional<QFuture<void>> m_launchRecovery;   // guarded by m_launchLock
    // guarded by m_extrasLock
    mutable std::mutex m_extrasLock;
    std::shared_ptr<MemorySkills> m_skills = std::make_shared<MemorySkills>();
    QList<WashStep> m_washSteps;
    void washJournal();
    bool washAppStorage(qint64 generation);
};

// The place option's caption: where the notes live.
QString memoryPlaceCaption(const std::optional<QString> &folderName);

template <typename Body>
auto MemoryStore::runAfterRecovery(Body body, CancelToken token)
    -> QCoro::Task<typename MemoryStepResult<Body>::type>
{
    co_await launchRecovered();
    token.throwIfCancelled();
    if constexpr (std::is_invocable_v<Body &, CancelToken>) {
        auto work = [body = std::move(body), token]() mutable { return body(token); };
        co_return co_await onWorker(std::move(work));
    } else {
        co_return co_await onWorker(std::move(body));
    }
}
