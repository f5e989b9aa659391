#include "oru/Memory/Store/MemoryLiveRefresh.h"

#include "oru/Memory/Store/MemoryStore.h"

MemoryLiveRefresh::MemoryLiveRefresh(QObject *parent)
    : MemoryLiveRefresh(MemoryStore::shared(), {}, parent)
{
}

MemoryLiveRefresh::MemoryLiveRefresh(MemoryStore &store, MemoryFolderWatcher::Options options, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_options(std::move(options))
{
    connect(m_store, &MemoryStore::revisionChanged, this, &MemoryLiveRefresh::revisionChanged);
}

MemoryLiveRefresh::~MemoryLiveRefresh()
{
    stopWatching();
}

void MemoryLiveRefresh::appear()
{
    if (m_onScreen)
        return;
    // Raised before the screen counts as shown, so the raise does not also
    // make a watcher through the revision reaction; the one below does.
    m_store->bumpRevision();
    m_onScreen = true;
    startWatching();
}

void MemoryLiveRefresh::disappear()
{
    if (!m_onScreen)
        return;
    m_onScreen = false;
    stopWatching();
    m_watched.reset();
}

void MemoryLiveRefresh::applicationActivated()
{
    if (m_onScreen)
        m_store->bumpRevision();
}

void MemoryLiveRefresh::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        applicationActivated();
}

void MemoryLiveRefresh::revisionChanged()
{
    // A screen that is not on view keeps no watcher.
    if (!m_onScreen)
        return;
    // Linking, unlinking and the wash end with a raise: a new place of the
    // notes gets a new watcher, or none when they went back to app storage.
    if (m_watched && *m_watched == m_store->location().storeIdentity())
        return;
    startWatching();
}

void MemoryLiveRefresh::startWatching()
{
    const bool was = watching();
    if (m_watcher) {
        m_watcher->unregister();
        m_watcher.reset();
    }
    m_watcher = MemoryFolderWatcher::make(*m_store, m_options);
    m_watched = m_store->location().storeIdentity();
    if (was || watching())
        emit watchingChanged();
}

void MemoryLiveRefresh::stopWatching()
{
    if (!m_watcher)
        return;
    m_watcher->unregister();
    m_watcher.reset();
    emit watchingChanged();
}
