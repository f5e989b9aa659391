/*
 * Backs the list of linked folders in the settings: a list model over the non-project connections
 * in the store, together with the dialogs and notices around linking, pausing, sharing and
 * removing one. Rows come from the store through reload(), while index statuses are read
 * asynchronously and merged in by brain key, so a row can show before its status is known. Changes
 * are saved to the store first, and the indexer or the phones' grants are told only after the save
 * succeeded. Owner checks, status reads and index removal are coroutines, so the code after each
 * wait first checks that the model still exists. A counter per brain key lets a later sharing turn
 * or a removal void one that is still waiting.
 */
#include "oru/Interface/Settings/LinkedFoldersPane.h"

#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Brain/BrainRemoval.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace {

// Turns the records into plain connection values, so that what is handed to the indexer or held
// across a wait is a list of its own and not the model's rows.
QList<BrainConnection> connectionsOf(const QList<std::shared_ptr<LinkedConnection>> &records)
{
    QList<BrainConnection> out;
    for (const auto &record : records)
        out << record->brainConnection();
    return out;
}

// Takes the list by value because a coroutine keeps its parameters in its own frame; a reference
// could dangle once the caller has returned and the read is still suspended.
QCoro::Task<QHash<QString, BrainIndexStatus>> liveStatus(QList<BrainConnection> connections)
{
    co_return co_await BrainEntryPoints::status(std::move(connections));
}

QCoro::Task<void> liveRemove(BrainConnection connection)
{
    co_await BrainRemoval::remove(std::move(connection));
}

// The phones that are paired (not revoked) and whose grant lacks the key.
QStringList phonesWithout(const OruLinkPeerRegistry &registry, const QString &key)
{
    QList<OruLinkPeerGrant> grants;
    for (const OruLinkPeerGrant &grant : registry.peers())
        if (grant.isActive() && !grant.allowedBrainKeys.contains(key))
            grants << grant;
    // Sorted by pairing time, so the notice names the phones oldest first whatever order the
    // registry lists them in.
    std::sort(grants.begin(), grants.end(),
              [](const OruLinkPeerGrant &a, const OruLinkPeerGrant &b) { return a.pairedAt < b.pairedAt; });
    QStringList names;
    for (const OruLinkPeerGrant &grant : grants)
        names << grant.name;
    return names;
}

} // namespace

// Wires the model to the real indexer and the shared registry. The lambdas for status and removal
// are not coroutines themselves: they only pass their argument on to the functions above, whose
// frames then own it. The owner check comes from the caller.
LinkedFoldersServices LinkedFoldersServices::live(std::function<QCoro::Task<bool>(QString)> confirmOwner)
{
    LinkedFoldersServices s;
    s.activate = [](const QList<BrainConnection> &list) { BrainEntryPoints::activateConnections(list); };
    s.activateForLink = [](const QList<BrainConnection> &list) { BrainEntryPoints::activateConnectionsForLink(list); };
    s.refreshNow = [](const BrainConnection &connection) { BrainEntryPoints::refreshNow(connection); };
    s.status = [](QList<BrainConnection> list) { return liveStatus(std::move(list)); };
    s.remove = [](BrainConnection connection) { return liveRemove(std::move(connection)); };
    s.confirmOwner = std::move(confirmOwner);
    s.registry = &OruLinkPeerRegistry::shared();
    s.obsidianFolder = [] {
        // Obsidian keeps its vaults wherever the person chose; Documents is
        // where most begin.
        const QString documents = QDir::home().filePath(QStringLiteral("Documents"));
        // Falls back to the home folder when Documents does not exist or is not a directory.
        return QUrl::fromLocalFile(QFileInfo(documents).isDir() ? documents : QDir::homePath());
    };
    return s;
}

ConnectionsTabModel::ConnectionsTabModel(std::shared_ptr<ModelContainer> container, LinkedFoldersServices services,
                                         QObject *parent)
    : QAbstractListModel(parent)
    , m_container(std::move(container))
    , m_services(std::move(services))
{
    if (m_container) {
        // The list follows the store: links, removals and toggles made
        // elsewhere (a wash, the sidebar) show without a reload of the pane.
        connect(m_container.get(), &ModelContainer::didSave, this, [this] { reload(); }, Qt::QueuedConnection);
    }
    reload();
}

ConnectionsTabModel::~ConnectionsTabModel() = default;

ModelContext *ConnectionsTabModel::context() const { return m_container ? &m_container->mainContext() : nullptr; }

