/*
 * Carries the three transfers of notes from the screen's choice to the store and back as
 * coroutines. Copying and importing go from setAction through picked to start and transferTask;
 * exporting does its work first, then waits for the save panel and ends in saveTask or a discard.
 * The store's work is passed to runAfterRecovery as small callables, and after a wait the
 * presenter is reached only through a QPointer, since it may be gone by then.
 */
#include "oru/Interface/Memory/Notes/MemoryTransfer.h"

#include "oru/Interface/Memory/Notes/MemoryListing.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Async.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(transferLog, "oru.memory.transfer")

struct CopyStep
{
    // A plain pointer, as in the other steps, so the store must outlive the run. The remaining
    // members are copies and do not lean on the caller's variables.
    MemoryStore *store;
    QString folder;
    qint64 generation;
    int operator()() const { return store->copyAllNotes(folder, generation); }
};

struct ImportStep
{
    MemoryStore *store;
    QStringList files;
    qint64 generation;
    int operator()() const { return store->importFiles(files, generation); }
};

struct ExportStep
{
    MemoryStore *store;
    qint64 generation;
    QString operator()() const { return store->exportArchive(generation); }
};

struct SaveExportStep
{
    MemoryStore *store;
    QString zip;
    QString destination;
    qint64 generation;
    void operator()() const { store->saveExport(zip, destination, generation); }
};

} // namespace

namespace MemoryTransfers {

const QList<MemoryTransfer> &all()
{
    // items() lists the actions in this order and fromRaw() searches this list, so an action
    // missing here can be neither offered nor found by name.
    static const QList<MemoryTransfer> actions{MemoryTransfer::copyToFolder, MemoryTransfer::exportZip,
                                               MemoryTransfer::importNotes};
    return actions;
}

QString raw(MemoryTransfer transfer)
{
    switch (transfer) {
    case MemoryTransfer::copyToFolder:
        return QStringLiteral("copyToFolder");
    case MemoryTransfer::exportZip:
        return QStringLiteral("exportZip");
    case MemoryTransfer::importNotes:
        return QStringLiteral("importNotes");
    }
    // Reached only by a value outside the enum. Without a default label the compiler can warn when
    // an action is added without its text.
    return QString();
}

// Compares with raw() for each action, so the names are written in one place and case counts:
// "exportZip" is found, "exportzip" gives nothing.
std::optional<MemoryTransfer> fromRaw(const QString &text)
{
    for (MemoryTransfer transfer : all()) {
        if (raw(transfer) == text)
            return transfer;
    }
    return std::nullopt;
}

QString title(MemoryTransfer transfer)
{
    switch (transfer) {
    case MemoryTransfer::copyToFolder:
        return QStringLiteral("Copy All Notes to a Folder\u2026");
    case MemoryTransfer::exportZip:
        return QStringLiteral("Export All Notes as a Zip\u2026");
    case MemoryTransfer::importNotes:
        return QStringLiteral("Import Notes\u2026");
    }
    return QString();
}

QString workingText(MemoryTransfer transfer)
{
    switch (transfer) {
    case MemoryTransfer::copyToFolder:
        return QStringLiteral("Copying your notes\u2026");
    case MemoryTransfer::exportZip:
        return QStringLiteral("Preparing your notes\u2026");
    case MemoryTransfer::importNotes:
        return QStringLiteral("Importing notes\u2026");
    }
    return QString();
}

QVariantList items()
{
    QVariantList list;
    for (MemoryTransfer transfer : all())
        list.append(QVariantMap{{QStringLiteral("kind"), raw(transfer)}, {QStringLiteral("label"), title(transfer)}});
    return list;
}

QStringList importFilters()
{
    // Markdown notes first, then plain text.
    return {QStringLiteral("Notes (*.md *.markdown)"), QStringLiteral("Plain text (*.txt *.text *.md)")};
}

} // namespace MemoryTransfers

