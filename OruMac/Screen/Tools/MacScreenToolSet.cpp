#include "OruMac/Screen/Tools/MacScreenTools.h"

#include "OruMac/Screen/Live/MacScreenKeyboard.h"
#include "OruMac/Screen/Tools/MacScreenReadTool.h"
#include "OruMac/Screen/Tools/MacScreenScrollTool.h"
#include "OruMac/Screen/Tools/MacScreenTapTool.h"
#include "OruMac/Screen/Tools/MacScreenTypeTool.h"
#include "OruMac/Screen/Tools/MacScreenWaitTool.h"

QList<MacScreenToolRef> screenToolSet()
{
    return {std::make_shared<const MacScreenReadTool>(), std::make_shared<const MacScreenTapTool>(),
            std::make_shared<const MacScreenTypeTool>(MacScreenKeyboard::live()), std::make_shared<const MacScreenScrollTool>(),
            std::make_shared<const MacScreenWaitTool>()};
}
