#include "oru/Interface/Memory/Notes/MemoryPlaceModels.h"

#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"

#include <QPointer>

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

MemoryFolderChoiceModel::MemoryFolderChoiceModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults,
                                                 MemoryFolderMoves &moves, QObject *parent)
    : QObject(parent), m_store(store), m_lock(lock), m_defaults(defaults), m_moves(moves)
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

void MemoryFolderChoiceModel::recordSwitch()
{
    m_defaults.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), DefaultsValue(m_memoryOn));
}

void MemoryFolderChoiceModel::useThisApp()
{
    if (!isLinked() || !enabled())
        return;
    recordSwitch();
    const QPointer<MemoryFolderChoiceModel> self(this);
    auto run = [self] {
        if (!self)
            return;
        self->m_moves.startUseAppStorage(
            self, &self->m_store, [self](std::optional<QString> text) { self->setWorking(std::move(text)); },
            [self](std::optional<MemoryNotice> notice) {
                self->setNotice(std::move(notice));
                emit self->settled();
            });
    };
    if (locked())
        m_lock.unlock(run);
    else
        run();
}

void MemoryFolderChoiceModel::chooseFolder()
{
    if (!enabled())
        return;
    recordSwitch();
    const QPointer<MemoryFolderChoiceModel> self(this);
    auto show = [self] {
        if (!self || self->m_picking)
            return;
        self->m_picking = true;
        emit self->changed();
    };
    if (locked())
        m_lock.unlock(show);
    else
        show();
}

void MemoryFolderChoiceModel::pickCancelled()
{
    if (!m_picking)
        return;
    m_picking = false;
    emit changed();
}

void MemoryFolderChoiceModel::pickFailed(const QString &error)
{
    pickCancelled();
    setNotice(MemoryNotice{error, std::nullopt});
}

void MemoryFolderChoiceModel::folderPicked(const QUrl &folder)
{
    pickCancelled();
    if (!folder.isLocalFile()) {
        setNotice(MemoryNotice{MemoryFolderMoves::kLinkFallback, std::nullopt});
        return;
    }
    const QString path = folder.toLocalFile();
    // The lock may have closed while the panel was open.
    if (locked()) {
        const QPointer<MemoryFolderChoiceModel> self(this);
        m_lock.unlock([self, path] {
            if (self)
                self->startLink(path);
        });
        return;
    }
    startLink(path);
}

void MemoryFolderChoiceModel::startLink(const QString &folder)
{
    const QPointer<MemoryFolderChoiceModel> self(this);
    m_moves.startLink(
        this, &m_store, folder, [self](std::optional<QString> text) { self->setWorking(std::move(text)); },
        [self](std::optional<MemoryNotice> notice) {
            self->setNotice(std::move(notice));
            emit self->settled();
        });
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
    m_defaults.set(QString::fromLatin1(kSettingsPaneKey), DefaultsValue(QStringLiteral("memory")));
    if (openSettings)
        openSettings();
}
