#include "OruMac/App/LaunchOptions.h"

LaunchOptions LaunchOptions::parse(const QStringList &arguments)
{
    LaunchOptions options;
    // The first entry is the program itself; anything we do not know is left
    // for Qt (e.g. -platform) and ignored here.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String(kLinkBackgroundArgument))
            options.linkBackground = true;
    }
    return options;
}
