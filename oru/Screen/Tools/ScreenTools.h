#pragma once
// The screen family of an errand's tool table: the five screen tools over a
// new gate, each a TaskTool whose run asks the person itself.
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Screen/Tools/ScreenAccess.h"
#include "oru/Screen/Tools/ScreenTypeTool.h"

#include <QList>

#include <functional>
#include <memory>

class ScreenLiveSystem;

// The tool table entries of the given tools over `access`.
TaskToolFamily makeScreenTools(std::shared_ptr<ScreenAccess> access, const QList<ScreenToolRef> &tools,
                               ScreenNoticeOperation notice);

// The five tools in table order: read, tap, type, scroll, wait. `keyboard`
// types into fields that refuse a whole value; empty: such fields are
// reported as not written.
QList<ScreenToolRef> screenToolSet(ScreenTypeTool::Keyboard keyboard = {});

// A gate over the running desktop: its settings, accessibility bus, window
// list and processes, with the shared screen memory, lock and levels.
std::shared_ptr<ScreenAccess> makeLiveScreenAccess(std::shared_ptr<const ScreenLiveSystem> system);

// The maker for TaskToolFamilies::screen: each errand's table gets a new gate
// from `makeAccess` and the five tools, with `notice` as the errand-waits
// notice.
TaskToolFamilies::Maker screenFamilyMaker(std::function<std::shared_ptr<ScreenAccess>()> makeAccess,
                                          ScreenNoticeOperation notice,
                                          ScreenTypeTool::Keyboard keyboard = {});
