#pragma once
// screen_read: gives the model the app in front as the read document, each
// listed element with the id the acting tools take, and keeps the read as
// the errand's latest one, the read those ids are resolved against.
#include "OruMac/Screen/Live/MacScreenApp.h"

#include <QString>

class MacScreenReadTool
{
public:
    static constexpr const char *kName = "screen_read";
    static constexpr const char *kRow = "screen.read";
    static constexpr const char *kHeading = "Oru wants to read the screen";
    // The pause after switching an app's accessibility on, so an app that
    // builds its tree on demand has it ready.
    static constexpr qint64 kManualPauseMs = 500;

    QString name() const { return QString::fromLatin1(kName); }
    QString row() const { return QString::fromLatin1(kRow); }

    // "{{app}} is in front."
    static QString detail(const MacScreenApp &app);
};
