/*
 * Supplies a wash that reports completion without doing any work.
 */
#include "oru/Errands/Runtime/TaskShellSeams.h"

namespace TaskShellSeams {

QCoro::Task<WashOutcome> noSandboxWash()
{
    co_return WashOutcome::complete;
}

} // namespace TaskShellSeams
