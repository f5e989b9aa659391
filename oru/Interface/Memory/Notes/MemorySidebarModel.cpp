/*
 * Feeds the notes list: it reads the notes, filters them by the typed query, and handles deleting
 * and import or export requests. A store or lock change goes through keyMaybeChanged to load,
 * whose result passes through setListing and refreshRows to the rows shown. Nothing is read before
 * appear() has been called, nor while Memory is locked. Reading and searching finish later on the
 * interface thread, so counters tell a current result from an overtaken one. The settled signal
 * marks the end of such work.
 */
#include "oru/Interface/Memory/Notes/MemorySidebarModel.h"

#include "oru/Interface/Memory/Notes/MemoryNoteDeletion.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/UserDefaults.h"

#include <QLoggingCategory>
#include <QVariantMap>

namespace {
Q_LOGGING_CATEGORY(sidebarLog, "oru.memory.sidebar")

// The reading a load runs on its worker.
struct CatalogRead
{
    // A plain pointer: the store must outlive a running reading, while the model may go away
    // during it.
    MemoryStore *store;
    MemoryCatalog operator()() const { return MemoryReads::readCatalog(*store); }
};

// The search a typed letter starts, on its worker: the notes are a shared
// copy, so the interface thread's list can change meanwhile.
struct SearchStep
{
    QList<MemoryNote> notes;
    QString query;
    QList<MemoryNote> operator()() const { return MemoryListing::matching(notes, query); }
};

} // namespace

MemorySidebarModel::MemorySidebarModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_store(store), m_lock(lock), m_defaults(defaults), m_unavailable(store, lock, defaults)
    , m_transfers(store, lock, defaults,
                  MemoryTransferPresenter::Host{[this](std::optional<QString> text) { setWorking(text.value_or(QString())); },
                                                [this](std::optional<MemoryNotice> notice) { setFailure(notice); }})
    , m_kept(store, defaults)
{
    connect(&m_transfers, &MemoryTransferPresenter::actionChanged, this, &MemorySidebarModel::transferChanged);
    // The starting value to compare with, so that the first keyMaybeChanged reports a lock change
    // only if there was one since construction.
    m_lastLocked = locked();
    connect(&m_store, &MemoryStore::revisionChanged, this, &MemorySidebarModel::keyMaybeChanged);
    connect(&m_lock, &MemoryLock::unlockedThisLaunchChanged, this, &MemorySidebarModel::keyMaybeChanged);
    m_defaults.observe(MemoryLock::kLockSettingKey, this, [this] { keyMaybeChanged(); });
}

MemorySidebarModel::~MemorySidebarModel() = default;

void MemorySidebarModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
    // True means the rows were replaced at once. Otherwise a search is running and emits settled
    // itself when it ends.
    if (refreshRows())
        emit settled();
}

void MemorySidebarModel::setSelection(const QString &selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    emit selectionChanged();
}

QString MemorySidebarModel::stateName() const
{
    if (m_listing.isLoading())
        return QStringLiteral("loading");
    if (m_listing.isUnavailable())
        return QStringLiteral("unavailable");
    return QStringLiteral("notes");
}

bool MemorySidebarModel::showsNoMatches() const
{
    return m_listing.notesRead() && shownSearch() && m_notes.count() == 0;
}

// Once a list has been read, exactly one of showsNoMatches, showsNotes and showsEmptyText holds;
// without one, all three are false.
bool MemorySidebarModel::showsNotes() const
{
    const auto *all = m_listing.notesRead();
    return all && !all->isEmpty() && !showsNoMatches();
}

bool MemorySidebarModel::showsEmptyText() const
{
    const auto *all = m_listing.notesRead();
    return all && all->isEmpty() && !showsNoMatches();
}

QString MemorySidebarModel::footer() const
{
    const auto *all = m_listing.notesRead();
    return all ? MemoryListing::keptLine(all->size()) : QString();
}

QString MemorySidebarModel::failureText() const
{
    // The sentence depends on the lock as well as on the failure, which is why keyMaybeChanged
    // emits failureChanged when the lock state turns.
    return m_failure ? m_failure->shown(locked()) : QString();
}

bool MemorySidebarModel::locked() const
{
    return memoryIsLocked(m_lock, m_defaults);
}

QString MemorySidebarModel::deleteTitle() const
{
    return m_deleteAsk.asking() ? PendingNoteDelete::dialogTitle(m_deleteAsk.note()->title) : QString();
}

