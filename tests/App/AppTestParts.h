#pragma once
// The composition root's test doubles: every platform part in memory, kept
// reachable after the root took ownership of them.
#include "oru/App/AppServices.h"
#include "oru/App/AppShell.h"
#include "oru/App/ChatWindowHost.h"
#include "oru/Interface/Settings/AccountPane.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/NetworkPath.h"
#include "oru/Platform/ProcessActivity.h"
#include "oru/Platform/SleepWake.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/SkillSecretVault.h"

#include "support/EventLoopHelpers.h"
#include "support/RenderArtifacts.h"

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QTest>
#include <QQuickWindow>
#include <QThreadPool>

#include <memory>

namespace AppTest {

// Starts a shell on `services` and waits until its main window is shown and
// active, as a person's launch leaves it; a failed step fails the calling
// test (wrap the call in ASSERT_NO_FATAL_FAILURE).
inline void startShellWithActiveWindow(AppServices &services, std::unique_ptr<AppShell> &shell, QQuickWindow *&window)
{
    shell = std::make_unique<AppShell>(LaunchOptions{}, &services);
    shell->start();
    window = shell->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// The first item below `item` (itself included) with this object name.
inline QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

// The test's doubles, kept reachable after the root took ownership.
struct Doubles
{
    MemoryUserDefaults *defaults = nullptr;
    MemoryKeychain *keychain = nullptr;
    ManualClock *clock = nullptr;
    TestNetworkPath *network = nullptr;
    RecordingProcessActivity *activity = nullptr;
    TestSleepWake *sleepWake = nullptr;
    TestAppearance *appearance = nullptr;
};

inline AppServices::Parts testParts(Doubles &out)
{
    AppServices::Parts parts;
    auto defaults = std::make_unique<MemoryUserDefaults>();
    auto keychain = std::make_unique<MemoryKeychain>();
    auto clock = std::make_unique<ManualClock>();
    auto network = std::make_unique<TestNetworkPath>();
    auto activity = std::make_unique<RecordingProcessActivity>();
    auto sleepWake = std::make_unique<TestSleepWake>();
    auto appearance = std::make_unique<TestAppearance>();
    out = {defaults.get(), keychain.get(), clock.get(), network.get(), activity.get(), sleepWake.get(), appearance.get()};
    parts.defaults = std::move(defaults);
    parts.keychain = std::move(keychain);
    parts.clock = std::move(clock);
    parts.network = std::move(network);
    parts.activity = std::move(activity);
    parts.sleepWake = std::move(sleepWake);
    parts.appearance = std::move(appearance);
    parts.skillSecretVault = std::make_shared<SkillSecretsMemoryVault>();
    return parts;
}

inline bool waitForStore(AppServices &services)
{
    return OruTest::spinUntil([&] { return services.storeReady() || !services.storeNotice().isEmpty(); });
}

// Lets the chat views' open work (its balance read on a worker and over the
// network) come to its end, so none of it outlives the test that started it.
inline void settleChatOpening(ChatWindowHost *host)
{
    if (host && host->chatView())
        OruTest::spinUntil([&] { return !host->chatView()->opening()->isOpening(); });
    OruTest::spinUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    OruTest::drainEvents();
}

// Takes the main window's chat down before the window itself: its items go,
// and one more frame lets the scene graph free what they drew (a window
// destroyed first keeps it for the rest of the process).
inline void closeMainWindowChat(AppShell &shell)
{
    if (!shell.chatHost())
        return;
    shell.chatHost()->closeChat();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (QQuickWindow *window = shell.mainWindow())
        window->grabWindow();
    OruTest::drainEvents();
}

// Takes a running program down in the order its parts need: the chat's open
// work settles, the main window's chat goes before the window, then the
// shell, then the services, and what they left queued runs.
// The software scene graph frees the textures it cached for images only
// when the last window it tracks goes away; a window that was grabbed while
// the scene graph did not track it leaves them behind until then. Showing
// and closing one more window lets it clear the cache, so nothing of a test's
// window outlives the test, whichever test of the process runs last.
inline void flushSceneGraphTextures()
{
    QQuickWindow window;
    window.resize(1, 1);
    window.show();
    OruTest::drainEvents(5);
}

inline void shutDown(std::unique_ptr<AppShell> &shell, std::unique_ptr<AppServices> &services)
{
    if (shell) {
        settleChatOpening(shell->chatHost());
        closeMainWindowChat(*shell);
    }
    shell.reset();
    services.reset();
    OruTest::drainEvents();
}

// Draws the window as a person sees it and keeps the picture with the run's
// artifacts (App/<name>.png). Two frames: the second shows what the first
// one's layout settled. False when nothing was drawn; a picture that could
// not be written fails the test where it is kept.
inline bool saveSnapshot(QQuickWindow &window, const QString &name)
{
    window.grabWindow();
    OruTest::drainEvents(5);
    const QImage frame = window.grabWindow();
    if (frame.isNull())
        return false;
    OruTest::saveRenderArtifact(frame, QStringLiteral("App"), name);
    return true;
}


inline QCoro::Task<qint64> noBalance()
{
    throw std::runtime_error("no service in this test");
    co_return 0;
}
inline QCoro::Task<std::optional<QString>> noKey() { co_return std::nullopt; }
inline QCoro::Task<bool> refused(QString) { co_return false; }

// Account calls that reach neither the service nor the keyring.
inline AccountServices quietAccount()
{
    AccountServices a;
    a.balance = [] { return noBalance(); };
    a.storedSecret = [] { return noKey(); };
    a.pendingSecret = [] { return noKey(); };
    a.confirmOwner = [](QString reason) { return refused(std::move(reason)); };
    a.anonymousID = [] { return QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd"); };
    a.webBase = [] { return QUrl(QStringLiteral("https://oru.example")); };
    return a;
}


} // namespace AppTest
