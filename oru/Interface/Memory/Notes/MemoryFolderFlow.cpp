/*
 * Leads a screen's folder choice from opening the panel to starting a move, going through the lock
 * first while Memory is locked. A picked folder, or the wish to go back, is handed to
 * MemoryFolderMoves, whose result returns through the callback made by noticed(). m_picking holds
 * the panel's state, and each change of it is followed by changed().
 */
#include "oru/Interface/Memory/Notes/MemoryFolderFlow.h"

#include "oru/Memory/Store/MemoryLock.h"

MemoryFolderFlow::MemoryFolderFlow(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults,
                                   MemoryFolderMoves &moves, Screen screen)
    : m_store(store), m_lock(lock), m_defaults(defaults), m_moves(moves), m_screen(std::move(screen))
{
}

bool MemoryFolderFlow::locked() const
{
    return memoryIsLocked(m_lock, m_defaults);
}

void MemoryFolderFlow::afterOwner(std::function<void()> step)
{
    // When unlocked, the step has run before this call returns.
    if (!locked()) {
        step();
        return;
    }
    // The flow lives inside its screen, so the screen's guard covers both.
    const QPointer<QObject> owner(m_screen.owner);
    m_lock.unlock([owner, step = std::move(step)] {
        if (owner)
            step();
    });
}

void MemoryFolderFlow::showPanel()
{
    afterOwner([this] {
        // Tested inside the step, because two requests may wait for the same owner; the second
        // finds the panel already up.
        if (m_picking)
            return;
        m_picking = true;
        m_screen.changed();
    });
}

void MemoryFolderFlow::pickCancelled()
{
    if (!m_picking)
        return;
    m_picking = false;
    m_screen.changed();
}

void MemoryFolderFlow::pickFailed(const QString &error)
{
    pickCancelled();
    m_screen.notice(MemoryNotice{error, std::nullopt});
}

void MemoryFolderFlow::folderPicked(const QUrl &folder)
{
    pickCancelled();
    if (!folder.isLocalFile()) {
        m_screen.notice(MemoryNotice{MemoryFolderMoves::kLinkFallback, std::nullopt});
        return;
    }
    // Tested again: the lock may have closed while the panel was open.
    afterOwner([this, path = folder.toLocalFile()] { startLink(path); });
}

MemoryFolderMoves::Noticed MemoryFolderFlow::noticed() const
{
    // Copies the callbacks instead of capturing the flow, since a move may end after the flow is
    // gone.
    return [screen = m_screen](std::optional<MemoryNotice> notice) {
        screen.notice(std::move(notice));
        screen.settled();
    };
}

void MemoryFolderFlow::startLink(const QString &folder)
{
    m_moves.startLink(m_screen.owner, &m_store, folder, m_screen.working, noticed());
}

void MemoryFolderFlow::useAppStorage()
{
    afterOwner([this] { m_moves.startUseAppStorage(m_screen.owner, &m_store, m_screen.working, noticed()); });
}
