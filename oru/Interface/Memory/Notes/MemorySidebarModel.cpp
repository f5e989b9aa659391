#include "oru/Interface/Memory/Notes/MemorySidebarModel.h"

#include "oru/Interface/Memory/Notes/MemoryNoteDeletion.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"

#include <QLoggingCategory>
#include <QVariantMap>

namespace {
Q_LOGGING_CATEGORY(sidebarLog, "oru.memory.sidebar")

// The reading a load runs on its worker.
struct CatalogRead
{
    MemoryStore *store;
    MemoryCatalog operator()() const { return MemoryReads::readCatalog(*store); }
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
    refreshRows();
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
    return m_listing.notesRead() && searching() && m_notes.count() == 0;
}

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

QString MemorySidebarModel::loadKey() const
{
    return QString::number(m_store.revision()) + QLatin1Char('#') +
           (m_lock.unlockedThisLaunch() ? QStringLiteral("true") : QStringLiteral("false"));
}

void MemorySidebarModel::appear()
{
    m_appeared = true;
    m_key.clear();
    keyMaybeChanged();
}

void MemorySidebarModel::keyMaybeChanged()
{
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
    self->m_appliedGeneration = generation;
    self->setListing(std::move(*read));
    emit self->settled();
}

void MemorySidebarModel::setListing(MemoryListing listing)
{
    const bool stateChanged = listing.state.index() != m_listing.state.index();
    m_listing = std::move(listing);
    refreshRows();
    if (stateChanged)
        emit listingChanged();
}

void MemorySidebarModel::refreshRows()
{
    const auto *all = m_listing.notesRead();
    m_notes.show(all ? MemoryListing::matching(*all, m_query) : QList<MemoryNote>{});
    emit shownChanged();
}

void MemorySidebarModel::askDelete(int row)
{
    if (auto note = m_notes.noteAt(row)) {
        m_deleteAsk.ask(std::move(*note));
        emit deleteAskChanged();
    }
}

void MemorySidebarModel::deleteCommand()
{
    if (m_selection.isEmpty())
        return;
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
        if (self->m_selection == note.title)
            self->setSelection(QString());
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
    if (*transfer == MemoryTransfer::importNotes) {
        setTransfer(kind);
        return;
    }
    if (!locked()) {
        setTransfer(kind);
        return;
    }
    const QPointer<MemorySidebarModel> self(this);
    m_lock.unlock([self, kind] {
        if (self)
            self->setTransfer(kind);
    });
}