QString MemorySidebarModel::transfer() const
{
    return m_transfers.actionName();
}

void MemorySidebarModel::setTransfer(const QString &transfer)
{
    m_transfers.setAction(MemoryTransfers::fromRaw(transfer));
}

QVariantList MemorySidebarModel::transferItems() const
{
    return MemoryTransfers::items();
}

void MemorySidebarModel::setWorking(const QString &working)
{
    if (working == m_working)
        return;
    m_working = working;
    emit workingChanged();
}

// Unlocking has to start a reading even when the store did not change: at revision 7 the key goes
// from "7#false" to "7#true".
QString MemorySidebarModel::loadKey() const
{
    return QString::number(m_store.revision()) + QLatin1Char('#') +
           (m_lock.unlockedThisLaunch() ? QStringLiteral("true") : QStringLiteral("false"));
}

void MemorySidebarModel::appear()
{
    m_appeared = true;
    // A real key contains "#", so it never equals the cleared one: each appearance reads the notes
    // again, unless Memory is locked.
    m_key.clear();
    keyMaybeChanged();
}

void MemorySidebarModel::keyMaybeChanged()
{
    // Lock changes are announced before the test for appear(), so bound views follow the lock even
    // while no reading is allowed yet.
    if (const bool nowLocked = locked(); nowLocked != m_lastLocked) {
        m_lastLocked = nowLocked;
        emit lockedChanged();
        emit failureChanged();
    }
    if (!m_appeared)
        return;
    const QString key = loadKey();
    if (key == m_key)
        return;
    m_key = key;
    // While Memory is locked nothing is read: the list keeps what it shows.
    if (locked())
        return;
    load(QPointer<MemorySidebarModel>(this), ++m_generation);
}

// The model can be destroyed while the reading is awaited. The store's address is therefore taken
// beforehand, and self is tested before the model is touched again.
QCoro::Task<void> MemorySidebarModel::load(QPointer<MemorySidebarModel> self, quint64 generation)
{
    MemoryStore *store = &self->m_store;
    std::optional<MemoryListing> read;
    try {
        const CatalogRead step{store};
        MemoryCatalog catalog = co_await store->runAfterRecovery(step);
        read = MemoryListing::notes(std::move(catalog.notes));
    } catch (const std::exception &failure) {
        qCWarning(sidebarLog) << "the notes folder could not be read:" << failure.what() << "- the list says so";
        read = MemoryListing::unavailable();
    }
    // A reading overtaken by a newer one is dropped; the newest one's stays.
    if (!self || generation < self->m_appliedGeneration)
        co_return;
    // The comparison is with the newest reading applied, not the newest started. With 2 and 3
    // under way, 2 still shows if it ends first and 3 then replaces it; if 3 ends first, 2 is
    // dropped.
    self->m_appliedGeneration = generation;
    self->setListing(std::move(*read));
    // With a search under way, its rows settle the reading.
    if (self->m_searchGeneration == self->m_shownGeneration)
        emit self->settled();
}

void MemorySidebarModel::setListing(MemoryListing listing)
{
    // The states are compared before the move overwrites the old one, and m_listing is set before
    // refreshRows, which builds the rows from it.
    const bool stateChanged = listing.state.index() != m_listing.state.index();
    m_listing = std::move(listing);
    refreshRows();
    if (stateChanged)
        emit listingChanged();
}

bool MemorySidebarModel::refreshRows()
{
    // The counter rises even when no search is needed, so clearing the field also overtakes a
    // search still running for the old query. While it differs from m_shownGeneration, a search is
    // under way.
    const quint64 generation = ++m_searchGeneration;
    const auto *all = m_listing.notesRead();
    // A query of white space alone counts as no search and shows the whole list; without a list
    // read, the rows become empty.
    if (!all || m_query.trimmed().isEmpty()) {
        m_shownGeneration = generation;
        showRows(all ? *all : QList<MemoryNote>{}, m_query);
        return true;
    }
    // Scoring every note's text for each typed letter would hold the
    // window still for milliseconds: the search runs on a worker and the
    // rows shown stay until its result comes.
    m_startingSearch = true;
    search(QPointer<MemorySidebarModel>(this), generation, *all, m_query);
    m_startingSearch = false;
    return false;
}

