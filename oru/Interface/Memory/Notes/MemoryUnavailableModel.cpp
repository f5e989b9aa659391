/*
 * Takes the notes back to the app's own storage through MemoryFolderMoves and turns its reports
 * into the texts the view binds to. useAppStorage() calls start() at once when Memory is open, or
 * from the lock's unlock() callback when it is locked. The callbacks given to start() then fill
 * m_working and m_failure and emit the signals.
 */
#include "oru/Interface/Memory/Notes/MemoryUnavailableModel.h"

#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"

#include "oru/Interface/Memory/Notes/MemoryFolderMoves.h"

MemoryUnavailableModel::MemoryUnavailableModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults,
                                               QObject *parent)
    : QObject(parent), m_store(store), m_lock(lock), m_defaults(defaults)
{
}

bool MemoryUnavailableModel::moveRunning()
{
    return MemoryFolderMoves::shared().moving().has_value();
}

QString MemoryUnavailableModel::failureText() const
{
    // The notice is kept whole and worded on each read, since its text depends on whether Memory
    // is locked then.
    return m_failure ? m_failure->shown(memoryIsLocked(m_lock, m_defaults)) : QString();
}

void MemoryUnavailableModel::useAppStorage()
{
    if (!memoryIsLocked(m_lock, m_defaults)) {
        start();
        return;
    }
    const QPointer<MemoryUnavailableModel> self(this);
    m_lock.unlock([self] {
        if (self)
            self->start();
    });
}

void MemoryUnavailableModel::start()
{
    const QPointer<MemoryUnavailableModel> self(this);
    MemoryFolderMoves::shared().startUseAppStorage(
        this, &m_store,
        [self](std::optional<QString> working) {
            self->m_working = working.value_or(QString());
            emit self->changed();
        },
        [self](std::optional<MemoryNotice> notice) {
            // Set before both signals, so a settled() handler already reads the outcome; an empty
            // notice clears an earlier failure.
            self->m_failure = std::move(notice);
            emit self->changed();
            emit self->settled();
        });
}
