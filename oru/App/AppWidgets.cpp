/*
 * Reaches the widget toolkit through entry points looked up by symbol name in a separate module.
 * Each lookup that finds nothing becomes null or false instead of a failed call. The functions
 * making the menu, the tray item and the notice, and the tray check, first require a running
 * QApplication, so makeApplicationForThisDesktop() decides early what the later calls can deliver.
 */
#include "oru/App/AppWidgets.h"

#include "oru/App/Launch/TrayPresence.h"
#include "oru/Platform/ProgramModule.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace {

// The cast is unchecked: Entry must be the alias declared beside that symbol's name in
// AppWidgetsModule, or the call uses the wrong signature.
template<class Entry>
Entry moduleEntry(const char *symbol)
{
    return reinterpret_cast<Entry>(ProgramModule::entry(AppWidgetsModule::kName, symbol));
}

} // namespace

namespace AppWidgets {

std::unique_ptr<QGuiApplication> makeApplication(int &argc, char **argv)
{
    const auto make = moduleEntry<AppWidgetsModule::MakeApplication>(AppWidgetsModule::kMakeApplication);
    // The module returns a raw pointer, owned by the unique_ptr from here on.
    return std::unique_ptr<QGuiApplication>(make ? make(argc, argv) : nullptr);
}

std::unique_ptr<QGuiApplication> makeApplicationForThisDesktop(int &argc, char **argv)
{
    std::unique_ptr<QGuiApplication> application;
    if (TrayPresence::thisDesktopHasTray())
        application = makeApplication(argc, argv);
    // Also reached when a tray was found but the module gave no application; the plain one then
    // makes trayAvailable() answer false.
    if (!application)
        application = std::make_unique<QGuiApplication>(argc, argv);
    // The application object has its own X connection now.
    TrayPresence::releaseXConnection();
    return application;
}

bool widgetsApplication()
{
    // Asked by name: the widget toolkit is not loaded to ask it.
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->inherits("QApplication");
}

bool trayAvailable()
{
    // Checked before the lookup, so a plain application never asks for the module here.
    if (!widgetsApplication())
        return false;
    const auto available = moduleEntry<AppWidgetsModule::TrayAvailable>(AppWidgetsModule::kTrayAvailable);
    return available && available();
}

std::unique_ptr<QObject> makeMenu(const QList<AppMenuEntry> &entries, std::function<void()> opens)
{
    if (!widgetsApplication())
        return nullptr;
    const auto make = moduleEntry<AppWidgetsModule::MakeMenu>(AppWidgetsModule::kMakeMenu);
    return std::unique_ptr<QObject>(make ? make(entries, opens) : nullptr);
}

std::unique_ptr<AppTrayItem> makeTrayItem(QObject *menu, std::function<void()> clicked)
{
    if (!widgetsApplication())
        return nullptr;
    const auto make = moduleEntry<AppWidgetsModule::MakeTrayItem>(AppWidgetsModule::kMakeTrayItem);
    return std::unique_ptr<AppTrayItem>(make ? make(menu, clicked) : nullptr);
}

std::unique_ptr<QObject> makeRefusalNotice(const QStringList &problems)
{
    if (!widgetsApplication())
        return nullptr;
    const auto make = moduleEntry<AppWidgetsModule::MakeRefusalNotice>(AppWidgetsModule::kMakeRefusalNotice);
    return std::unique_ptr<QObject>(make ? make(problems) : nullptr);
}

bool showRefusal(int &argc, char **argv, const QStringList &problems)
{
    // No widgetsApplication() check as in makeRefusalNotice(): without an application object yet,
    // it would always fail.
    const auto show = moduleEntry<AppWidgetsModule::ShowRefusal>(AppWidgetsModule::kShowRefusal);
    return show && show(argc, argv, problems);
}

} // namespace AppWidgets
