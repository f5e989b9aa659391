#include "OruMac/Screen/Tools/MacScreenReadTool.h"

#include "OruMac/Screen/Tools/MacScreenTapTool.h"
#include "OruMac/Screen/Tools/MacScreenText.h"

QString MacScreenReadTool::detail(const MacScreenApp &app)
{
    return MacScreenText::fill(QStringLiteral("{{app}} is in front."),
                               {{QStringLiteral("app"), MacScreenActed::cardAppName(app)}});
}
