// How the application presents itself: windows hidden after a background
// start until a person asks, asking releases the parked launch work once, the
// main window is found rather than made twice, and "New Chat" reaches a
// window that had to be made first.
#include "oru/App/AppDelegate.h"
#include "oru/App/StatusMenuSources.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"

#include <QSignalSpy>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace AppDelegateTests {

namespace {

// Holds what the delegate would otherwise take from the running application: the settings store,
// the list of windows and the making of a main window. A test builds its own AppDelegate and
// passes it to wire(), then judges the result by window visibility, mainWindowsMade or the
// delegate's signals.
class DelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ChatIndex::install(nullptr);
        UserDefaults::install(&defaults);
    }
    void TearDown() override
    {
        ChatIndex::install(nullptr);
        StatusMenuSources::install(nullptr);
        // The installed pointer refers to a member of this fixture, so it has to be replaced here,
        // before the fixture and its defaults are destroyed.
        UserDefaults::install(nullptr);
    }

    // The window starts hidden and belongs to owned, so the returned pointer is good until owned
    // is cleared or the fixture ends. The object name matters, because findMainWindow tells
    // windows apart by it.
    QWindow *window(const QString &name, Qt::WindowType type = Qt::Window)
    {
        auto *w = new QWindow;
        w->setObjectName(name);
        w->setFlags(type);
        w->resize(200, 100);
        owned.emplace_back(w);
        return w;
    }
    // Both callbacks capture the fixture, so a wired delegate must not outlive it; delegates local
    // to a test body meet this.
    void wire(AppDelegate &delegate)
    {
        // The list is built afresh on each call, so a window made after wiring, including one from
        // makeMainWindow, is seen the next time the delegate asks.
        delegate.windows = [this] {
            QList<QWindow *> all;
            for (const auto &w : owned)
                all << w.get();
            return all;
        };
        delegate.makeMainWindow = [this] {
            ++mainWindowsMade;
            window(QStringLiteral("main"))->show();
        };
    }

    MemoryUserDefaults defaults;
    std::vector<std::unique_ptr<QWindow>> owned;
    int mainWindowsMade = 0;
};

TEST_F(DelegateTest, FindsTheFirstWindowNamedMain)
{
    QWindow *other = window(QStringLiteral("verify-download"));
    QWindow *first = window(QStringLiteral("main-1"));
    QWindow *second = window(QStringLiteral("main"));
    // "main-1" counts as a main window just as "main" does, and list order decides between them: a
    // match on the exact name would return second here.
    EXPECT_EQ(AppDelegate::findMainWindow({other, first, second}), first);
    EXPECT_EQ(AppDelegate::findMainWindow({other}), nullptr);
    EXPECT_EQ(AppDelegate::findMainWindow({}), nullptr);
}

TEST_F(DelegateTest, ABackgroundStartHidesWindowsUntilAskedAndAskingReleasesParkedWorkOnce)
{
    int released = 0;
    // The index is made inert and given its promoter before the delegate exists, so released
    // counts any release from the launch onwards, not just those after the menu request.
    ChatIndex::shared()->beginInert();
    ChatIndex::shared()->setPromoter([&] { ++released; });

    AppDelegate delegate(LaunchOptions{true});
    wire(delegate);
    QWindow *main = window(QStringLiteral("main"));
    main->show(); // a window that opened by itself during the launch
    delegate.finishLaunching();
    // Draining first lets a hide that was queued on the event loop take effect before visibility
    // is checked.
    OruTest::drainEvents();
    EXPECT_FALSE(main->isVisible());

    main->show();
    delegate.applicationBecameActive();
    OruTest::drainEvents();
    EXPECT_FALSE(main->isVisible()) << "becoming active without a request hides them again";

    delegate.openFromMenuBar();
    EXPECT_TRUE(delegate.userRequestedWindow());
    EXPECT_TRUE(main->isVisible()) << "the hidden window comes back";
    EXPECT_EQ(mainWindowsMade, 0) << "no second window is made";
    EXPECT_EQ(released, 1);

    // The same call hid the window a moment ago; the request in between is what changes the
    // outcome. showSettings then acts as a further request, and released must stay at 1.
    delegate.applicationBecameActive();
    delegate.showSettings();
    OruTest::drainEvents();
    EXPECT_TRUE(main->isVisible()) << "once asked, windows are never hidden that way again";
    EXPECT_EQ(released, 1) << "parked work runs once";
}

