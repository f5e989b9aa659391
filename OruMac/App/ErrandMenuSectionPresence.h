#pragma once
// What the menu-bar item reads of the errand shown as running now, and the
// stop it hands back.
//
// Replaceable: the errand feed installs its presence behind this interface
// (ErrandPresence::install) and announces changes through
// ErrandPresenceNotice; tests install fakes. With nothing installed no errand
// runs: there is no sighting, refreshing changes nothing and stopping does
// nothing. Main thread.
#include "OruMac/Platform/ServiceSlot.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

// How the errand's capsule marks it; the raw texts are the words themselves.
enum class ErrandMark { working, needs, paused, done, failed, stopped };
QString toRaw(ErrandMark mark);
// Unknown raw text gives none.
std::optional<ErrandMark> errandMarkFromRaw(const QString &raw);

// What the capsule shows of an errand.
struct ErrandShown {
    QString title;
    QString line; // the current step
    ErrandMark mark = ErrandMark::working;
    bool stop = false; // a stop control is offered
    bool operator==(const ErrandShown &) const = default;
};

struct ErrandActivityState {
    QUuid taskId;
    std::optional<QUuid> conversationId;
    int more = 0; // further errands counted besides this one
    ErrandShown shown;
    bool operator==(const ErrandActivityState &) const = default;
};

struct ErrandSighting {
    ErrandActivityState state;
    bool operator==(const ErrandSighting &) const = default;
};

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

class ErrandPresence
{
public:
    virtual ~ErrandPresence() = default;

    // The errand shown as running now, if any.
    virtual std::optional<ErrandSighting> current() const { return std::nullopt; }
    // Recomputes the current sighting; safe at any time.
    virtual void refresh() {}
    // Stops the errand's runner (nothing when it has none).
    virtual void stopTask(const ErrandActivityState &state) { Q_UNUSED(state); }

    static std::shared_ptr<ErrandPresence> shared() { return InterfaceSlot<ErrandPresence>::get(); }
    // Replaces the presence (nullptr restores "no errand") and tells the listeners.
    static void install(std::shared_ptr<ErrandPresence> presence)
    {
        InterfaceSlot<ErrandPresence>::install(std::move(presence));
        ErrandPresenceNotice::shared().announce();
    }
};