// Fetches the non-project connections, oldest first, and compares them with the rows held. Without
// a store the list is empty. Statuses are left alone here; mergeStatuses() drops those of folders
// no longer listed.
void ConnectionsTabModel::reload()
{
    QList<std::shared_ptr<LinkedConnection>> fresh;
    if (ModelContext *ctx = context()) {
        fresh = ctx->fetch(FetchDescriptor<LinkedConnection>(
            LinkedConnection::Key::isProject == false, {{LinkedConnection::Key::addedAt, SortOrder::Forward}}));
    }
    // The lists hold shared pointers, so equal means the same record objects in the same order.
    // Their fields may still have changed, hence the redraw of every row, but without a model
    // reset, which would make views rebuild their rows. An empty list has no last row to name in
    // dataChanged.
    if (fresh == m_rows) {
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    beginResetModel();
    m_rows = std::move(fresh);
    endResetModel();
    emit countChanged();
}

int ConnectionsTabModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> ConnectionsTabModel::roleNames() const
{
    return {{UuidRole, "uuid"},       {NameRole, "name"},         {KindTagRole, "kindTag"},
            {KindSymbolRole, "kindSymbol"}, {EnabledRole, "folderEnabled"}, {LinkEnabledRole, "linkEnabled"},
            {PathRole, "path"},       {StatusRole, "status"},     {RemoveIdentifierRole, "removeIdentifier"}};
}

QVariant ConnectionsTabModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const LinkedConnection &record = *m_rows.at(index.row());
    const bool obsidian = record.kind() == ConnectionKind::obsidian;
    switch (role) {
    case UuidRole:
        return record.uuid().toString(QUuid::WithoutBraces);
    case NameRole:
        return record.name();
    case KindTagRole:
        return obsidian ? QStringLiteral("Obsidian vault") : QStringLiteral("Data folder");
    case KindSymbolRole:
        // The kit draws no diamond; a bookmark marks a vault.
        return obsidian ? QStringLiteral("bookmark") : QStringLiteral("folder");
    case EnabledRole:
        return record.enabled();
    case LinkEnabledRole:
        return record.linkEnabled();
    case PathRole: {
        const auto path = record.resolvedPath();
        return path ? *path : QStringLiteral("Folder location unavailable");
    }
    case StatusRole:
        // The status is absent until a read has found one for this key; the status line is given
        // that absence as well as the enabled flag, so a paused folder can be told apart.
        return BrainStatusLine::of(statusOf(record.brainConnection().key), record.enabled()).toVariant();
    case RemoveIdentifierRole:
        // The id is upper-cased here but not in the uuid role: an id starting 3f2a gives
        // external-brain-3F2A…-remove.
        return QStringLiteral("external-brain-") + record.uuid().toString(QUuid::WithoutBraces).toUpper()
            + QStringLiteral("-remove");
    }
    return {};
}

QString ConnectionsTabModel::enableSharingFailedText()
{
    return QStringLiteral("O.ru could not enable linked-device access. Nothing changed.");
}

QString ConnectionsTabModel::pauseSharingFailedText()
{
    return QStringLiteral("O.ru could not pause linked-device access. Nothing changed.");
}

QString ConnectionsTabModel::removeFailedText()
{
    return QStringLiteral("O.ru could not remove this folder. Its access and index remain available.");
}

// Names every phone in one sentence: for the folder Notes and the phones A and B it begins “Notes”
// is not available on A, B.
QString ConnectionsTabModel::phonesFullText(const QString &folder, const QStringList &phones)
{
    return QStringLiteral("“") + folder + QStringLiteral("” is not available on ") + phones.join(QStringLiteral(", "))
        + QStringLiteral(": a phone can use at most 8 brains. Turn another brain off for it, then check this one "
                         "again.");
}

QString ConnectionsTabModel::withdrawAfterRemoveFailedText(const QString &folder)
{
    return QStringLiteral("“") + folder
        + QStringLiteral("” was removed, but O.ru could not update your linked phones. Revoke a phone to end its "
                         "access, or try again later.");
}

QString ConnectionsTabModel::intro() const
{
    return QStringLiteral("Your external brain: permanent folders — an Obsidian vault, a notes tree, any open files "
                          "— that every chat can draw on. Retrieval runs on this computer; only the few excerpts a "
                          "question needs are sent, like any attached text.");
}

QString ConnectionsTabModel::help() const
{
    return QStringLiteral("Folders Oru can draw on in any chat. Indexed privately on this computer — only "
                          "question-relevant snippets ever leave.");
}

