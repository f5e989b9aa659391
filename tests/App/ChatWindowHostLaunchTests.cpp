// The launch's conversation and the main window's first frame: a store that
// opens while the window has not drawn yet is taken up only after its first
// frame (or once the window is gone, or after the wait's limit), so the
// window shows before the costly chat is built (with a blank column, not the
// start screen); a conversation asked for in the meantime shows at once, and
// the sidebar still follows. A store still opening once the window has drawn
// keeps the start screen away while a conversation waits to be reopened.
#include "oru/App/AppServices.h"
#include "oru/App/AppShell.h"
#include "oru/App/ChatWindowHost.h"
#include "oru/App/LaunchOptions.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/ConversationText.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"

#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"
#include "support/RenderArtifacts.h"
#include "support/QmlFilesRead.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace ChatWindowHostLaunchTests {

using namespace AppTest;

namespace {

class ChatWindowHostLaunch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The store is not open yet: the host is made first, as at launch.
        services = std::make_unique<AppServices>(testParts(doubles));
        host = std::make_unique<ChatWindowHost>(*services);
        window = std::make_unique<QQuickWindow>();
        window->resize(160, 120);
    }
    void TearDown() override
    {
        settleChatOpening(host.get());
        host.reset();
        window.reset();
        services.reset();
    }
    // Opens the store and lets its news reach the host.
    void openStore()
    {
        services->start();
        ASSERT_TRUE(waitForStore(*services));
        ASSERT_TRUE(services->storeReady());
        OruTest::drainEvents();
    }

    TempHome home;
    Doubles doubles;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<ChatWindowHost> host;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(ChatWindowHostLaunch, AStoreOpenedBeforeTheFirstFrameIsTakenUpAfterIt)
{
    ASSERT_TRUE(host->showsStartScreen());
    host->waitForFirstFrame(window.get());
    EXPECT_TRUE(host->waitsForFirstFrame());
    // The column stays blank rather than show a screen gone a frame later.
    EXPECT_FALSE(host->showsStartScreen());
    openStore();
    EXPECT_EQ(host->chatView(), nullptr);
    EXPECT_EQ(host->sidebar(), nullptr);
    EXPECT_FALSE(host->showsStartScreen());

    // On the way to the chat the start screen is never said to show: the
    // window would make it, for nothing, while the chat is made.
    QList<bool> told;
    QObject::connect(host.get(), &ChatWindowHost::startScreenChanged, host.get(),
                     [&] { told << host->showsStartScreen(); });
    window->show();
    ASSERT_TRUE(OruTest::spinUntil([&] { return host->chatView() != nullptr; }));
    EXPECT_NE(host->sidebar(), nullptr);
    EXPECT_FALSE(host->waitsForFirstFrame());
    EXPECT_FALSE(told.isEmpty());
    EXPECT_FALSE(told.contains(true)) << "the start screen was said to show before the chat";
}

TEST_F(ChatWindowHostLaunch, AWindowGoneBeforeItsFirstFrameEndsTheWait)
{
    host->waitForFirstFrame(window.get());
    openStore();
    ASSERT_EQ(host->chatView(), nullptr);
    window.reset();
    ASSERT_TRUE(OruTest::spinUntil([&] { return host->chatView() != nullptr; }));
    EXPECT_NE(host->sidebar(), nullptr);
}

TEST_F(ChatWindowHostLaunch, AWindowNeverDrawnHoldsTheChatBackOnlyForAWhile)
{
    host->waitForFirstFrame(window.get());
    openStore();
    ASSERT_EQ(host->chatView(), nullptr);
    // Never shown: the wait's own limit ends it.
    ASSERT_TRUE(OruTest::spinUntil([&] { return host->chatView() != nullptr; }));
    EXPECT_NE(host->sidebar(), nullptr);
    EXPECT_FALSE(host->waitsForFirstFrame());
}

