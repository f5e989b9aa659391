#include "OruMac/Screen/Tools/MacScreenTools.h"

QList<MacScreenToolRef> screenToolSet()
{
    // The tools join this list as they are built.
    return {};
}