QString ConnectionsTabModel::addHelp() const
{
    return QStringLiteral("O.ru indexes every supported file in each linked folder. Large libraries may take time, "
                          "but progress is saved and continues after you reopen O.ru. Files over 64 MiB are left "
                          "out and reported here. You can pause or unlink any folder at any time.");
}

QString ConnectionsTabModel::sharingTooltip() const
{
    return QStringLiteral("A phone still needs biometric authorization and an explicit grant for this brain. The "
                          "folder, index, vectors, and absolute paths never leave this computer.");
}

QString ConnectionsTabModel::trustTitle() const
{
    // The last part of the path serves as the name: /home/a/Notes gives Notes. A path such as /
    // has no last part, and with nothing pending there is no path at all; both read as “this
    // folder”.
    const QString name = m_pendingLink ? QFileInfo(m_pendingLink->first.toLocalFile()).fileName() : QString();
    return QStringLiteral("Do you trust “") + (name.isEmpty() ? QStringLiteral("this folder") : name)
        + QStringLiteral("”?");
}

QString ConnectionsTabModel::trustMessage() const
{
    return QStringLiteral("O.ru will read supported files in this folder whenever a chat draws on it. It never "
                          "writes anything. Large libraries index in the background and safely continue after you "
                          "reopen O.ru; you can pause or unlink them here anytime.");
}

QString ConnectionsTabModel::removeTitle() const
{
    return QStringLiteral("Remove “") + (m_unlinkAsk ? m_unlinkAsk->name() : QStringLiteral("this folder"))
        + QStringLiteral("”?");
}

QString ConnectionsTabModel::removeMessage() const
{
    return QStringLiteral(
        "The folder itself is untouched. O.ru deletes its private index and any linked-device access to it.");
}

// Tells no error from an error without words: nothing held gives an empty string, while a held but
// empty message gives a general hint, so an alert that is up has text to show.
QString ConnectionsTabModel::connectionError() const
{
    if (!m_connectionError)
        return {};
    return m_connectionError->isEmpty() ? QStringLiteral("Try choosing the folder again.") : *m_connectionError;
}

// No value means that no read has reported this key yet, which callers must keep apart from any
// real status.
std::optional<BrainIndexStatus> ConnectionsTabModel::statusOf(const QString &key) const
{
    const auto found = m_statuses.constFind(key);
    return found == m_statuses.cend() ? std::nullopt : std::optional(*found);
}

// Compares parsed ids, not text, so letter case does not matter. A null result is normal: the row
// may have gone between the click and this call, and each caller checks for it.
std::shared_ptr<LinkedConnection> ConnectionsTabModel::record(const QString &uuid) const
{
    const QUuid id = QUuid::fromString(uuid);
    for (const auto &row : m_rows)
        if (row->uuid() == id)
            return row;
    return nullptr;
}

int ConnectionsTabModel::rowOf(const LinkedConnection *record) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].get() == record)
            return i;
    return -1;
}

