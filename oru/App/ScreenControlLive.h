#pragma once
// Screen control as this program runs it: the live accessibility system, the
// errand-waits notice on the desktop's notification service, whether the
// screen tools may be offered now, and the screen family of every errand.
//
// The accessibility bus is looked up on a worker after start (asking the
// session bus for it may start its launcher), so the window never waits for
// it; until it is there no screen tool is offered.
#include "oru/Errands/Runtime/TaskToolSeams.h"

#include <QObject>

#include <functional>
#include <memory>

class ScreenLiveSystem;
class ScreenNotices;
class TaskStore;
class UserDefaults;

class ScreenControlLive
{
public:
    // `store` finds the errand a notice click belongs to; `settings` and
    // `store` must outlive this.
    ScreenControlLive(UserDefaults &settings, TaskStore *store);
    ~ScreenControlLive();
    ScreenControlLive(const ScreenControlLive &) = delete;
    ScreenControlLive &operator=(const ScreenControlLive &) = delete;

    // The screen family and whether this desktop can drive the screen.
    void install(TaskToolFamilies &families) const;
    // Read before every model step and agent turn: the screen tools are
    // offered only once the bus is there, while the Screen switch is on and
    // the bus is trusted.
    std::function<bool()> offered() const;

    // The live system once the bus was looked up; none before.
    std::shared_ptr<ScreenLiveSystem> system() const;

    struct Live;

private:
    std::shared_ptr<Live> m_live;
    std::unique_ptr<QObject> m_owner; // parent of the notice's objects
    ScreenNotices *m_notices = nullptr;
};
