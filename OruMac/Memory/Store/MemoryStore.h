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
#include "OruMac/Memory/Store/MemoryCatalog.h"
#include "OruMac/Memory/Store/MemoryJournal.h"
#include "OruMac/Memory/Store/MemoryLocation.h"
#include "OruMac/Memory/Store/MemoryNote.h"
#include "OruMac/Memory/Store/MemoryStoreError.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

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
};
