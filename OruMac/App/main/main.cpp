#include "OruMac/App/AppShell.h"
#include "OruMac/App/LaunchOptions.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationDomain(QStringLiteral("quoril.ai"));
    QCoreApplication::setApplicationName(QStringLiteral("O.ru"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("O.ru"));
    // Closing the last window keeps the program in the menu bar.
    QApplication::setQuitOnLastWindowClosed(false);

    AppShell shell(LaunchOptions::parse(QCoreApplication::arguments()));
    shell.start();
    return app.exec();
}
