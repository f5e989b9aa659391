#pragma once
// The live answer to whether an errand may be offered the screen tools, read
// afresh before every model step: Screen switched on, the accessibility bus
// reachable, and the process table able to tell which app a helper process
// works for.
#include "oru/Errands/Runtime/TaskToolScreenOffer.h"
#include "oru/Screen/Live/ScreenSystem.h"

#include <functional>
#include <memory>

class ScreenLiveOffer final : public TaskScreenOffer
{
public:
    explicit ScreenLiveOffer(std::shared_ptr<const ScreenSystem> system,
                                std::function<bool()> helpersKnown = processTableReadable);
    bool toolsOffered() const override;

    // Whether this process can read the process table's parent links;
    // looked at once per process.
    static bool processTableReadable();

private:
    std::shared_ptr<const ScreenSystem> m_system;
    std::function<bool()> m_helpersKnown;
};
