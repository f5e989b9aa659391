/*
 * Lets a screen show and change where the notes are kept. The choice model checks whether a click
 * may act, stores the Memory switch and hands the move to its flow; the flow reports progress,
 * notices and the end through callbacks. Store, move and lock changes all lead to the one changed
 * signal, on which the views read their values again. The footer model only names the place and
 * sends the person to Settings.
 */
#include "oru/Interface/Memory/Notes/MemoryPlaceModels.h"

#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"

namespace {
// The Settings window opens on the pane stored here (the Settings area owns
// the key; this area sits below it and only writes the Memory pane's name).
constexpr const char *kSettingsPaneKey = "oru-mac-settings-pane";
} // namespace

bool memoryFolderLinked(const MemoryStore &store)
{
    return store.folderName().has_value();
}

QString memoryLocationLine(const MemoryStore &store)
{
    const std::optional<QString> folder = store.folderName();
    return folder ? QStringLiteral("Notes are kept in ") + *folder : QStringLiteral("Notes are kept in this app");
}

// The flow's callbacks write m_working and m_notice through this. The flow is declared as the last
// member, so both exist before it is built and outlive it on destruction; keep that order.
MemoryFolderChoiceModel::MemoryFolderChoiceModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults,
                                                 MemoryFolderMoves &moves, QObject *parent)
    : QObject(parent), m_store(store), m_lock(lock), m_defaults(defaults), m_moves(moves)
    , m_flow(store, lock, defaults, moves,
             MemoryFolderFlow::Screen{this, [this](std::optional<QString> text) { setWorking(std::move(text)); },
                                      [this](std::optional<MemoryNotice> notice) { setNotice(std::move(notice)); },
                                      [this] { emit changed(); }, [this] { emit settled(); }})
{
    connect(&m_store, &MemoryStore::revisionChanged, this, &MemoryFolderChoiceModel::changed);
    connect(&m_moves, &MemoryFolderMoves::movingChanged, this, &MemoryFolderChoiceModel::changed);
    connect(&m_lock, &MemoryLock::unlockedThisLaunchChanged, this, &MemoryFolderChoiceModel::changed);
    m_defaults.observe(MemoryLock::kLockSettingKey, this, [this] { emit changed(); });
}

void MemoryFolderChoiceModel::setMemoryOn(bool on)
{
    if (on == m_memoryOn)
        return;
    m_memoryOn = on;
    emit changed();
}

bool MemoryFolderChoiceModel::isLinked() const
{
    return memoryFolderLinked(m_store);
}

// While a folder is being linked this is true although the store may not name the folder yet;
// while notes move back it is false although the store may still name it.
bool MemoryFolderChoiceModel::folderChosen() const
{
    // During a move its destination shows as the chosen place.
    if (const std::optional<MemoryFolderMoves::Direction> moving = m_moves.moving())
        return *moving == MemoryFolderMoves::Direction::linking;
    return isLinked();
}

bool MemoryFolderChoiceModel::enabled() const
{
    return !m_moves.moving() && m_memoryOn;
}

bool MemoryFolderChoiceModel::locked() const
{
    return memoryIsLocked(m_lock, m_defaults);
}

// The form is picked at each read, not when the notice is set, so locking or unlocking swaps the
// sentence without a new notice.
QString MemoryFolderChoiceModel::noticeText() const
{
    return m_notice ? m_notice->shown(locked()) : QString();
}

void MemoryFolderChoiceModel::setWorking(std::optional<QString> working)
{
    if (working == m_working)
        return;
    m_working = std::move(working);
    emit changed();
}

void MemoryFolderChoiceModel::setNotice(std::optional<MemoryNotice> notice)
{
    if (notice == m_notice)
        return;
    m_notice = std::move(notice);
    emit changed();
}

// m_memoryOn is only the host's current choice until it is written here. Both callers have passed
// enabled() first, so the value stored is true.
void MemoryFolderChoiceModel::recordSwitch()
{
    m_defaults.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), DefaultsValue(m_memoryOn));
}

void MemoryFolderChoiceModel::useThisApp()
{
    // Without a linked folder the notes are already in the app, so there is nothing to copy back.
    // chooseFolder has no such test: with one folder linked, another can still be picked.
    if (!isLinked() || !enabled())
        return;
    recordSwitch();
    m_flow.useAppStorage();
}

void MemoryFolderChoiceModel::chooseFolder()
{
    if (!enabled())
        return;
    recordSwitch();
    m_flow.showPanel();
}

void MemoryFolderChoiceModel::pickCancelled()
{
    m_flow.pickCancelled();
}

void MemoryFolderChoiceModel::pickFailed(const QString &error)
{
    m_flow.pickFailed(error);
}

void MemoryFolderChoiceModel::folderPicked(const QUrl &folder)
{
    m_flow.folderPicked(folder);
}

MemoryKeptLineModel::MemoryKeptLineModel(MemoryStore &store, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_store(store), m_defaults(defaults)
{
    connect(&m_store, &MemoryStore::revisionChanged, this, &MemoryKeptLineModel::changed);
}

QString MemoryKeptLineModel::line() const
{
    return memoryLocationLine(m_store);
}

void MemoryKeptLineModel::change()
{
    // The pane must be stored before the window is asked for, because Settings opens on the pane
    // it finds stored. With no openSettings set, only the pane is stored.
    m_defaults.set(QString::fromLatin1(kSettingsPaneKey), DefaultsValue(QStringLiteral("memory")));
    if (openSettings)
        openSettings();
}
