#include "OruMac/App/AppServices.h"
#include "OruMac/App/AppShell.h"
#include "OruMac/App/LaunchOptions.h"
#include "OruMac/Platform/AppPaths.h"

#include <QApplication>

#include <cstdio>
#include <optional>

int main(int argc, char **argv)
{
    // Where the person's data lives must be settled before anything touches it.
    if (const std::optional<QString> problem = AppPaths::environmentProblem()) {
        std::fprintf(stderr, "O.ru: %s\n", qPrintable(*problem));
        return 2;
    }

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
