#pragma once
// What the errand runtime takes from the shell sandbox, built elsewhere: the
// "run_shell" family (a member of TaskToolFamilies) and the sandbox's wash,
// which stops the shell's processes and clears its folder.
//
// With no sandbox in this program there is nothing to stop or clear, so its
// wash ends complete at once.
#include "oru/Privacy/WashOutcome.h"

#include <QCoroTask>

#include <functional>

namespace TaskShellSeams {

using SandboxWash = std::function<QCoro::Task<WashOutcome>()>;

// The wash while no sandbox exists: complete, touching nothing.
QCoro::Task<WashOutcome> noSandboxWash();

} // namespace TaskShellSeams
