#include "oru/App/LaunchOptions.h"

LaunchOptions LaunchOptions::parse(const QStringList &arguments)
{
    LaunchOptions options;
    // Whole arguments only, wherever they stand after the program's own name;
    // anything we do not know is left for Qt (e.g. -platform) and ignored here.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String(kLinkBackgroundArgument))
            options.linkBackground = true;
        else if (arguments.at(i) == QLatin1String(kDictateArgument))
            options.dictate = true;
    }
    return options;
}

LaunchOptions LaunchOptions::forTray(bool trayAvailable, QString *note) const
{
    LaunchOptions options = *this;
    options.tray = trayAvailable;
    if (options.linkBackground && !trayAvailable) {
        options.linkBackground = false;
        if (note)
            *note = QString::fromLatin1(kNoTrayForBackgroundMessage);
    }
    return options;
}
