#pragma once
// The folder-choice flow that the welcome sheet's place step and the Memory
// settings pane both run: the folder panel shown (after the owner, while
// Memory is locked), its outcome (cancelled, failed with its own words, or a
// folder to link), the link of the picked folder, and going back to this
// app's storage. The screen that owns the flow keeps its own working text and
// notice and decides when an action is allowed; the flow reports to it
// through the callbacks it was given, which are dropped once the screen is
// gone. Interface thread.
#include "oru/Interface/Memory/Notes/MemoryFolderMoves.h"
#include "oru/Interface/Memory/Notes/MemoryNotice.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class MemoryLock;
class MemoryStore;
class UserDefaults;

class MemoryFolderFlow
{
public:
    // What the flow tells its screen.
    struct Screen
    {
        // The screen; nothing reaches it once it is gone.
        QObject *owner = nullptr;
        // The text of the work under way, or nothing when it ended.
        MemoryFolderMoves::Working working;
        // The outcome of a move or of the panel.
        std::function<void(std::optional<MemoryNotice>)> notice;
        // `picking` changed.
        std::function<void()> changed;
        // A move started here ended (after its notice).
        std::function<void()> settled;
    };

    MemoryFolderFlow(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults, MemoryFolderMoves &moves,
                     Screen screen);

    // The folder panel shows.
    bool picking() const { return m_picking; }
    // The lock setting is on and the owner has not opened Memory this launch.
    bool locked() const;

    // Shows the folder panel, after the owner while Memory is locked.
    void showPanel();
    // The panel's outcomes.
    void pickCancelled();
    void pickFailed(const QString &error);
    // A folder that is not on this computer is refused; the link waits for
    // the owner when the lock closed while the panel was open.
    void folderPicked(const QUrl &folder);
    // Copies a linked folder's notes back, after the owner while locked.
    void useAppStorage();

private:
    // Runs `step` now, or once the owner opened Memory; never after the
    // screen is gone.
    void afterOwner(std::function<void()> step);
    void startLink(const QString &folder);
    MemoryFolderMoves::Noticed noticed() const;

    MemoryStore &m_store;
    MemoryLock &m_lock;
    UserDefaults &m_defaults;
    MemoryFolderMoves &m_moves;
    Screen m_screen;
    bool m_picking = false;
};
