#pragma once
#include "oru/App/LaunchOptions.h"

#include <QObject>
#include <QPointer>
#include <memory>

#include <QQuickWindow>
class AppTrayItem;
class StatusMenu;
class AppDelegate;
class AppServices;
class AppCommands;
class AppScenes;
class ChatWindowHost;
class FocusedStopTask;

// The application's windows and its menu-bar (tray) item. Lives on the
// interface thread for the whole run.
class AppShell : public QObject {
    Q_OBJECT
public:
    // `services` (not owned) is what the windows show the state of; a shell
    // without one (tests of the shell alone) shows no store state.
    explicit AppShell(LaunchOptions options, AppServices *services = nullptr, QObject *parent = nullptr);
    ~AppShell() override;

    // For a launch that opens its main window at once: starts reading the
    // main window's QML types on the QML engine's own thread, so they are
    // ready, or nearly, when the shell made next makes the window. Call
    // before building the services, which take a while on this thread.
    static void prepareMainWindow();
    // The QML engine's loading thread, reading a module that comes with a
    // plugin, has this thread set the plugin up for the engine and waits for
    // it; this thread does so only when it looks at its events, which launch
    // work done before the event loop runs does not. Hands it the set-ups it
    // waits for now, and nothing else (the engine posts them as plain user
    // events; every other event waits for the event loop). Launch work that
    // takes a while calls it between its steps.
    static void serveQmlLoading();

    // Builds the tray item (when the desktop has a tray) and, unless this is a
    // link-background launch, opens the main window; then finishes the launch.
    void start();

    // Shows the "main" window, creating it on first use, as a person's request
    // (it releases work a background launch parked).
    QQuickWindow *showMainWindow();
    // Presentation and the window commands of the tray and of later starts.
    AppDelegate *delegate() const { return m_delegate; }
    QQuickWindow *mainWindow() const { return m_window; }
    bool hasTrayItem() const { return m_tray != nullptr; }
    // The status menu (built with the tray item; null when the desktop has no tray).
    StatusMenu *statusMenu() const { return m_statusMenu; }
    // The conversation the main window shows (none without services).
    ChatWindowHost *chatHost() const { return m_chatHost; }
    // The windows by scene identifier, the main window's menu commands, and
    // the front window's stop-errand action they read.
    AppScenes *scenes() const { return m_scenes; }
    AppCommands *commands() const { return m_commands; }
    FocusedStopTask *stopTask() const { return m_stopTask; }

    // The wave mark drawn for the tray item, at the given pixel size.
    static QImage waveMark(int pixels);

signals:
    void newChatRequested();

private:
    void buildTray();
    QQuickWindow *createMainWindow();
    void openMainWindow();
    // With ORU_REPORT_FIRST_FRAME set: the conversation-frame line once the
    // window first draws a conversation.
    void reportConversationFrame(QQuickWindow &window);

    LaunchOptions m_options;
    AppServices *m_services = nullptr;
    // Made first, so its windows go before what they show.
    AppScenes *m_scenes = nullptr;
    FocusedStopTask *m_stopTask = nullptr;
    AppCommands *m_commands = nullptr;
    QPointer<QQuickWindow> m_window;
    void showTrayState();

    StatusMenu *m_statusMenu = nullptr;
    std::unique_ptr<AppTrayItem> m_tray;
    ChatWindowHost *m_chatHost = nullptr;
    AppDelegate *m_delegate = nullptr;
};
