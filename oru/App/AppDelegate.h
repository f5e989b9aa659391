#pragma once
// How the application presents itself and the one place that shows or
// creates the main window and opens Settings for code outside the windows
// (the tray menu, a second start of the program). Asking for a window is what
// releases the launch work a link-background launch parked.
//
// A link-background launch (started at login to serve the device link) keeps
// every window hidden until the person asks for one; once asked, windows are
// never hidden that way again. Interface thread only.
#include "oru/App/LaunchOptions.h"

#include <QList>
#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>

class ContinuousClock;
class QWindow;

class AppDelegate : public QObject
{
    Q_OBJECT
public:
    // The second "oru-new-chat" after a window had to be made first, so the
    // new window's chat hears it once it exists.
    static constexpr std::chrono::milliseconds kSecondNewChatDelay{300};

    explicit AppDelegate(LaunchOptions options, QObject *parent = nullptr);

    bool isLinkBackgroundLaunch() const { return m_options.linkBackground; }
    bool userRequestedWindow() const { return m_userRequestedWindow; }

    // Opens a new main window (installed by the shell once it can make one);
    // empty: a request opens nothing.
    std::function<void()> makeMainWindow;
    // Opens Settings; empty: nothing opens.
    std::function<void()> openSettingsWindow;
    // Ends the program (tests hand in their own); the standard one asks the
    // application to quit, closing every window.
    std::function<void()> quit;
    // The application's windows (tests hand in their own list).
    std::function<QList<QWindow *>()> windows;
    // The clock the second "oru-new-chat" waits on; null: the standard clock
    // at the time of use (tests hand in a ManualClock).
    ContinuousClock *clock = nullptr;

    // The end of the launch: hides windows of a background launch, activates
    // the voice controllers and follows voice sessions.
    void finishLaunching();
    // The application became the active one.
    void applicationBecameActive();
    // At quit.
    void shutDown();

    // Shows the main window (creating it when there is none) unless some
    // window is already visible, and brings the application forward.
    void showMainWindow(bool hasVisibleWindows);
    void showSettings();
    void hideWindowsForBackgroundLaunch();

    // The tray menu's commands.
    void openFromMenuBar();
    void newChatFromMenuBar();
    void settingsFromMenuBar() { showSettings(); }
    void dictationSettingsFromMenuBar();
    // "Quit O.ru", from the tray menu or the File menu: ends the program
    // whether or not a tray item would keep it running.
    void quitFromMenuBar();

    // The first window, in the order given, whose name begins with "main".
    static QWindow *findMainWindow(const QList<QWindow *> &windows);

signals:
    // "oru-new-chat": the root view starts a conversation without a project.
    void newChatPosted();

private:
    QList<QWindow *> currentWindows() const;
    void stopSpeakingForVoiceSession();
    QCoro::Task<void> postNewChatAgainLater();

    LaunchOptions m_options;
    bool m_userRequestedWindow = false;
    bool m_finished = false;
};
