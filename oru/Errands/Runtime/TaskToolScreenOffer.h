#pragma once
// Whether the screen tools may be offered to an errand now. Screen control
// installs the live answer once it can reach the accessibility bus and
// synthesise input; until then the answer is "not available", so no screen
// tool is ever offered on a system that cannot drive the screen.
#include "oru/Errands/Contract/TaskCatalogue.h"

class TaskScreenOffer
{
public:
    virtual ~TaskScreenOffer() = default;
    // Read afresh before every model step and every agent turn. Never fails.
    virtual bool toolsOffered() const = 0;
};

// The answer while nothing can drive the screen.
class TaskScreenOfferNone final : public TaskScreenOffer
{
public:
    bool toolsOffered() const override { return false; }
};

// The capabilities this desktop program asks with: the desktop flag on, the
// phone's alarms and health off, screen control as `offer` answers now.
TaskToolCapabilities desktopToolCapabilities(const TaskScreenOffer &offer);
