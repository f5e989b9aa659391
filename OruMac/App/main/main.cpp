#include "OruMac/App/AppServices.h"
#include "OruMac/App/AppShell.h"
#include "OruMac/App/LaunchOptions.h"
#include "OruMac/Platform/AppPaths.h"
#include "OruMac/Platform/Log.h"
#include "OruMac/Platform/ServiceAddress.h"

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <optional>

namespace {

// Refuses to start on a mistyped service address: quietly falling back to the
// built-in one would leave the person wondering why nothing answers.
bool serviceAddressesUsable()
{
    const QStringList problems = ServiceAddress::environmentProblems();
    for (const QString &problem : problems)
        std::fprintf(stderr, "O.ru: %s\n", qPrintable(problem));
    return problems.isEmpty();
}

// Qt keeps compiled QML in the user's cache folder; it goes into O.ru's own
// cache folder instead, so that ORU_HOME holds every file O.ru writes. Must
// run before the first QML engine exists. Without a cache folder the disk
// cache is switched off rather than written elsewhere.
void placeQmlDiskCache()
{
    if (qEnvironmentVariableIsSet("QML_DISK_CACHE_PATH"))
        return;
    try {
        qputenv("QML_DISK_CACHE_PATH", QFile::encodeName(AppPaths::caches() + QStringLiteral("/qmlcache")));
    } catch (const std::exception &e) {
        qCWarning(ORU_LOG_MAC("app")) << "no cache folder for compiled QML:" << Log::masked(QString::fromUtf8(e.what()))
                                      << "- the QML disk cache is off for this run";
        qputenv("QML_DISABLE_DISK_CACHE", "1");
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Where the person's data lives must be settled before anything touches it.
    if (const std::optional<QString> problem = AppPaths::environmentProblem()) {
        std::fprintf(stderr, "O.ru: %s\n", qPrintable(*problem));
        return 2;
    }
    if (!serviceAddressesUsable())
        return 2;
    placeQmlDiskCache();

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationDomain(QStringLiteral("quoril.ai"));
    QCoreApplication::setApplicationName(QStringLiteral("O.ru"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("O.ru"));
    // Closing the last window keeps the program in the menu bar.
    QApplication::setQuitOnLastWindowClosed(false);

    // Every shared service is built here, once, before any window needs it.
    AppServices services;
    services.start();
    AppShell shell(LaunchOptions::parse(QCoreApplication::arguments()), &services);
    shell.start();
    return app.exec();
}