// The notes and the query are taken by value so that the coroutine owns them after the caller has
// returned and m_query has moved on.
QCoro::Task<void> MemorySidebarModel::search(QPointer<MemorySidebarModel> self, quint64 generation,
                                             QList<MemoryNote> notes, QString query)
{
    const SearchStep step{std::move(notes), query};
    std::optional<QList<MemoryNote>> found;
    try {
        found = co_await onWorker(step);
    } catch (const std::exception &failure) {
        qCWarning(sidebarLog) << "the notes search failed:" << failure.what() << "- the rows stay as they were";
    }
    // A worker can finish before the search is awaited, and the search
    // then goes on inside the call that started it (a typed letter, a new
    // reading): its rows wait for the event loop, so the rows never change
    // inside that call.
    if (self && self->m_startingSearch) {
        OnceBox<void> nextTurn;
        postToMain([nextTurn] { nextTurn.fulfil(); });
        co_await nextTurn;
    }
    // A search overtaken by a newer query or reading is dropped.
    if (!self || generation != self->m_searchGeneration)
        co_return;
    // Marked as shown even after a failed search. Otherwise the search would seem to be still
    // running, and later readings would leave settled to it.
    self->m_shownGeneration = generation;
    if (found)
        self->showRows(*found, query);
    emit self->settled();
}

void MemorySidebarModel::showRows(const QList<MemoryNote> &rows, const QString &query)
{
    // The query these rows answer, which can lag behind m_query while a search runs.
    m_shownQuery = query;
    m_notes.show(rows);
    emit shownChanged();
}

void MemorySidebarModel::askDelete(int row)
{
    // The question holds the note itself, not its row number, so rows that change while the dialog
    // is open cannot turn the delete towards another note.
    if (auto note = m_notes.noteAt(row)) {
        m_deleteAsk.ask(std::move(*note));
        emit deleteAskChanged();
    }
}

void MemorySidebarModel::deleteCommand()
{
    if (m_selection.isEmpty())
        return;
    // The selected title may be missing from the rows, for instance when a search filters it out;
    // then nothing is asked.
    if (const int row = m_notes.rowOf(m_selection); row >= 0)
        askDelete(row);
}

void MemorySidebarModel::cancelDelete()
{
    if (m_deleteAsk.cancel())
        emit deleteAskChanged();
}

void MemorySidebarModel::confirmDelete()
{
    std::optional<MemoryNote> note = m_deleteAsk.take();
    if (!note)
        return;
    emit deleteAskChanged();
    // The generation of the moment of the click: a wash after it refuses the delete.
    deleteNote(QPointer<MemorySidebarModel>(this), std::move(*note), m_store.washGeneration());
}

// The note was moved in and the wash generation copied at the click, so neither depends on what
// the list shows by the time the delete runs.
QCoro::Task<void> MemorySidebarModel::deleteNote(QPointer<MemorySidebarModel> self, MemoryNote note,
                                                 qint64 washGeneration)
{
    const NoteDeleted deleted = co_await deleteNoteIfUnchanged(&self->m_store, note, washGeneration);
    const std::exception_ptr failure = deleted.failure;
    if (!self)
        co_return;
    if (failure) {
        qCWarning(sidebarLog) << "a note was not deleted:" << failureForLog(failure);
        self->setFailure(MemoryNotice::fromFailure(failure, QStringLiteral("This note could not be read")));
    } else {
        // The person may have selected another note during the wait, so the selection is cleared
        // only if it still names the deleted one.
        if (self->m_selection == note.title)
            self->setSelection(QString());
        // A delete that worked also takes away the sentence left by an earlier failure.
        self->setFailure(std::nullopt);
    }
    emit self->settled();
}

void MemorySidebarModel::setFailure(std::optional<MemoryNotice> failure)
{
    if (failure == m_failure)
        return;
    m_failure = std::move(failure);
    emit failureChanged();
}

void MemorySidebarModel::askTransfer(const QString &kind)
{
    const std::optional<MemoryTransfer> transfer = MemoryTransfers::fromRaw(kind);
    if (!transfer)
        return;
    // An import is offered even while Memory is locked; the other kinds go on to the lock test
    // below.
    if (*transfer == MemoryTransfer::importNotes) {
        setTransfer(kind);
        return;
    }
    if (!locked()) {
        setTransfer(kind);
        return;
    }
    // The unlock callback can come after the model is gone, so it holds a guarded pointer and its
    // own copy of the kind.
    const QPointer<MemorySidebarModel> self(this);
    m_lock.unlock([self, kind] {
        if (self)
            self->setTransfer(kind);
    });
}