TEST_F(ChatWindowHostLaunch, ANewChatAskedForMeanwhileShowsAtOnceAndKeepsItsViewAfterTheFrame)
{
    host->waitForFirstFrame(window.get());
    openStore();
    host->newChat();
    ASSERT_NE(host->chatView(), nullptr);
    const QPointer<ChatViewModel> asked = host->chatView();

    window->show();
    ASSERT_TRUE(OruTest::spinUntil([&] { return host->sidebar() != nullptr; }));
    EXPECT_EQ(host->chatView(), asked.data());
}

TEST_F(ChatWindowHostLaunch, NothingWaitsWhenTheChatIsAlreadyShownOrThereIsNoWindow)
{
    host->waitForFirstFrame(nullptr);
    EXPECT_FALSE(host->waitsForFirstFrame());
    openStore();
    ASSERT_NE(host->chatView(), nullptr);
    const QPointer<ChatViewModel> shown = host->chatView();

    host->waitForFirstFrame(window.get());
    EXPECT_FALSE(host->waitsForFirstFrame());
    EXPECT_EQ(host->chatView(), shown.data());
}

// The store still opening when the window's host is made, as at launch: with
// a conversation remembered to reopen the start screen is not due meanwhile
// (it would be made and drawn only to vanish), and the conversation follows;
// with nothing to reopen, it shows at once; a store that fails to open ends
// in the start screen, never in a blank column.
class ChatWindowHostOpeningStore : public ::testing::Test
{
protected:
    void TearDown() override
    {
        settleChatOpening(host.get());
        host.reset();
        services.reset();
    }
    // A conversation with a question, saved by an earlier run in this home
    // and remembered as the one it had open.
    QUuid earlierRunsConversation()
    {
        Doubles earlier;
        auto parts = testParts(earlier);
        auto run = std::make_unique<AppServices>(std::move(parts));
        run->start();
        EXPECT_TRUE(waitForStore(*run));
        EXPECT_TRUE(run->storeReady());
        if (!run->storeReady())
            return {};
        ModelContext &context = run->container()->mainContext();
        auto conversation = Conversation::create(QStringLiteral("Trip"), QUuid::createUuid());
        context.insert(conversation);
        auto question = Message::create(QStringLiteral("user"), QStringLiteral("Hello"), MessageStatus::Done);
        question->setConversation(conversation);
        context.insert(question);
        context.save();
        const QUuid id = conversation->id();
        run.reset();
        OruTest::drainEvents();
        return id;
    }
    // A launch's parts as a person's who has allowed AI processing and seen
    // Memory's welcome (nothing lies over the window), with `kept` the
    // conversation an earlier run had open.
    AppServices::Parts reopeningParts(const QUuid &kept)
    {
        auto parts = testParts(doubles);
        parts.defaults->set(QStringLiteral("oru-ai-data-consent-v3"), DefaultsValue(QStringLiteral("allowed")));
        parts.defaults->set(QStringLiteral("oru-memory-welcome-v1"), DefaultsValue(true));
        CurrentConversation::store(kept, *doubles.defaults);
        return parts;
    }
    // Starts the services and the program's shell on them, as a launch does.
    std::unique_ptr<AppShell> launchShell(AppServices::Parts parts)
    {
        services = std::make_unique<AppServices>(std::move(parts));
        services->start();
        auto shell = std::make_unique<AppShell>(LaunchOptions{}, services.get());
        shell->start();
        return shell;
    }
    // Starts the services and makes the host before the store's news can
    // arrive: its outcome reaches this thread only through the event loop.
    void launch(AppServices::Parts parts)
    {
        services = std::make_unique<AppServices>(std::move(parts));
        services->start();
        ASSERT_TRUE(services->storeOpening());
        host = std::make_unique<ChatWindowHost>(*services);
        QObject::connect(host.get(), &ChatWindowHost::startScreenChanged, host.get(),
                         [this] { told << host->showsStartScreen(); });
    }

    TempHome home;
    Doubles doubles;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<ChatWindowHost> host;
    QList<bool> told;
};