MemoryTransferPresenter::MemoryTransferPresenter(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults,
                                                 Host host, QObject *parent)
    : QObject(parent), m_store(store), m_lock(lock), m_defaults(defaults), m_host(std::move(host))
{
}

QString MemoryTransferPresenter::zipName() const
{
    return m_zipFile.isEmpty() ? QString() : QFileInfo(m_zipFile).fileName();
}

void MemoryTransferPresenter::working(std::optional<QString> text) const
{
    if (m_host.setWorking)
        m_host.setWorking(std::move(text));
}

void MemoryTransferPresenter::message(std::optional<MemoryNotice> notice) const
{
    if (m_host.setMessage)
        m_host.setMessage(std::move(notice));
}

// Emits only on a real change. pickingFolder and pickingFiles are announced by this signal too but
// read m_choice, so a caller that changes m_choice does so first.
void MemoryTransferPresenter::setActionValue(std::optional<MemoryTransfer> action)
{
    if (action == m_action)
        return;
    m_action = action;
    emit actionChanged();
}

void MemoryTransferPresenter::setAction(std::optional<MemoryTransfer> action)
{
    if (action == m_action)
        return;
    if (action == MemoryTransfer::exportZip) {
        // No panel before an export: it starts at once and the action is taken.
        setActionValue(std::nullopt);
        // The returned task is dropped on purpose: the coroutine starts at once, runs to its first
        // wait and later goes on by itself.
        exportTask(QPointer<MemoryTransferPresenter>(this), &m_store);
        return;
    }
    m_choice = action;
    setActionValue(action);
}

void MemoryTransferPresenter::pickCancelled()
{
    m_choice.reset();
    setActionValue(std::nullopt);
}

void MemoryTransferPresenter::pickFailed(const QString &error)
{
    m_choice.reset();
    setActionValue(std::nullopt);
    message(MemoryNotice{error, std::nullopt});
}

