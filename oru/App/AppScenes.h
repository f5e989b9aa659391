#pragma once
// The program's windows, each opened by its scene identifier:
//
//   "main"                 the main window (the root view); made by the
//                          application shell through the opener it installs
//   "verify-download"      the Verify Download window, one at most
//   "learn-about-errands"  the errand guide, one at most
//   "settings"             the Settings window, one at most
//
// A single-window scene is made on first request; every later request brings
// that same window forward (shown again if it was closed, restored if
// minimised, raised, activated), so it never has a second window. A single
// window opens wholly on the screen, centred on the main window when that
// shows (else on the screen); the main window opens wholly on the screen too.
// Every window gets the wave's colour scheme and its scene's minimum content
// size, and the menu commands (for their keys) when they are set.
// None of the single windows is handed the chat store.
//
// All windows are made in one QML engine, which this object owns; the
// windows go before the engine does. Interface thread.
#include "oru/Schedules/ScheduledRunsService.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class Appearance;
class AppCommands;
class KitIncubationController;
struct SettingsServices;
class QQmlApplicationEngine;
class QQmlComponent;
class QQuickWindow;
class UserDefaults;
class WaveScheme;

namespace SceneId {
inline constexpr const char *main = "main";
inline constexpr const char *verifyDownload = "verify-download";
inline constexpr const char *learnAboutErrands = "learn-about-errands";
inline constexpr const char *settings = "settings";
inline constexpr const char *schedules = "schedules";
} // namespace SceneId

struct SceneDescription
{
    QString identifier;
    // The QML file of the "Oru.App" module that makes the window (the main
    // window is made by the application shell instead).
    QString component;
    // Empty: the window names itself (the main window shows its conversation).
    QString title;
    QSize minimumContentSize;
    bool singleWindow = false;
    bool operator==(const SceneDescription &) const = default;
};

class AppScenes : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application shell")

public:
    // Makes the main window (or brings the existing one forward) and gives it.
    using MainWindowOpener = std::function<QQuickWindow *()>;

    // Null arguments mean the standard instances (for the windows' colours).
    explicit AppScenes(Appearance *appearance = nullptr, UserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~AppScenes() override;

    // The scenes, in the order the program declares them.
    static const QList<SceneDescription> &scenes();
    static std::optional<SceneDescription> scene(const QString &identifier);

    // The engine every window of the program is made in; made on first use,
    // or taken over from prepareEngine().
    QQmlApplicationEngine &engine();
    // Makes the engine the next AppScenes takes over, and starts reading the
    // QML types of `component` (a window of the app module) on the engine's
    // loading thread, so that work runs while the program builds its
    // services instead of while the window waits for it. Once per process,
    // before the first AppScenes; a later call does nothing.
    static void prepareEngine(const QString &component);
    // Starts reading the QML types of these files (with the files they use)
    // on the engine's loading thread, for views made soon after: made then,
    // they find their types read instead of waiting while that thread reads
    // them. The types stay read as long as these scenes. Does nothing for a
    // file asked for before.
    void readAhead(const QList<QUrl> &files);
    // Whether every file readAhead() was asked for has been read (or found
    // unreadable).
    bool hasReadAhead() const;
    WaveScheme &waveScheme() { return *m_wave; }

    void setMainWindowOpener(MainWindowOpener opener) { m_mainOpener = std::move(opener); }
    // The scheduled runs the schedules window lists and edits (not owned;
    // without them that window does not open).
    void setScheduledRuns(ScheduledRunsService *runs) { m_runs = runs; }
    // What the Settings window's panes reach of the program, read each time
    // that window is made (none set: panes without services).
    void setSettingsServices(std::function<SettingsServices()> services) { m_settingsServices = std::move(services); }
    // The menu commands every window made from now on is handed (not owned).
    void setCommands(AppCommands *commands);
    // Gives a newly made main window what every main window has: its
    // identifier, the wave's colours and the minimum content size.
    void adoptMainWindow(QQuickWindow &window);

    // Opens (or brings forward) the window of that scene and gives it; null
    // when nothing opened (an unknown identifier, a window that failed to
    // load, no main-window opener yet), which is logged.
    QQuickWindow *open(const QString &identifier);
    Q_INVOKABLE void openWindow(const QString &identifier) { open(identifier); }
    // Opens (or brings forward) the Settings window.
    Q_INVOKABLE void openSettings();
    // The open single window of that scene, if made.
    QQuickWindow *window(const QString &identifier) const;
    // Closes the single window of that scene (it can be opened again).
    void closeWindow(const QString &identifier);

    // Sets the two callbacks code outside the windows uses to open the main
    // window and Settings to callbacks that do so through these scenes,
    // replacing what was there. They do nothing once the scenes are gone.
    void installWindowOpeners(std::function<void()> &makeMainWindow, std::function<void()> &openSettingsWindow);

    // Keeps `window` at least `content` large, not counting a menu bar it
    // carries (the bar's height is added, and followed when it changes).
    static void keepMinimumContentSize(QQuickWindow &window, const QSize &content);

private:
    QQuickWindow *openSingle(const SceneDescription &scene);
    QQuickWindow *make(const SceneDescription &scene);
    QVariantMap initialProperties(const SceneDescription &scene);
    void dress(QQuickWindow &window, const SceneDescription &scene);
    // The window's sheets (windows of its own QML) open over it, as the
    // window itself opens over the main window.
    static void placeSheetsOver(QQuickWindow &window);
    static void bringForward(QQuickWindow &window);

    // Declared before the engine, which points to it until it goes.
    std::unique_ptr<KitIncubationController> m_incubation;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // The window read ahead by prepareEngine(), kept until the main window
    // is made from it; goes before the engine.
    std::unique_ptr<QQmlComponent> m_prepared;
    // The files readAhead() was asked for; go before the engine.
    std::vector<std::unique_ptr<QQmlComponent>> m_readAhead;
    WaveScheme *m_wave;
    MainWindowOpener m_mainOpener;
    QPointer<AppCommands> m_commands;
    QPointer<ScheduledRunsService> m_runs;
    std::function<SettingsServices()> m_settingsServices;
    UserDefaults *m_defaults;
    // The main window, once made: single windows open over it.
    QPointer<QQuickWindow> m_main;
    QHash<QString, QPointer<QQuickWindow>> m_single;
};