TEST_F(ChatWindowHostOpeningStore, AConversationToReopenKeepsTheStartScreenAwayUntilItShows)
{
    const QUuid kept = earlierRunsConversation();
    ASSERT_FALSE(kept.isNull());
    auto parts = testParts(doubles);
    CurrentConversation::store(kept, *doubles.defaults);
    launch(std::move(parts));
    EXPECT_FALSE(host->showsStartScreen()) << "the start screen was due while the store opened";
    ASSERT_TRUE(OruTest::spinUntil([&] { return host->chatView() != nullptr; }));
    EXPECT_EQ(host->chatView()->conversationId(), kept);
    EXPECT_FALSE(host->showsStartScreen());
    EXPECT_FALSE(told.contains(true)) << "the start screen was said to show before the conversation";
}

TEST_F(ChatWindowHostOpeningStore, WhatShowsWhileTheStoreOpensAndOnceItEnds)
{
    struct Case
    {
        const char *name;
        bool remembered; // a conversation id is remembered to reopen
        bool storeFails;
        bool startScreenWhileOpening;
        bool chatAfter; // else the start screen, with no chat to start
    };
    const Case cases[] = {
        {"nothing to reopen", false, false, true, true},
        {"nothing to reopen, the store fails", false, true, true, false},
        {"a conversation to reopen, the store fails", true, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempHome caseHome;
        Doubles caseDoubles;
        auto parts = testParts(caseDoubles);
        if (c.remembered)
            CurrentConversation::store(QUuid::createUuid(), *caseDoubles.defaults);
        if (c.storeFails) {
            // The store's folder is a plain file: the store cannot be made there.
            const QString blocker = QDir(caseHome.root()).filePath(QStringLiteral("not-a-folder"));
            QFile file(blocker);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            parts.store.storePath = blocker + QStringLiteral("/store.sqlite");
            parts.store.attempts = 1;
        }
        told.clear();
        launch(std::move(parts));
        EXPECT_EQ(host->showsStartScreen(), c.startScreenWhileOpening);
        ASSERT_TRUE(waitForStore(*services));
        OruTest::drainEvents();
        ASSERT_EQ(services->storeReady(), !c.storeFails) << services->storeNotice().toStdString();
        EXPECT_EQ(host->chatView() != nullptr, c.chatAfter);
        EXPECT_EQ(host->showsStartScreen(), !c.chatAfter);
        if (!c.chatAfter) {
            EXPECT_FALSE(host->canStartChat());
            ASSERT_FALSE(told.isEmpty());
            EXPECT_TRUE(told.last()) << "the column stayed blank";
        }
        settleChatOpening(host.get());
        host.reset();
        services.reset();
    }
}

// The program's window when the store opens after its first frame, as on a
// loaded machine: the detail column stays as the first frame drew it, with
// no start screen made, until the remembered conversation shows. The
// pictures are kept with the run's artifacts.
TEST_F(ChatWindowHostOpeningStore, TheWindowDrawnBeforeTheStoreOpensShowsNoStartScreen)
{
    const QUuid kept = earlierRunsConversation();
    ASSERT_FALSE(kept.isNull());
    auto shell = launchShell(reopeningParts(kept));
    QQuickWindow *window = shell->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(shell->chatHost()->waitsForFirstFrame());
    ASSERT_FALSE(window->grabWindow().isNull());
    // The first frame is swapped, and only its news is taken up: the store's
    // outcome, which comes through the event loop as well, is held back.
    emit window->frameSwapped();
    QCoreApplication::sendPostedEvents(shell->chatHost(), QEvent::MetaCall);
    ASSERT_FALSE(shell->chatHost()->waitsForFirstFrame());
    ASSERT_TRUE(services->storeOpening());
    QCoreApplication::sendPostedEvents(window, 0);
    const QImage waiting = window->grabWindow();
    ASSERT_FALSE(waiting.isNull());
    OruTest::saveRenderArtifact(waiting, QStringLiteral("App"), QStringLiteral("launch-store-opening"));
    QQuickItem *start = findNamed(window->contentItem(), QStringLiteral("startScreen"));
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isVisible());
    EXPECT_EQ(start->property("status").toInt(), 0) << "the start screen was made while the store opened"; // Loader.Null

    ASSERT_TRUE(OruTest::spinUntil([&] { return shell->chatHost()->chatView() != nullptr; }));
    EXPECT_EQ(shell->chatHost()->chatView()->conversationId(), kept);
    EXPECT_EQ(start->property("status").toInt(), 0) << "the start screen was made on the way to the conversation";
    EXPECT_TRUE(saveSnapshot(*window, QStringLiteral("launch-store-opened")));
    shutDown(shell, services);
}