void MemoryTransferPresenter::picked(const QList<QUrl> &urls)
{
    // Taken out before the reset, which also closes the panel and makes a second answer for the
    // same panel find no action and return.
    const std::optional<MemoryTransfer> action = m_choice;
    m_choice.reset();
    setActionValue(std::nullopt);
    if (!action || urls.isEmpty())
        return;
    QStringList paths;
    for (const QUrl &url : urls) {
        // Places that are not local files are left out silently while one path remains: of two
        // files and one web address, the two files go on. Only when none is left does the notice
        // appear.
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    if (paths.isEmpty()) {
        message(MemoryNotice{kFallback, std::nullopt});
        return;
    }
    if (*action == MemoryTransfer::copyToFolder && memoryIsLocked(m_lock, m_defaults)) {
        // The lock may have closed while the panel was open: the copy shows
        // every note, so it waits for the owner.
        const QPointer<MemoryTransferPresenter> self(this);
        // The paths are copied into the callback because picked may have returned before the owner
        // answers. No working text shows until the callback starts the copy.
        m_lock.unlock([self, paths] {
            if (self)
                self->start(MemoryTransfer::copyToFolder, paths);
        });
        return;
    }
    start(*action, paths);
}

void MemoryTransferPresenter::start(MemoryTransfer action, QStringList paths)
{
    working(MemoryTransfers::workingText(action));
    // Read before the first wait, so it belongs to the moment the work was asked for; read inside
    // the step, it would be the value at whatever time the step ran.
    const qint64 generation = m_store.washGeneration();
    transferTask(QPointer<MemoryTransferPresenter>(this), &m_store, action, std::move(paths), generation);
}

// The arguments are taken by value because the coroutine outlives the call that made it;
// references to the caller's variables would dangle after the first co_await.
QCoro::Task<void> MemoryTransferPresenter::transferTask(QPointer<MemoryTransferPresenter> self, MemoryStore *store,
                                                        MemoryTransfer action, QStringList paths, qint64 generation)
{
    std::optional<MemoryNotice> outcome;
    try {
        if (action == MemoryTransfer::copyToFolder) {
            const CopyStep step{store, paths.first(), generation};
            const int copied = co_await store->runAfterRecovery(step);
            outcome = MemoryNotice{MemoryListing::copiedLine(copied), std::nullopt};
        } else if (action == MemoryTransfer::importNotes) {
            const ImportStep step{store, paths, generation};
            const int added = co_await store->runAfterRecovery(step);
            outcome = MemoryNotice{MemoryListing::addedLine(added), std::nullopt};
        }
    } catch (...) {
        qCWarning(transferLog) << "a transfer of notes failed:" << failureForLog(std::current_exception());
        outcome = MemoryNotice::fromFailure(std::current_exception(), kFallback);
    }
    if (!self)
        co_return;
    self->working(std::nullopt);
    self->message(outcome);
    emit self->finished();
}

QCoro::Task<void> MemoryTransferPresenter::exportTask(QPointer<MemoryTransferPresenter> self, MemoryStore *store)
{
    self->working(MemoryTransfers::workingText(MemoryTransfer::exportZip));
    const qint64 generation = store->washGeneration();
    QString zip;
    std::optional<MemoryNotice> failure;
    try {
        const ExportStep step{store, generation};
        zip = co_await store->runAfterRecovery(step);
    } catch (...) {
        qCWarning(transferLog) << "the export of notes failed:" << failureForLog(std::current_exception());
        failure = MemoryNotice::fromFailure(std::current_exception(), kFallback);
    }
    if (!self) {
        // With the presenter gone no save panel can ask for the zip, so it is discarded here.
        // After a failed export the path is still empty and there is nothing to discard.
        if (!zip.isEmpty())
            MemoryStore::discardExport(zip);
        co_return;
    }
    self->working(std::nullopt);
    if (failure) {
        self->message(failure);
        emit self->finished();
        co_return;
    }
    // The view shows the save panel; its answer continues the export.
    self->m_zipFile = zip;
    // Kept so that the save runs under the generation of the export: exported at 4 and saved once
    // the store has reached 5, saveExport still gets 4.
    self->m_zipGeneration = generation;
    emit self->zipChanged();
}

void MemoryTransferPresenter::zipDestinationChosen(const QUrl &destination)
{
    if (m_zipFile.isEmpty())
        return;
    // Copied out and cleared before the signal, as the empty path is what closes the panel and
    // makes a second answer return above. From here on, this function or saveTask must deal with
    // the zip.
    const QString zip = m_zipFile;
    m_zipFile.clear();
    emit zipChanged();
    if (!destination.isLocalFile()) {
        MemoryStore::discardExport(zip);
        message(MemoryNotice{kFallback, std::nullopt});
        emit finished();
        return;
    }
    saveTask(QPointer<MemoryTransferPresenter>(this), &m_store, zip, destination.toLocalFile(), m_zipGeneration);
}

void MemoryTransferPresenter::zipDestinationCancelled()
{
    if (m_zipFile.isEmpty())
        return;
    // Nothing is kept that the person did not want: the export folder goes.
    MemoryStore::discardExport(m_zipFile);
    m_zipFile.clear();
    emit zipChanged();
    emit finished();
}

QCoro::Task<void> MemoryTransferPresenter::saveTask(QPointer<MemoryTransferPresenter> self, MemoryStore *store,
                                                    QString zip, QString destination, qint64 generation)
{
    std::optional<MemoryNotice> failure;
    try {
        const SaveExportStep step{store, zip, destination, generation};
        co_await store->runAfterRecovery(step);
    } catch (...) {
        qCWarning(transferLog) << "the exported notes were not saved:" << failureForLog(std::current_exception());
        failure = MemoryNotice::fromFailure(std::current_exception(), kFallback);
        // A failed save ends the export: m_zipFile was cleared before the task began, so the zip
        // could not be offered again. It is discarded before the check on self, so this happens
        // even when the presenter is gone.
        MemoryStore::discardExport(zip);
    }
    if (!self)
        co_return;
    // Sent after a success as well, where the empty optional clears an older notice.
    self->message(failure);
    emit self->finished();
}
