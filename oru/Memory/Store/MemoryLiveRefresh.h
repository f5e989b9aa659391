#pragma once
// What a Memory screen (the notes list, a note) owns to show the notes as they
// are now. While the screen is on view it holds one folder watcher for the
// linked notes folder (none when the notes live in app storage) and moves it
// when the notes move; it raises the store's revision when the screen comes
// up and each time the application becomes active again, so notes changed
// while the person looked elsewhere are read again.
//
// The screen calls appear() when it is shown, disappear() when it goes, and
// applicationStateChanged() with the application's state changes. Two screens
// each own their own. Interface thread only.
#include "oru/Memory/Store/MemoryFolderWatcher.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class MemoryStore;

class MemoryLiveRefresh : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool watching READ watching NOTIFY watchingChanged)
public:
    // Over the shared store.
    explicit MemoryLiveRefresh(QObject *parent = nullptr);
    explicit MemoryLiveRefresh(MemoryStore &store, MemoryFolderWatcher::Options options = {},
                               QObject *parent = nullptr);
    ~MemoryLiveRefresh() override;

    // The screen came on view: the notes are read again, then the linked
    // folder (if any) is watched.
    Q_INVOKABLE void appear();
    // The screen left: the watcher is unregistered and dropped.
    Q_INVOKABLE void disappear();
    // The application became active again while the screen is on view: the
    // notes are read again; the watcher stays as it is.
    Q_INVOKABLE void applicationActivated();
    // Forwards a change of the application's state; only becoming active counts.
    Q_INVOKABLE void applicationStateChanged(Qt::ApplicationState state);

    bool onScreen() const { return m_onScreen; }
    bool watching() const { return m_watcher != nullptr; }
    MemoryFolderWatcher *watcher() const { return m_watcher.get(); }
    // The store identity the current watcher was made for; nothing before
    // the first start and after disappear().
    const std::optional<QString> &watched() const { return m_watched; }

signals:
    void watchingChanged();

private:
    void revisionChanged();
    void startWatching();
    void stopWatching();

    MemoryStore *m_store;
    MemoryFolderWatcher::Options m_options;
    std::unique_ptr<MemoryFolderWatcher> m_watcher;
    std::optional<QString> m_watched;
    bool m_onScreen = false;
};
