#pragma once
// The Screen row of the errand pane and the sheet it opens, named for QML
// here so their models stay plain classes of the screen area. The build's
// type registration reads these declarations; nothing here runs by hand.
#include "oru/Screen/ScreenSettings.h"

#include <QQmlEngine>

struct ScreenSettingsRowModelQml
{
    Q_GADGET
    QML_FOREIGN(ScreenSettingsRowModel)
    QML_NAMED_ELEMENT(ScreenSettingsRowModel)
    QML_UNCREATABLE("The errand pane makes the Screen row")
};

struct ScreenSettingsQml
{
    Q_GADGET
    QML_FOREIGN(ScreenSettings)
    QML_NAMED_ELEMENT(ScreenSettings)
    QML_UNCREATABLE("The Screen row makes its sheet")
};
