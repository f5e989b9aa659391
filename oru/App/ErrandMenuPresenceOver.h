#pragma once
// The menu-bar item's view of the one errand presence the start-up makes:
// the current sighting and refresh read straight through, the stop item hands
// the errand's id on, and every change of the presence is announced to the
// menu. A runner's pause request is no change signal of the runtime, so the
// runner pause hook refreshes the presence as well. Main thread.
#include "oru/App/ErrandMenuSectionPresence.h"

#include <QMetaObject>
#include <QPointer>

class ErrandPresence;

class ErrandMenuPresenceOver final : public ErrandMenuPresence
{
public:
    // The presence must stay on the main thread; it may go away first (the
    // menu then sees no errand).
    explicit ErrandMenuPresenceOver(ErrandPresence &presence);
    ~ErrandMenuPresenceOver() override;

    std::optional<ErrandSighting> current() const override;
    void refresh() override;
    void stopTask(const ErrandActivityState &state) override;

    // Installs the menu's presence over `presence`, routes the runner pause
    // hook to its refresh and refreshes it once.
    static void installOver(ErrandPresence &presence);

private:
    QPointer<ErrandPresence> m_presence;
    QMetaObject::Connection m_changed;
};
