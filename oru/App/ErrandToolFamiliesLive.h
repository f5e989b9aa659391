#pragma once
// The live tool families of every errand: the web through the service, the
// person's notes and skills, the clipboard, the desktop's calendars, the
// errand's workspace and deliveries, and commands in the shell sandbox.
#include "oru/Errands/Runtime/TaskToolSeams.h"

#include <memory>

class MemoryStore;
class ShellSandbox;
class UserDefaults;

namespace ErrandToolFamiliesLive {

struct Sources
{
    std::shared_ptr<MemoryStore> memory;
    UserDefaults *settings = nullptr;
    // The sandbox commands run in; null: no run_shell.
    ShellSandbox *shell = nullptr;
};

// Fills the family makers (the secrets maker and the level stay as they are).
void install(TaskToolFamilies &families, const Sources &sources);

} // namespace ErrandToolFamiliesLive