// The window, its notice line, its menu bar and titles, the sidebar's tabs,
// new-conversation button and search field, the project rows, the ask field
// and the scroll bars of the transcript and the ask field draw their own
// looks on the controls' own types: a launch to the reopened conversation,
// its history and projects shown, reads neither a file of the style nor the
// controls' module (whose import reads the styles' modules and registers
// their types). Each of these is read on the engine's loading thread before
// the window shows, and kept for the whole run.
TEST_F(ChatWindowHostOpeningStore, ALaunchToTheReopenedConversationReadsNoneOfTheStylesFilesForItsOwnControls)
{
    static const QRegularExpression styleFile(QStringLiteral("/QtQuick/Controls/(?:[A-Za-z]+/)*([A-Za-z]+)\\.qml$"));
    const QUuid kept = earlierRunsConversation();
    ASSERT_FALSE(kept.isNull());
    auto parts = reopeningParts(kept);
    OruTest::QmlFilesRead read;
    auto shell = launchShell(std::move(parts));
    QQuickWindow *window = shell->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(OruTest::spinUntil([&] { return shell->chatHost()->chatView() != nullptr; }));
    EXPECT_EQ(shell->chatHost()->chatView()->conversationId(), kept);
    // The parts named above are all there and shown.
    ASSERT_TRUE(OruTest::spinUntil([&] {
        QQuickItem *projects = findNamed(window->contentItem(), QStringLiteral("newProject"));
        return projects && projects->isVisible();
    })) << "the sidebar's projects never showed";
    QList<QQuickItem *> shown{window->property("menuBar").value<QQuickItem *>()};
    for (const char *name : {"sidebarTabs", "newConversation", "sidebarSearch", "chatView"})
        shown << findNamed(window->contentItem(), QString::fromLatin1(name));
    for (QQuickItem *part : shown) {
        ASSERT_NE(part, nullptr);
        EXPECT_TRUE(part->isVisible()) << part->objectName().toStdString();
        EXPECT_GT(part->width() * part->height(), 0) << part->objectName().toStdString();
    }
    OruTest::drainEvents();

    const QStringList files = read.files();
    const QStringList modules = read.moduleFiles();
    // The log is heard: the window's own file and the controls' own types'
    // module are in it.
    EXPECT_TRUE(files.contains(QStringLiteral("qrc:/qt/qml/Oru/App/MainWindow.qml"))) << files.join(u' ').toStdString();
    EXPECT_TRUE(std::any_of(modules.begin(), modules.end(),
                            [](const QString &file) { return file.endsWith(QLatin1String("/QtQuick/Templates/qmldir")); }))
        << modules.join(u' ').toStdString();
    QStringList style;
    for (const QString &file : files) {
        if (const QRegularExpressionMatch match = styleFile.match(file); match.hasMatch())
            style << match.captured(1);
    }
    EXPECT_TRUE(style.isEmpty()) << "the style's files read at launch: " << style.join(u' ').toStdString()
                                 << "; every file, in order: " << files.join(u' ').toStdString();
    for (const QString &module : modules)
        EXPECT_FALSE(module.contains(QLatin1String("/QtQuick/Controls/")))
            << module.toStdString() << " was read at launch: the controls' module or a style's is imported";
    QQuickItem *start = findNamed(window->contentItem(), QStringLiteral("startScreen"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->property("status").toInt(), 0) << "the start screen was made"; // Loader.Null
    shutDown(shell, services);
}

// The sidebar's picker, new-conversation button and search field, and the
// menu bar's titles, in each state a person sees them, in both appearances:
// the pictures are kept with the run's artifacts. The tabs switch the
// sidebar, the field takes the typed search, and a menu opened once (which
// reads the controls' module for its rows) changes none of the window's
// pixels once it has closed.
TEST_F(ChatWindowHostOpeningStore, TheSidebarsControlsAndTheMenuTitlesDrawEachStateAndKeepTheirLookAfterAMenu)
{
    const QUuid kept = earlierRunsConversation();
    ASSERT_FALSE(kept.isNull());
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        auto parts = reopeningParts(kept);
        doubles.appearance->setDark(dark);
        auto shell = launchShell(std::move(parts));
        QQuickWindow *window = shell->mainWindow();
        ASSERT_NE(window, nullptr);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(OruTest::spinUntil([&] { return shell->chatHost()->chatView() != nullptr; }));
        auto *bar = window->property("menuBar").value<QQuickItem *>();
        QQuickItem *tabs = findNamed(window->contentItem(), QStringLiteral("sidebarTabs"));
        QQuickItem *button = findNamed(window->contentItem(), QStringLiteral("newConversation"));
        QQuickItem *field = findNamed(window->contentItem(), QStringLiteral("sidebarSearch"));
        QQuickItem *fileTitle = bar ? findNamed(bar, QStringLiteral("fileMenuTitle")) : nullptr;
        for (QQuickItem *part : {bar, tabs, button, field, fileTitle})
            ASSERT_NE(part, nullptr);
        // The history list is made off the window's way: its rows are in
        // place before the first picture.
        ASSERT_TRUE(OruTest::spinUntil([&] {
            QQuickItem *projects = findNamed(window->contentItem(), QStringLiteral("newProject"));
            return projects && projects->isVisible();
        }));
        OruTest::drainEvents();
        const QRect region(0, 0, 330, int(field->mapToScene(QPointF(0, field->height())).y()) + 4);
        const auto centre = [](QQuickItem *item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); };
        const auto shot = [&](const QString &state) {
            OruTest::drainEvents();
            const QImage image = window->grabWindow().copy(region);
            OruTest::saveRenderArtifact(image, QStringLiteral("App"),
                                        QStringLiteral("sidebar-controls-%1-%2").arg(dark ? u"dark" : u"light", state));
            return image;
        };
        const QPoint away(region.width() / 2, region.height() + 200);
        QTest::mouseMove(window, away);
        const QImage rest = shot(QStringLiteral("rest"));

        QTest::mouseMove(window, centre(button));
        shot(QStringLiteral("button-hovered"));
        QTest::mousePress(window, Qt::LeftButton, {}, centre(button));
        shot(QStringLiteral("button-pressed"));
        QTest::mouseRelease(window, Qt::LeftButton, {}, away);

        // The second tab, hovered, then chosen: the sidebar shows Memory.
        const QPoint second = tabs->mapToScene(QPointF(tabs->width() * 3 / 4, tabs->height() / 2)).toPoint();
        QTest::mouseMove(window, second);
        shot(QStringLiteral("tab-hovered"));
        QTest::mouseClick(window, Qt::LeftButton, {}, second);
        EXPECT_TRUE(shell->chatHost()->showsMemory()) << "the second tab did not switch the sidebar";
        QTest::mouseMove(window, away);
        shot(QStringLiteral("second-tab"));
        const QPoint first = tabs->mapToScene(QPointF(tabs->width() / 4, tabs->height() / 2)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, {}, first);
        EXPECT_FALSE(shell->chatHost()->showsMemory()) << "the first tab did not switch the sidebar back";
        QTest::mouseMove(window, away);

        QTest::mouseClick(window, Qt::LeftButton, {}, centre(field));
        EXPECT_TRUE(field->hasActiveFocus()) << "a click did not give the search field the keys";
        shot(QStringLiteral("field-focused"));
        for (const char letter : {'T', 'r', 'i', 'p'})
            QTest::keyClick(window, letter);
        EXPECT_EQ(shell->chatHost()->search(), QStringLiteral("Trip"));
        shot(QStringLiteral("field-typed"));
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Backspace);
        EXPECT_EQ(shell->chatHost()->search(), QString());
        field->setFocus(false);
        window->contentItem()->forceActiveFocus();
        QTest::mouseMove(window, away);

        QTest::mouseMove(window, centre(fileTitle));
        shot(QStringLiteral("title-hovered"));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(fileTitle));
        ASSERT_TRUE(OruTest::spinUntil([&] {
            auto *menu = fileTitle->property("menu").value<QObject *>();
            return menu && menu->property("opened").toBool();
        })) << "the File menu did not open";
        shot(QStringLiteral("title-opened"));
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(OruTest::spinUntil([&] {
            return !fileTitle->property("menu").value<QObject *>()->property("visible").toBool();
        }));
        OruTest::drainEvents();
        field->setFocus(false);
        window->contentItem()->forceActiveFocus();
        EXPECT_FALSE(field->hasActiveFocus());
        QTest::mouseMove(window, away);
        const QImage after = shot(QStringLiteral("after-menu"));
        EXPECT_EQ(after, rest) << "the window looks otherwise once a menu has opened";
        shutDown(shell, services);
        host.reset();
        services.reset();
    }
}