// Does nothing when the record is no longer listed, so it may be called after a wait during which
// the list was reloaded.
void ConnectionsTabModel::redrawRow(const LinkedConnection *record)
{
    const int row = rowOf(record);
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

void ConnectionsTabModel::showError(const QString &message)
{
    m_connectionError = message;
    emit dialogsChanged();
}

// Raises the alert in a later turn of the event loop, after the dialog that led to it has been
// announced as closed. The timer is bound to this model, so nothing runs if the model is destroyed
// first.
void ConnectionsTabModel::showErrorLater(const QString &message)
{
    QTimer::singleShot(0, this, [this, message] { showError(message); });
}

void ConnectionsTabModel::dismissError()
{
    if (!m_connectionError)
        return;
    m_connectionError.reset();
    emit dialogsChanged();
}

void ConnectionsTabModel::dismissSharingNotice()
{
    if (m_sharingNotice.isEmpty())
        return;
    m_sharingNotice.clear();
    emit sharingNoticeChanged();
}

// Hands over the whole set of enabled connections, read again from the store, not just the one
// that changed. Call it after a successful save. Without a store it passes an empty list.
void ConnectionsTabModel::activateEnabled()
{
    if (!m_services.activate)
        return;
    ModelContext *ctx = context();
    m_services.activate(ctx ? connectionsOf(LinkedConnection::enabledConnections(*ctx)) : QList<BrainConnection>{});
}

// ---------------------------------------------------------------- statuses

void ConnectionsTabModel::appeared()
{
    // The rows must be current before the read starts, because the read asks for the statuses of
    // the rows held.
    reload();
    indexDidChange();
}

// Starts a status read, or notes that another is needed. At most one read runs at a time: three
// notices during a read lead to one further read, not three.
void ConnectionsTabModel::indexDidChange()
{
    if (m_reading) {
        // A read is under way: one more read after it covers this notice and
        // every other that arrives meanwhile.
        m_readAgain = true;
        return;
    }
    QCoro::connect(refreshStatuses(), this, [] {});
}

QCoro::Task<void> ConnectionsTabModel::refreshStatuses()
{
    // The same guard for direct callers. While a read runs, the request is left to it as a further
    // round; with no status service there is nothing to ask and no round is noted.
    if (m_reading || !m_services.status) {
        m_readAgain = m_reading;
        co_return;
    }
    // The coroutine can outlive the model, so this guarded pointer is tested after the wait before
    // any member is touched.
    QPointer<ConnectionsTabModel> self(this);
    m_reading = true;
    do {
        // Cleared before the read, not after it: a notice that arrives during the wait then sets
        // it again and causes another round, where clearing it afterwards would lose that notice.
        // The connections are also collected anew each round, so a folder linked meanwhile is
        // included.
        m_readAgain = false;
        const QList<BrainConnection> connections = connectionsOf(m_rows);
        QHash<QString, BrainIndexStatus> fresh;
        bool read = true;
        try {
            fresh = co_await m_services.status(connections);
        } catch (const std::exception &e) {
            read = false;
            qCWarning(ORU_LOG_APP("Settings")) << "Reading the linked folders' statuses failed:" << e.what()
                                               << "- the rows keep the statuses they had";
        }
        if (!self)
            co_return;
        // A failed read must not be merged as if it were an empty answer; the loop still goes
        // round again if a notice came in.
        if (read)
            mergeStatuses(fresh);
    } while (m_readAgain);
    m_reading = false;
    // Sent once, after the last round, and also when the reads failed.
    emit statusesMerged();
}

void ConnectionsTabModel::mergeStatuses(const QHash<QString, BrainIndexStatus> &fresh)
{
    // Works from the rows as they are now, not as they were when the read began. A folder removed
    // during the wait therefore does not get its status put back.
    QSet<QString> listed;
    for (const auto &row : m_rows)
        listed.insert(row->brainConnection().key);
    // Folders no longer listed lose their entry; the others take what the
    // read found, and a row is redrawn only when its status changed.
    for (auto it = m_statuses.begin(); it != m_statuses.end();) {
        if (!listed.contains(it.key()))
            it = m_statuses.erase(it);
        else
            ++it;
    }
    for (int i = 0; i < m_rows.size(); ++i) {
        const QString key = m_rows[i]->brainConnection().key;
        const auto found = fresh.constFind(key);
        // The read said nothing about this folder, for instance because it was linked after the
        // read began; whatever status it had stays.
        if (found == fresh.cend())
            continue;
        const auto held = m_statuses.constFind(key);
        // Example: if A is held as it was read and B differs, only B is stored and redrawn, and
        // only for its status role.
        if (held != m_statuses.cend() && *held == *found)
            continue;
        m_statuses.insert(key, *found);
        emit dataChanged(index(i), index(i), {StatusRole});
    }
}

// ---------------------------------------------------------------- linking

void ConnectionsTabModel::beginPicking(const QString &kind)
{
    // Anything but obsidian counts as a plain folder, so only these two words reach the pending
    // link.
    m_picking = kind == QLatin1String("obsidian") ? kind : QStringLiteral("folder");
    // Only a vault gets a suggested starting folder; otherwise the empty URL leaves the place
    // open.
    m_pickerFolder = m_picking == QLatin1String("obsidian") && m_services.obsidianFolder ? m_services.obsidianFolder()
                                                                                          : QUrl();
    m_pickerPresented = true;
    emit dialogsChanged();
}

void ConnectionsTabModel::pickerCancelled()
{
    m_pickerPresented = false;
    emit dialogsChanged();
}

void ConnectionsTabModel::pickerFailed(const QString &description)
{
    m_pickerPresented = false;
    emit dialogsChanged();
    showErrorLater(description);
}

void ConnectionsTabModel::pickerFinished(const QUrl &folder)
{
    m_pickerPresented = false;
    emit dialogsChanged();
    // Copied now because the trust question is raised in a later turn, and a new pick could change
    // the member before then.
    const QString kind = m_picking;
    QTimer::singleShot(0, this, [this, folder, kind] {
        m_pendingLink = std::make_pair(folder, kind);
        emit dialogsChanged();
    });
}

void ConnectionsTabModel::cancelTrust()
{
    if (!m_pendingLink)
        return;
    m_pendingLink.reset();
    emit dialogsChanged();
}

void ConnectionsTabModel::trustPendingLink()
{
    if (!m_pendingLink)
        return;
    // Copies the pair before the pending link is reset; references into it would dangle from the
    // next line on. Resetting it first also makes a second confirmation a no-op.
    const auto [folder, kindRaw] = *m_pendingLink;
    m_pendingLink.reset();
    emit dialogsChanged();
    ModelContext *ctx = context();
    if (!ctx) {
        showErrorLater(QStringLiteral("O.ru could not save this folder. Nothing was linked."));
        return;
    }
    // An unknown kind is linked as a plain folder rather than refused.
    const ConnectionKind kind = ConnectionKinds::fromRaw(kindRaw).value_or(ConnectionKind::folder);
    try {
        LinkedConnection::link(folder, kind, *ctx, false);
    } catch (const ConnectionStoreError &e) {
        qCInfo(ORU_LOG_APP("Settings")) << "A folder was not linked; the alert says why";
        showErrorLater(e.description());
        return;
    }
    // The new row is shown at once, without waiting for the queued reload, and then the indexer
    // gets the enabled set with this folder in the store.
    reload();
    activateEnabled();
}

// ---------------------------------------------------------------- the row's controls

void ConnectionsTabModel::refresh(const QString &uuid)
{
    const auto found = record(uuid);
    // A paused folder is not refreshed, even when the request names it directly.
    if (found && found->enabled() && m_services.refreshNow)
        m_services.refreshNow(found->brainConnection());
}

// Pauses or resumes a folder. The indexer hears of it only after the save, since activateEnabled()
// reads the enabled set from the store.
void ConnectionsTabModel::setEnabled(const QString &uuid, bool on)
{
    const auto found = record(uuid);
    ModelContext *ctx = context();
    if (!found || !ctx)
        return;
    const bool was = found->enabled();
    found->setEnabled(on);
    if (!ctx->trySave()) {
        // The old value is put back on the record and the context's unsaved changes are dropped,
        // so a later save does not carry the failed change along. The redraw returns the checkbox
        // to the stored state.
        found->setEnabled(was);
        ctx->rollback();
        redrawRow(found.get());
        showError(changeFailedText());
        return;
    }
    redrawRow(found.get());
    activateEnabled();
}

void ConnectionsTabModel::setLinkEnabled(const QString &uuid, bool on)
{
    const auto found = record(uuid);
    if (!found)
        return;
    QCoro::connect(shareWithPhones(found, on), this, [] {});
}

// Changes linked-device access in three steps: owner check (only when turning on), the record in
// the store, then the phones' grants. If the store or the grants fail, the flag is turned back.
// The record is held by shared pointer, so it stays valid while the owner check waits even if its
// row goes.
QCoro::Task<void> ConnectionsTabModel::shareWithPhones(std::shared_ptr<LinkedConnection> record, bool on)
{
    QPointer<ConnectionsTabModel> self(this);
    const QString key = record->brainConnection().key;
    const QString name = record->name();
    // Each turn takes the next number for its key. Turning on takes 1 and waits for the owner;
    // turning off meanwhile takes 2. When the check then passes, 1 no longer equals 2 and the
    // first turn ends without sharing anything.
    const quint64 generation = ++m_shareGeneration[key];
    // Tests the model before its member, so it can be asked after a wait when the model may be
    // gone.
    const auto stillCurrent = [&] { return self && m_shareGeneration.value(key) == generation; };
    const auto saveAnyway = [&] {
        if (ModelContext *ctx = context(); ctx && !ctx->trySave())
            qCWarning(ORU_LOG_APP("Settings")) << "Turning linked-device access back was not saved either";
    };

    if (on) {
        // Starts as false, so without an owner check access cannot be turned on. Turning it off
        // skips this block and takes effect without asking.
        bool passed = false;
        if (m_services.confirmOwner)
            passed = co_await m_services.confirmOwner(
                QStringLiteral("make this External Brain available to linked devices"));
        // A later turn of the checkbox (off, or on again) decides now.
        if (!passed || !stillCurrent() || record->isDeleted())
            co_return;
    }
    ModelContext *ctx = context();
    if (!ctx)
        co_return;
    record->setLinkEnabled(on);
    redrawRow(record.get());
    const QString failed = on ? enableSharingFailedText() : pauseSharingFailedText();
    if (!ctx->trySave()) {
        record->setLinkEnabled(!on);
        saveAnyway();
        redrawRow(record.get());
        showError(failed);
        co_return;
    }
    // With no registry there are no grants to change, and the saved flag is the whole result.
    if (!m_services.registry)
        co_return;
    try {
        m_services.registry->updateBrainSharing(key, on);
    } catch (const std::exception &e) {
        qCWarning(ORU_LOG_APP("Settings")) << "The phones' grants could not be updated:" << e.what();
        // If a newer turn has taken over, the record is left to it; turning the flag back here
        // would undo that later choice.
        if (!stillCurrent())
            co_return;
        record->setLinkEnabled(!on);
        saveAnyway();
        redrawRow(record.get());
        showError(failed);
        co_return;
    }
    if (!on || !stillCurrent())
        co_return;
    // The update can succeed and still leave a paired phone without this brain, so the grants are
    // read again afterwards. If no phone was left out the notice becomes empty, which also clears
    // one from an earlier turn.
    const QStringList left = phonesWithout(*m_services.registry, key);
    const QString notice = left.isEmpty() ? QString() : phonesFullText(name, left);
    if (notice != m_sharingNotice) {
        m_sharingNotice = notice;
        emit sharingNoticeChanged();
    }
}

// ---------------------------------------------------------------- removing

void ConnectionsTabModel::askRemove(const QString &uuid)
{
    const auto found = record(uuid);
    if (!found)
        return;
    // Keeps the record itself, not its id, so the question can still name the folder if the list
    // is reloaded while it is open.
    m_unlinkAsk = found;
    emit dialogsChanged();
}

void ConnectionsTabModel::cancelRemove()
{
    if (!m_unlinkAsk)
        return;
    m_unlinkAsk.reset();
    emit dialogsChanged();
}

void ConnectionsTabModel::confirmRemove()
{
    if (!m_unlinkAsk)
        return;
    // Takes the record out before the work starts: the question closes at once, and a second
    // confirmation finds nothing to remove.
    auto target = std::move(m_unlinkAsk);
    m_unlinkAsk.reset();
    emit dialogsChanged();
    QCoro::connect(removeFolder(std::move(target)), this, [] {});
}

QCoro::Task<void> ConnectionsTabModel::removeFolder(std::shared_ptr<LinkedConnection> record)
{
    // Removes in the order index, record, grants. The record goes only after the index removal
    // succeeded, so a failure there leaves the folder listed and able to be removed again.
    // Connection and name are copied first because they are needed after the record is deleted.
    QPointer<ConnectionsTabModel> self(this);
    const BrainConnection connection = record->brainConnection();
    const QString name = record->name();
    // Whatever sharing turn is still waiting for its owner check is void now.
    ++m_shareGeneration[connection.key];
    bool removed = true;
    try {
        if (m_services.remove)
            co_await m_services.remove(connection);
    } catch (const std::exception &e) {
        removed = false;
        qCWarning(ORU_LOG_APP("Settings")) << "The folder's index could not be removed:" << e.what();
    }
    if (!self)
        co_return;
    ModelContext *ctx = context();
    // Shared by the failures before the record is gone for good: pending store changes are dropped
    // and the folder is handed to the indexer again, since its index may already have been deleted
    // when the save fails.
    const auto giveBack = [&] {
        if (ctx)
            ctx->rollback();
        if (m_services.refreshNow)
            m_services.refreshNow(connection);
        showErrorLater(removeFailedText());
    };
    if (!removed || !ctx) {
        giveBack();
        co_return;
    }
    ctx->remove(record);
    if (!ctx->trySave()) {
        giveBack();
        co_return;
    }
    // From here the folder is gone from the store, so what follows can no longer be answered by
    // giving it back.
    reload();
    if (!m_services.registry)
        co_return;
    try {
        m_services.registry->updateBrainSharing(connection.key, false);
    } catch (const std::exception &e) {
        qCWarning(ORU_LOG_APP("Settings")) << "A removed folder stays in the phones' grants:" << e.what();
        // The removal stands even though the grants could not be updated. The notice uses the name
        // copied earlier and tells the person how to end the phones' access.
        m_sharingNotice = withdrawAfterRemoveFailedText(name);
        emit sharingNoticeChanged();
    }
}
