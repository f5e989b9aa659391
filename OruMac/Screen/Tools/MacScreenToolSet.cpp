/*
 * Lists the five screen tools in the order the tool table shows them; only the typing tool is
 * given something, the keyboard it falls back on when a field refuses its value.
 */
#include "OruMac/Screen/Tools/MacScreenTools.h"

#include "OruMac/Screen/Tools/MacScreenReadTool.h"
#include "OruMac/Screen/Tools/MacScreenScrollTool.h"
#include "OruMac/Screen/Tools/MacScreenTapTool.h"
#include "OruMac/Screen/Tools/MacScreenWaitTool.h"

QList<MacScreenToolRef> screenToolSet(MacScreenTypeTool::Keyboard keyboard)
{
    return {
        std::make_shared<MacScreenReadTool>(),
        std::make_shared<MacScreenTapTool>(),
        std::make_shared<MacScreenTypeTool>(std::move(keyboard)),
        std::make_shared<MacScreenScrollTool>(),
        std::make_shared<MacScreenWaitTool>(),
    };
}
