/*
 * Carries the program through launch, activation, requests from the menu and shutdown.
 * finishLaunching() connects the later events, so activation and voice session handling start only
 * after it has run. The menu requests for a window end in showMainWindow() or showSettings(), and
 * both set the flag that makes hideWindowsForBackgroundLaunch() stop hiding. Window lookups go
 * through currentWindows(), which a replacement list can stand in for, and the main window is
 * recognised by its object name.
 */
#include "oru/App/AppDelegate.h"

#include "oru/App/StatusMenu.h"
#include "oru/App/StatusMenuSources.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

AppDelegate::AppDelegate(LaunchOptions options, QObject *parent) : QObject(parent), m_options(options)
{
}

QList<QWindow *> AppDelegate::currentWindows() const
{
    if (windows)
        return windows();
    return QGuiApplication::topLevelWindows();
}

QWindow *AppDelegate::findMainWindow(const QList<QWindow *> &windows)
{
    // The name is matched by its beginning, so "main-2" counts as well. With several matches the
    // first in the list wins.
    for (QWindow *window : windows)
        if (window && window->objectName().startsWith(QLatin1String("main")))
            return window;
    return nullptr;
}

void AppDelegate::finishLaunching()
{
    if (m_finished)
        return;
    // Set before the work starts, so a second call, even one made from within the steps below,
    // does not activate the controllers or connect the signals twice.
    m_finished = true;
    hideWindowsForBackgroundLaunch();
    StatusMenuSources::shared()->activateControllers();
    connect(&StatusMenuSourcesNotice::shared(), &StatusMenuSourcesNotice::voiceSessionBegan, this,
            &AppDelegate::stopSpeakingForVoiceSession);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationBecameActive();
        });
    }
}

// Runs each time the application turns active, so a background launch hides its windows again on
// activation until somebody asks for one.
void AppDelegate::applicationBecameActive()
{
    // The continuity hub follows activation itself; here only what the
    // delegate owns.
    hideWindowsForBackgroundLaunch();
    StatusMenuSources::shared()->refreshAccessibilityPermission();
}

void AppDelegate::stopSpeakingForVoiceSession()
{
    const auto sources = StatusMenuSources::shared();
    if (sources->voice().speakState == SpeakState::idle)
        return;
    sources->stopSpeaking();
    StatusMenuSourcesNotice::shared().announce();
}

void AppDelegate::shutDown()
{
    StatusMenuSources::shared()->shutDown();
}

void AppDelegate::hideWindowsForBackgroundLaunch()
{
    if (!m_options.linkBackground || m_userRequestedWindow)
        return;
    // Deferred a turn so windows that open themselves during the launch are
    // caught too; a request in the meantime wins.
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || self->m_userRequestedWindow)
            return;
        // The type must be exactly a window or a dialog. Popups and tool windows stay, among them
        // the activity panel where it is made as a Qt::Tool.
        for (QWindow *window : self->currentWindows())
            if (window && window->isVisible() && (window->type() == Qt::Window || window->type() == Qt::Dialog))
                window->hide();
    });
}

void AppDelegate::showMainWindow(bool hasVisibleWindows)
{
    // Set before anything is shown, so a hide that is already queued finds it and leaves the new
    // window alone.
    m_userRequestedWindow = true;
    ChatIndex::shared()->promote();
    QWindow *main = findMainWindow(currentWindows());
    // When another plain window is visible and the main one is hidden, this block is skipped: the
    // main window stays hidden and the other one is raised below.
    if (!hasVisibleWindows) {
        if (main) {
            // Clears just the minimized bit, so a window that was also maximized comes back
            // maximized.
            if (main->windowStates() & Qt::WindowMinimized)
                main->setWindowStates(main->windowStates() & ~Qt::WindowMinimized);
            main->show();
        } else if (makeMainWindow) {
            makeMainWindow();
            // The new window is looked up in a fresh list; if none was made, main stays null and
            // the search below falls back to another visible window.
            main = findMainWindow(currentWindows());
        } else {
            qCInfo(ORU_LOG_APP("Shell")) << "a window was asked for before one can be made; nothing opens";
        }
    }
    // Bringing the application forward: its main window when shown,
    // otherwise the first window that is.
    QWindow *front = main && main->isVisible() ? main : nullptr;
    for (QWindow *window : currentWindows())
        if (!front && window && window->isVisible() && window->type() == Qt::Window)
            front = window;
    if (front) {
        front->raise();
        front->requestActivate();
    }
}

void AppDelegate::showSettings()
{
    m_userRequestedWindow = true;
    ChatIndex::shared()->promote();
    if (openSettingsWindow)
        openSettingsWindow();
    else
        qCInfo(ORU_LOG_APP("Shell")) << "Settings was asked for; this build has no Settings window yet";
}

void AppDelegate::openFromMenuBar()
{
    bool hasVisibleWindows = false;
    for (QWindow *window : currentWindows())
        if (window && window->isVisible() && window->type() == Qt::Window)
            hasVisibleWindows = true;
    showMainWindow(hasVisibleWindows);
}

void AppDelegate::newChatFromMenuBar()
{
    // Asked before openFromMenuBar(), which may make the main window; afterwards the answer could
    // no longer tell a new window from an old one.
    const bool hadMainWindow = findMainWindow(currentWindows()) != nullptr;
    openFromMenuBar();
    emit newChatPosted();
    if (!hadMainWindow) {
        // The coroutine starts at once and keeps running after this handle is dropped, so the menu
        // action returns without waiting for the second signal.
        auto later = postNewChatAgainLater();
        Q_UNUSED(later);
    }
}

QCoro::Task<void> AppDelegate::postNewChatAgainLater()
{
    // Taken, like the clock, before the wait: once the coroutine resumes, members may not be
    // touched until this pointer has been tested.
    QPointer<AppDelegate> self(this);
    ContinuousClock &waitOn = clock ? *clock : ContinuousClock::standard();
    try {
        co_await waitOn.sleep(kSecondNewChatDelay);
    } catch (const Cancelled &) {
        co_return; // the clock itself went away before the delay ended: no second post
    }
    // The delegate may have gone with its shell in the meantime.
    if (self)
        emit self->newChatPosted();
}

void AppDelegate::quitFromMenuBar()
{
    if (quit)
        quit();
    else
        QCoreApplication::quit();
}

void AppDelegate::dictationSettingsFromMenuBar()
{
    // Stored before the window opens, so that whatever reads the key while Settings opens already
    // finds the dictation pane.
    UserDefaults::standard().set(QString::fromLatin1(StatusMenu::kSettingsPaneKey), QStringLiteral("dictation"));
    showSettings();
}
