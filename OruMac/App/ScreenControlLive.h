#pragma once
// Screen control as this program runs it: the live accessibility system, the
// errand-waits notice on the desktop's notification service, whether the
// screen tools may be offered now, and the screen family of every errand.
#include "OruMac/Errands/Runtime/TaskToolSeams.h"

#include <QObject>

#include <functional>
#include <memory>

class MacScreenLiveOffer;
class MacScreenLiveSystem;
class MacScreenNotices;
class TaskStore;
class UserDefaults;

class ScreenControlLive
{
public:
    // `store` finds the errand a notice click belongs to; it must outlive this.
    ScreenControlLive(UserDefaults &settings, TaskStore *store);
    ~ScreenControlLive();
    ScreenControlLive(const ScreenControlLive &) = delete;
    ScreenControlLive &operator=(const ScreenControlLive &) = delete;

    // The screen family and whether this desktop can drive the screen.
    void install(TaskToolFamilies &families) const;
    // Read before every model step and agent turn: the screen tools are
    // offered only while the Screen switch is on and the bus is trusted.
    std::function<bool()> offered() const;

    std::shared_ptr<MacScreenLiveSystem> system() const { return m_system; }

private:
    std::shared_ptr<MacScreenLiveSystem> m_system;
    std::shared_ptr<MacScreenLiveOffer> m_offer;
    std::unique_ptr<QObject> m_owner; // parent of the notice's objects
    MacScreenNotices *m_notices = nullptr;
};