TEST_F(DelegateTest, ANormalLaunchNeverHidesWindows)
{
    // The steps match the background start above except for the launch option, so the option alone
    // accounts for the window staying visible.
    AppDelegate delegate(LaunchOptions{});
    wire(delegate);
    QWindow *main = window(QStringLiteral("main"));
    main->show();
    delegate.finishLaunching();
    delegate.applicationBecameActive();
    OruTest::drainEvents();
    EXPECT_TRUE(main->isVisible());
}

TEST_F(DelegateTest, OpenMakesAMainWindowOnlyWhenNoneExistsAndRestoresAMinimisedOne)
{
    AppDelegate delegate(LaunchOptions{});
    wire(delegate);
    delegate.openFromMenuBar();
    EXPECT_EQ(mainWindowsMade, 1);
    // The window just made is the first in owned; passing it through findMainWindow also proves
    // that it carries a name the delegate will recognise next time.
    QWindow *main = AppDelegate::findMainWindow({owned.front().get()});
    ASSERT_NE(main, nullptr);

    // Hiding leaves the window in owned, so the delegate still finds it and the count stays at 1.
    main->hide(); // closed: the program lives on
    delegate.openFromMenuBar();
    EXPECT_EQ(mainWindowsMade, 1);
    EXPECT_TRUE(main->isVisible());

    // Minimised and hidden together: showing the window is not enough, the minimised state has to
    // be cleared as well.
    main->setWindowStates(Qt::WindowMinimized);
    main->hide();
    delegate.openFromMenuBar();
    EXPECT_FALSE(main->windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(main->isVisible());
}

TEST_F(DelegateTest, WithAnotherWindowVisibleNoMainWindowIsMade)
{
    AppDelegate delegate(LaunchOptions{});
    wire(delegate);
    window(QStringLiteral("verify-download"))->show();
    delegate.openFromMenuBar();
    EXPECT_EQ(mainWindowsMade, 0);
    // A tool window (the activity panel) is no window to bring forward.
    owned.clear();
    // Qt::Tool includes the Qt::Window bit, so testing for that bit would take this panel for an
    // ordinary window; the whole window type has to be compared.
    window(QStringLiteral("activity-hud"), Qt::Tool)->show();
    delegate.openFromMenuBar();
    EXPECT_EQ(mainWindowsMade, 1);
}

TEST_F(DelegateTest, NewChatIsPostedOnceWithAWindowAndTwiceWhenOneHadToBeMade)
{
    using namespace std::chrono_literals;
    // Declared before the delegate, which keeps a plain pointer to it, so the clock is destroyed
    // last.
    ManualClock clock;
    AppDelegate delegate(LaunchOptions{});
    delegate.clock = &clock;
    wire(delegate);
    QSignalSpy posts(&delegate, &AppDelegate::newChatPosted);
    delegate.newChatFromMenuBar();
    EXPECT_EQ(posts.count(), 1);
    EXPECT_EQ(mainWindowsMade, 1);
    // The one sleeper is the second post, waiting for kSecondNewChatDelay.
    ASSERT_EQ(clock.pendingSleepers(), 1);

    // Stops one millisecond short of the delay, so the next advance of 1ms lands exactly on it and
    // the count goes from 1 to 2.
    clock.advance(AppDelegate::kSecondNewChatDelay - 1ms);
    OruTest::drainEvents();
    EXPECT_EQ(posts.count(), 1) << "not before the new window had its moment";
    clock.advance(1ms);
    EXPECT_EQ(posts.count(), 2) << "a second post reaches the window that was just made";

    posts.clear();
    delegate.newChatFromMenuBar();
    EXPECT_EQ(posts.count(), 1);
    EXPECT_EQ(clock.pendingSleepers(), 0) << "with a window there already, no second post waits";
    clock.advance(AppDelegate::kSecondNewChatDelay * 2);
    OruTest::drainEvents();
    EXPECT_EQ(posts.count(), 1);
    EXPECT_EQ(mainWindowsMade, 1);
}

TEST_F(DelegateTest, ASecondNewChatStillWaitingIsDroppedWithTheDelegateOrTheClock)
{
    using namespace std::chrono_literals;
    for (const bool clockGoesFirst : {false, true}) {
        SCOPED_TRACE(clockGoesFirst ? "the clock goes first" : "the delegate goes first");
        // Drops the window made in the previous pass; with it still there no second post would be
        // waiting and the sleeper check below would fail.
        owned.clear();
        // Clock and delegate are held by pointer so that each pass can destroy them in its own
        // order.
        auto clock = std::make_unique<ManualClock>();
        auto delegate = std::make_unique<AppDelegate>(LaunchOptions{});
        delegate->clock = clock.get();
        wire(*delegate);
        QSignalSpy posts(delegate.get(), &AppDelegate::newChatPosted);
        delegate->newChatFromMenuBar();
        ASSERT_EQ(posts.count(), 1);
        ASSERT_EQ(clock->pendingSleepers(), 1);
        if (clockGoesFirst) {
            clock.reset(); // ends the wait early
            OruTest::drainEvents();
            EXPECT_EQ(posts.count(), 1) << "a wait cut short posts nothing";
            delegate.reset();
        } else {
            delegate.reset();
            // The wait ends after its delegate: it must not reach the one gone.
            clock->advance(AppDelegate::kSecondNewChatDelay);
            OruTest::drainEvents();
            EXPECT_EQ(clock->pendingSleepers(), 0);
        }
    }
}

TEST_F(DelegateTest, VoiceSettingsChoosesTheDictationPaneBeforeSettingsOpen)
{
    AppDelegate delegate(LaunchOptions{});
    QString paneWhenOpened;
    // Reads the setting at the moment the window is opened, so a pane stored afterwards would not
    // be captured and the test would fail.
    delegate.openSettingsWindow = [&] { paneWhenOpened = defaults.stringOr(QStringLiteral("oru-mac-settings-pane")); };
    delegate.dictationSettingsFromMenuBar();
    EXPECT_EQ(paneWhenOpened, QStringLiteral("dictation"));
    EXPECT_TRUE(delegate.userRequestedWindow());
}

// Voice controllers that write down what the delegate asks of them.
class RecordingVoice : public StatusMenuSources
{
public:
    VoiceStatus voice() const override
    {
        VoiceStatus v;
        v.speakState = speak;
        return v;
    }
    void activateControllers() override { calls << QStringLiteral("activate"); }
    void shutDown() override { calls << QStringLiteral("shutDown"); }
    // Falls back to idle as a real stop would, so voice() reports silence from then on.
    void stopSpeaking() override
    {
        calls << QStringLiteral("stopSpeaking");
        speak = SpeakState::idle;
    }
    SpeakState speak = SpeakState::idle;
    QStringList calls;
};

TEST_F(DelegateTest, ControllersAreActivatedOnceSilencedForVoiceSessionsAndShutDownAtQuit)
{
    auto voice = std::make_shared<RecordingVoice>();
    // Installed before finishLaunching, which is where activation is expected; the test keeps its
    // own shared pointer to read calls afterwards.
    StatusMenuSources::install(voice);
    AppDelegate delegate(LaunchOptions{});
    delegate.finishLaunching();
    delegate.finishLaunching();
    EXPECT_EQ(voice->calls, QStringList{QStringLiteral("activate")});

    // The spy starts after launching and spans both announcements below, so a count of 1 means
    // that the idle and the speaking one together raised a single refresh.
    QSignalSpy refreshes(&StatusMenuSourcesNotice::shared(), &StatusMenuSourcesNotice::changed);
    StatusMenuSourcesNotice::shared().announceVoiceSessionBegan();
    EXPECT_EQ(voice->calls.size(), 1) << "nothing to stop while idle";
    voice->speak = SpeakState::speaking;
    StatusMenuSourcesNotice::shared().announceVoiceSessionBegan();
    EXPECT_EQ(voice->calls.last(), QStringLiteral("stopSpeaking"));
    EXPECT_EQ(refreshes.count(), 1) << "the status menu hears of it";

    delegate.shutDown();
    EXPECT_EQ(voice->calls.last(), QStringLiteral("shutDown"));
}

} // namespace

}  // namespace AppDelegateTests
