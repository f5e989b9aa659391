#pragma once
// The two process-wide hooks every errand runner calls, each set once at start
// by the part of the program that wants to hear from runners:
//
//   pause   the status menu's errand section, to refresh the running errand
//           it shows; given the errand id whenever a runner pauses.
//   change  the schedule runner, to post its notices when a scheduled errand
//           ends or needs the person; given a copy of the record when a run
//           ends, around each approval card and after an answer is taken in.
//
// Both are set, read and called on the interface thread only. With nothing
// set a call does nothing. Setting a hook again replaces it (tests reset them
// to nothing).
#include "oru/Client/OruTask.h"

#include <QUuid>

#include <functional>

namespace TaskRunnerHooks {

using PauseHook = std::function<void(const QUuid &errandId)>;
using ChangeHook = std::function<void(const OruTask &task)>;

void setPauseHook(PauseHook hook);
void setChangeHook(ChangeHook hook);

// What runners call.
void paused(const QUuid &errandId);
void changed(const OruTask &task);

} // namespace TaskRunnerHooks
