#include "oru/Screen/Tools/ScreenTools.h"

#include "oru/Screen/Tools/ScreenReadTool.h"
#include "oru/Screen/Tools/ScreenScrollTool.h"
#include "oru/Screen/Tools/ScreenTapTool.h"
#include "oru/Screen/Tools/ScreenWaitTool.h"

QList<ScreenToolRef> screenToolSet(ScreenTypeTool::Keyboard keyboard)
{
    return {
        std::make_shared<ScreenReadTool>(),
        std::make_shared<ScreenTapTool>(),
        std::make_shared<ScreenTypeTool>(std::move(keyboard)),
        std::make_shared<ScreenScrollTool>(),
        std::make_shared<ScreenWaitTool>(),
    };
}