// The program's own window at launch: its first picture, drawn before the
// store is taken up, then the same window once the conversation is built.
// The pictures are kept with the run's artifacts.
TEST(LaunchRender, TheFirstFrameIsTheBareWindowAndTheChatFollows)
{
    TempHome home;
    Doubles doubles;
    auto parts = testParts(doubles);
    parts.defaults->set(QStringLiteral("oru-ai-data-consent-v3"), DefaultsValue(QStringLiteral("allowed")));
    // Memory's welcome was seen at an earlier launch: no sheet lies over the window.
    parts.defaults->set(QStringLiteral("oru-memory-welcome-v1"), DefaultsValue(true));
    auto services = std::make_unique<AppServices>(std::move(parts));
    auto shell = std::make_unique<AppShell>(LaunchOptions{}, services.get());
    shell->start();
    QQuickWindow *window = shell->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(shell->chatHost()->waitsForFirstFrame());
    // Drawn before the event loop has run: what the person sees first.
    const QImage first = window->grabWindow();
    ASSERT_FALSE(first.isNull());
    OruTest::saveRenderArtifact(first, QStringLiteral("App"), QStringLiteral("launch-first-frame"));
    QQuickItem *start = findNamed(window->contentItem(), QStringLiteral("startScreen"));
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isVisible());
    // A launch that reopens a conversation never shows the start screen: it
    // is not read, nor made, with the window.
    EXPECT_EQ(start->property("status").toInt(), 0) << "the start screen was made with the window"; // Loader.Null

    services->start();
    ASSERT_TRUE(waitForStore(*services));
    ASSERT_TRUE(OruTest::spinUntil([&] { return shell->chatHost()->chatView() != nullptr; }));
    EXPECT_NE(shell->chatHost()->sidebar(), nullptr);
    EXPECT_FALSE(shell->chatHost()->waitsForFirstFrame());
    EXPECT_TRUE(saveSnapshot(*window, QStringLiteral("launch-conversation")));
    shutDown(shell, services);
    // The window was grabbed: what the scene graph cached for it goes with it.
    flushSceneGraphTextures();
}

} // namespace

}  // namespace ChatWindowHostLaunchTests
