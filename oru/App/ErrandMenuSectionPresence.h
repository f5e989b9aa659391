#pragma once
// What the menu-bar item reads of the errand shown as running now, and the
// stop it hands back.
//
// Replaceable: the start-up installs the errand presence behind this
// interface (ErrandMenuPresence::install, ErrandMenuPresenceOver) and changes
// are announced through ErrandPresenceNotice; tests install fakes. With
// nothing installed no errand runs: there is no sighting, refreshing changes
// nothing and stopping does nothing. Main thread.
#include "oru/Errands/Presence/ErrandActivityState.h"
#include "oru/Platform/ServiceSlot.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

// Told by the installed presence after its current sighting changed.
class ErrandPresenceNotice : public QObject
{
    Q_OBJECT
public:
    static ErrandPresenceNotice &shared();
    void announce() { emit changed(); }
signals:
    void changed();
};

class ErrandMenuPresence
{
public:
    virtual ~ErrandMenuPresence() = default;

    // The errand shown as running now, if any.
    virtual std::optional<ErrandSighting> current() const { return std::nullopt; }
    // Recomputes the current sighting; safe at any time.
    virtual void refresh() {}
    // Stops the errand's runner (nothing when it has none).
    virtual void stopTask(const ErrandActivityState &state) { Q_UNUSED(state); }

    static std::shared_ptr<ErrandMenuPresence> shared() { return InterfaceSlot<ErrandMenuPresence>::get(); }
    // Replaces the presence (nullptr restores "no errand") and tells the listeners.
    static void install(std::shared_ptr<ErrandMenuPresence> presence)
    {
        InterfaceSlot<ErrandMenuPresence>::install(std::move(presence));
        ErrandPresenceNotice::shared().announce();
    }
};
