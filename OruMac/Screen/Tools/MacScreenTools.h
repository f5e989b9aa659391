#pragma once
// The screen family of an errand's tool table: the five screen tools over a
// new gate, each a TaskTool whose run asks the person itself.
#include "OruMac/Errands/Runtime/TaskToolSeams.h"
#include "OruMac/Screen/Tools/MacScreenAccess.h"

#include <QList>

#include <functional>
#include <memory>

// The tool table entries of the given tools over `access`.
TaskToolFamily makeScreenTools(std::shared_ptr<MacScreenAccess> access, const QList<MacScreenToolRef> &tools,
                               MacScreenNoticeOperation notice);

// The five tools in table order: read, tap, type, scroll, wait.
QList<MacScreenToolRef> screenToolSet();

// The maker for TaskToolFamilies::screen: each errand gets a new gate from
// `makeAccess` and the five tools, with `notice` as the errand-waits notice.
TaskToolFamilies::Maker screenFamilyMaker(std::function<std::shared_ptr<MacScreenAccess>()> makeAccess,
                                          MacScreenNoticeOperation notice);
