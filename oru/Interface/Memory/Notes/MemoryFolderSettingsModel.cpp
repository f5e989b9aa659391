/*
 * Gathers what the folder settings show: the folder's name, the work under way, the last message
 * and the notes left out. Picking and moving are passed to m_flow and transfers to m_transfers;
 * both report back through setWorking() and setMessage(). Changes of the store, the lock or its
 * setting meet in keyMaybeChanged(), which reads the left-out notes again when their key differs.
 * That reading waits for appear(), so a model that was never shown reads nothing.
 */
#include "oru/Interface/Memory/Notes/MemoryFolderSettingsModel.h"

#include "oru/Interface/Memory/Notes/MemoryPlaceModels.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"

// The callbacks capture a plain `this`. A move may outlive the model, but it tests the owner given
// here before it calls them.
MemoryFolderSettingsModel::MemoryFolderSettingsModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults,
                                                     MemoryFolderMoves &moves, QObject *parent)
    : QObject(parent), m_store(store), m_lock(lock), m_defaults(defaults)
    , m_transfers(store, lock, defaults,
                  MemoryTransferPresenter::Host{[this](std::optional<QString> text) { setWorking(std::move(text)); },
                                                [this](std::optional<MemoryNotice> notice) { setMessage(std::move(notice)); }})
    , m_flow(store, lock, defaults, moves,
             MemoryFolderFlow::Screen{this, [this](std::optional<QString> text) { setWorking(std::move(text)); },
                                      [this](std::optional<MemoryNotice> notice) { setMessage(std::move(notice)); },
                                      [this] { emit changed(); }, [this] { emit settled(); }})
{
    // These three sources match the three parts of leftOutKey(); a new part there needs its own
    // trigger here.
    connect(&m_store, &MemoryStore::revisionChanged, this, &MemoryFolderSettingsModel::keyMaybeChanged);
    connect(&m_lock, &MemoryLock::unlockedThisLaunchChanged, this, &MemoryFolderSettingsModel::keyMaybeChanged);
    m_defaults.observe(MemoryLock::kLockSettingKey, this, [this] { keyMaybeChanged(); });
}

QString MemoryFolderSettingsModel::folderValue() const
{
    return m_store.folderName().value_or(QStringLiteral("In this app"));
}

bool MemoryFolderSettingsModel::linked() const
{
    return memoryFolderLinked(m_store);
}

bool MemoryFolderSettingsModel::locked() const
{
    return memoryIsLocked(m_lock, m_defaults);
}

QString MemoryFolderSettingsModel::messageText() const
{
    // The lock is asked at each read, so the wording follows it without a new message being set.
    return m_message ? m_message->shown(locked()) : QString();
}

QStringList MemoryFolderSettingsModel::leftOutLines() const
{
    if (!m_leftOut)
        return {};
    // Titles may show when the lock is off, or open for this launch.
    const bool named = !MemoryLock::lockSettingOn(m_defaults) || m_lock.unlockedThisLaunch();
    return m_leftOut->lines(named);
}

QString MemoryFolderSettingsModel::leftOutKey() const
{
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    // Revision 7 with Memory not yet opened and the lock setting on gives "7#false#true".
    return QString::number(m_store.revision()) + u'#' + flag(m_lock.unlockedThisLaunch()) + u'#'
        + flag(MemoryLock::lockSettingOn(m_defaults));
}

void MemoryFolderSettingsModel::setWorking(std::optional<QString> working)
{
    if (working == m_working)
        return;
    // Besides being shown, this text is the gate: while it is set, choosing a folder, going back
    // and transfers are ignored.
    m_working = std::move(working);
    emit changed();
}

void MemoryFolderSettingsModel::setMessage(std::optional<MemoryNotice> message)
{
    if (message == m_message)
        return;
    m_message = std::move(message);
    emit changed();
}

void MemoryFolderSettingsModel::appear()
{
    m_appeared = true;
    // Every real key contains '#', so an emptied one never matches and each appearance reads
    // afresh.
    m_key.clear();
    keyMaybeChanged();
}

void MemoryFolderSettingsModel::keyMaybeChanged()
{
    // The folder's name and the lines' naming follow at once; the reading
    // follows once the key really changed.
    emit changed();
    if (!m_appeared)
        return;
    const QString key = leftOutKey();
    if (key == m_key)
        return;
    // Stored before the reading starts, so further signals with the same key don't start it again.
    m_key = key;
    loadLeftOut(QPointer<MemoryFolderSettingsModel>(this), ++m_reading);
}

QCoro::Task<void> MemoryFolderSettingsModel::loadLeftOut(QPointer<MemoryFolderSettingsModel> self, quint64 reading)
{
    // `self` must be alive at the call, as it is used before any test. Example of the number:
    // reading 1 is waiting when a new key starts reading 2; when 1 returns, m_reading is 2 and its
    // result is dropped without a signal.
    std::optional<MemoryLeftOut> leftOut = co_await MemoryLeftOut::load(self->m_store, self->m_lock);
    // A newer key started another reading: this one is dropped.
    if (!self || self->m_reading != reading)
        co_return;
    self->m_leftOut = std::move(leftOut);
    emit self->changed();
    emit self->settled();
}

void MemoryFolderSettingsModel::chooseFolder()
{
    if (m_working)
        return;
    m_flow.showPanel();
}

void MemoryFolderSettingsModel::pickCancelled()
{
    m_flow.pickCancelled();
}

void MemoryFolderSettingsModel::pickFailed(const QString &error)
{
    m_flow.pickFailed(error);
}

void MemoryFolderSettingsModel::folderPicked(const QUrl &folder)
{
    m_flow.folderPicked(folder);
}

void MemoryFolderSettingsModel::useAppStorage()
{
    if (m_working)
        return;
    m_flow.useAppStorage();
}

void MemoryFolderSettingsModel::askTransfer(const QString &kind)
{
    const std::optional<MemoryTransfer> transfer = MemoryTransfers::fromRaw(kind);
    if (!transfer || m_working)
        return;
    // Importing goes ahead even while Memory is locked; the other transfers wait for the owner. An
    // unknown kind was already ignored above.
    if (*transfer == MemoryTransfer::importNotes || !locked()) {
        m_transfers.setAction(transfer);
        return;
    }
    const QPointer<MemoryFolderSettingsModel> self(this);
    m_lock.unlock([self, transfer] {
        if (self)
            self->m_transfers.setAction(transfer);
    });
}
