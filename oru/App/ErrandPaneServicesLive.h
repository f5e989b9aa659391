#pragma once
// What the errand pane reaches of the program, as this program runs it:
// Remember saves into the person's notes (off the interface thread, after
// the notes' launch recovery, through the store's guarded write), Share
// offers the result as a file through the desktop share picker, closing the
// top-up sheet refreshes the account's balance, delivered files go out to
// the session's desktop, and a capsule of a note write offers to undo it.
//
// `tell` comes from the window that shows the pane: it says failures where
// the person is looking.
#include "oru/Interface/Errand/ErrandPane.h"
#include "oru/Shell/Tools/SharePicker.h"

#include <memory>

class MemoryStore;

namespace ErrandPaneServicesLive {

// The pane's services over the one notes store (none: no Remember, no Undo).
ErrandPaneServices make(std::shared_ptr<MemoryStore> notes, std::function<void(const QString &sentence)> tell);

// The desktop's share picker: the menu at the front window, the save dialog,
// the clipboard and the file manager. `tell` says what failed.
ShareDesk shareDesk(std::function<void(const QString &sentence)> tell);

// A note write's undo, for the step capsules.
StepCapsuleUndo capsuleUndo(std::shared_ptr<MemoryStore> notes);

} // namespace ErrandPaneServicesLive
