#include "oru/App/AppServices.h"
#include "oru/App/AppShell.h"
#include "oru/App/AppWidgets.h"
#include "oru/App/AppDelegate.h"
#include "oru/App/LaunchOptions.h"
#include "oru/App/SceneRenderer.h"
#include "oru/App/SingleInstance.h"
#include "oru/App/DictationLive.h"
#include "oru/App/EndingSignals.h"
#include "oru/App/Launch/QmlPluginPreload.h"
#include "oru/App/StartupRefusal.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FontFolder.h"
#include "oru/Platform/HeapRetention.h"
#include "oru/Platform/Log.h"

#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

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
        qCWarning(ORU_LOG_APP("app")) << "no cache folder for compiled QML:" << Log::masked(QString::fromUtf8(e.what()))
                                      << "- the QML disk cache is off for this run";
        qputenv("QML_DISABLE_DISK_CACHE", "1");
    }
}

// The socket that makes later starts hand over to this one; nothing when the
// data folder cannot be named (the program then runs on its own).
QString singleInstanceSocket()
{
    try {
        return SingleInstance::socketPathFor(AppPaths::applicationSupport());
    } catch (const std::exception &e) {
        qCWarning(ORU_LOG_APP("app")) << "no data folder to tell running copies apart:"
                                      << Log::masked(QString::fromUtf8(e.what()));
        return {};
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Where the person's data lives must be settled, and writable, before
    // anything touches it; a mistyped service address is refused rather than
    // quietly replaced, which would leave the person wondering why nothing
    // answers.
    if (const QStringList problems = StartupRefusal::problems(); !problems.isEmpty())
        return StartupRefusal::refuse(argc, argv, problems);
    placeQmlDiskCache();
    // Before any other thread allocates.
    HeapRetention::keepFreedMemory();
    // The font matching's configuration takes long to load and needs
    // nothing of what follows; the brand fonts wait for it.
    FontFolder::loadConfigurationAhead();

    // Only a program with a tray needs the widget toolkit (its tray item
    // and menu are widgets): elsewhere the application object is a plain
    // Qt Gui one and the widgets are never loaded. Asked of the desktop
    // before the object exists, the way the toolkit's own check asks it.
    const std::unique_ptr<QGuiApplication> application = AppWidgets::makeApplicationForThisDesktop(argc, argv);
    QGuiApplication &app = *application;
    // The session's end, the service manager or the terminal ending the
    // program quit it as the Quit command does, so its stores close cleanly.
    const EndingSignals endingSignals;
    QCoreApplication::setOrganizationDomain(QStringLiteral("quoril.ai"));
    QCoreApplication::setApplicationName(QStringLiteral("O.ru"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("O.ru"));
    // The window's application id names the installed desktop entry, so the
    // desktop shows its icon and name and groups the windows under it.
    QGuiApplication::setDesktopFileName(QStringLiteral("ai.quoril.oru"));
    // A second start hands its wish to the running program and ends, so the
    // same data is never opened twice.
    const LaunchOptions asked = LaunchOptions::parse(QCoreApplication::arguments());
    const QString socketPath = singleInstanceSocket();
    std::optional<SingleInstance> instance;
    if (!socketPath.isEmpty()) {
        instance.emplace(socketPath);
        const QByteArray wish = asked.dictate          ? SingleInstance::kDictateMessage
                                : asked.linkBackground ? SingleInstance::kBackgroundMessage
                                                       : SingleInstance::kOpenMessage;
        if (instance->claim(wish) == SingleInstance::Outcome::forwarded)
            return 0;
    }

    // With a tray the program lives on in it when its last window closes;
    // without one, closing the last window quits, and a background start
    // opens its window, so no process is left that nobody can reach.
    const bool trayAvailable = AppWidgets::trayAvailable();
    QGuiApplication::setQuitOnLastWindowClosed(!trayAvailable);
    QString note;
    const LaunchOptions options = asked.forTray(trayAvailable, &note);
    // The main window's Qt Quick plugins load on a thread of their own while
    // this one prepares the fonts, ahead of the engine's thread, which would
    // otherwise load them one by one as the window waits for it. Ended (at
    // the latest) when main returns.
    const std::jthread pluginPreload =
        options.linkBackground ? std::jthread() : QmlPluginPreload::start(QmlPluginPreload::forThisProcess());
    if (!note.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(note));

    // Before the first window: how the windows are drawn.
    SceneRenderer::apply();
    // The main window's QML types are read on the QML engine's thread while
    // the services are built here.
    if (!options.linkBackground)
        AppShell::prepareMainWindow();
    // Every shared service is built here, once, before any window needs it;
    // the QML engine's thread, which waits for this one at each module it
    // imports, is answered between the building steps.
    AppServices::Parts parts;
    parts.betweenSteps = &AppShell::serveQmlLoading;
    AppServices services(std::move(parts));
    AppShell::serveQmlLoading();
    services.start(options);
    AppShell::serveQmlLoading();
    AppShell shell(options, &services);
    if (instance) {
        QObject::connect(&*instance, &SingleInstance::messageReceived, shell.delegate(),
                         [&shell, &services](const QByteArray &wish) {
            // A person starting the program again wants to see it; the login
            // item's background start changes nothing; "--dictate" starts or
            // stops a dictation into the program in front.
            if (wish == SingleInstance::kOpenMessage)
                shell.delegate()->showMainWindow(false);
            else if (wish == SingleInstance::kDictateMessage && services.dictation())
                services.dictation()->dictateFromDesktop();
        });
    }
    shell.start();
    if (asked.dictate && services.dictation())
        QTimer::singleShot(0, &app, [&services] { services.dictation()->dictateFromDesktop(); });
    return app.exec();
}
