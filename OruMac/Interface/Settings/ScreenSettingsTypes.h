#pragma once
// The Screen row of the errand pane and the sheet it opens, named for QML
// here so their models stay plain classes of the screen area. The build's
// type registration reads these declarations; nothing here runs by hand.
#include "OruMac/Screen/MacScreenSettings.h"

#include <QQmlEngine>

struct MacScreenSettingsRowQml
{
    Q_GADGET
    QML_FOREIGN(MacScreenSettingsRow)
    QML_NAMED_ELEMENT(MacScreenSettingsRow)
    QML_UNCREATABLE("The errand pane makes the Screen row")
};

struct MacScreenSettingsQml
{
    Q_GADGET
    QML_FOREIGN(MacScreenSettings)
    QML_NAMED_ELEMENT(MacScreenSettings)
    QML_UNCREATABLE("The Screen row makes its sheet")
};
