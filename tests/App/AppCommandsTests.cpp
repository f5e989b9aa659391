// The main window's menu commands: their titles, shortcuts, when each can run
// and what running it does, as a model and through the window's keys; and the
// front window's stop-errand action the Stop Errand command reads.
#include "oru/App/AppCommands.h"
#include "oru/App/AppDelegate.h"
#include "oru/App/AppScenes.h"
#include "oru/App/FocusedStopTask.h"
#include "oru/App/OpenMemoryHub.h"
#include "oru/Chat/Conversation.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"

#include "support/QmlWarnings.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <QtMath>
#include <gtest/gtest.h>

#include <optional>

namespace AppCommandsTests {

using namespace AppTest;

namespace {

// What the commands were seen to do.
struct Effects
{
    int newConversations = 0;
    int stops = 0;
    int settings = 0;
    int quits = 0;
    QStringList opened;
};

TEST(AppCommands, EachCommandHasItsTitleShortcutPlaceAndEffect)
{
    Effects effects;
    QWindow front;
    FocusedStopTask slot([&front] { return &front; }, nullptr);
    slot.publish(&front, [&effects] { ++effects.stops; });
    AppCommands commands({[&effects] { ++effects.newConversations; },
                          [&effects](const QString &id) { effects.opened << id; },
                          [&effects] { ++effects.settings; }, [&effects] { ++effects.quits; }},
                         slot);
    QSignalSpy memoryPosts(&OpenMemoryHub::shared(), &OpenMemoryHub::openMemory);

    EXPECT_EQ(commands.fileMenuTitle(), QStringLiteral("File"));
    EXPECT_EQ(commands.viewMenuTitle(), QStringLiteral("View"));
    EXPECT_EQ(commands.errandMenuTitle(), QStringLiteral("Errand"));

    struct Case
    {
        AppCommand *command;
        QString title;
        QString shortcut;
        bool separatorBefore;
        QString effect;
    };
    const Case cases[] = {
        {commands.newConversation(), QStringLiteral("New Conversation"), QStringLiteral("Ctrl+N"), false,
         QStringLiteral("new conversation")},
        {commands.verifyDownload(), QStringLiteral("Verify Download\u2026"), QString(), true,
         QStringLiteral("open verify-download")},
        {commands.settings(), QStringLiteral("Settings\u2026"), QStringLiteral("Ctrl+,"), true,
         QStringLiteral("settings")},
        {commands.quit(), QStringLiteral("Quit O.ru"), QStringLiteral("Ctrl+Q"), true, QStringLiteral("quit")},
        {commands.openMemory(), QStringLiteral("Open Memory"), QStringLiteral("Ctrl+Shift+M"), false,
         QStringLiteral("oru-open-memory")},
        {commands.stopErrand(), QStringLiteral("Stop Errand"), QStringLiteral("Ctrl+."), false,
         QStringLiteral("stop")},
        {commands.learnAboutErrands(), QStringLiteral("Learn about errands"), QString(), false,
         QStringLiteral("open learn-about-errands")},
    };
    QList<AppCommand *> inOrder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        inOrder << c.command;
        EXPECT_EQ(c.command->title(), c.title);
        EXPECT_EQ(c.command->shortcut(), c.shortcut);
        EXPECT_EQ(c.command->shortcutText().isEmpty(), c.shortcut.isEmpty());
        EXPECT_EQ(c.command->separatorBefore(), c.separatorBefore);
        EXPECT_TRUE(c.command->enabled());

        const Effects before = effects;
        const auto postsBefore = memoryPosts.count();
        EXPECT_TRUE(c.command->trigger());
        QStringList seen;
        if (effects.newConversations != before.newConversations)
            seen << QStringLiteral("new conversation");
        if (effects.stops != before.stops)
            seen << QStringLiteral("stop");
        if (effects.settings != before.settings)
            seen << QStringLiteral("settings");
        if (effects.quits != before.quits)
            seen << QStringLiteral("quit");
        for (qsizetype i = before.opened.size(); i < effects.opened.size(); ++i)
            seen << QStringLiteral("open ") + effects.opened.at(i);
        for (auto i = postsBefore; i < memoryPosts.count(); ++i)
            seen << QString::fromLatin1(OpenMemoryHub::kName);
        EXPECT_EQ(seen, QStringList{c.effect});
    }
    EXPECT_EQ(commands.all(), inOrder);
}

TEST(AppCommands, CommandsWithNothingToActOnAreDisabledAndRunNothing)
{
    QWindow front;
    FocusedStopTask slot([&front] { return &front; }, nullptr);
    AppCommands commands({}, slot);
    for (AppCommand *command : {commands.newConversation(), commands.verifyDownload(), commands.settings(),
                                commands.quit(), commands.stopErrand(), commands.learnAboutErrands()}) {
        SCOPED_TRACE(command->title().toStdString());
        EXPECT_FALSE(command->enabled());
        EXPECT_FALSE(command->trigger());
    }
    // Posting a notice needs nothing else.
    EXPECT_TRUE(commands.openMemory()->enabled());
}

// Stop Errand can run exactly while the focused window offers a stop action,
// and runs that window's action, never another's.
TEST(AppCommands, StopErrandFollowsTheFocusedWindowsAction)
{
    auto a = std::make_unique<QWindow>();
    QWindow b;
    QWindow *focused = nullptr;
    FocusedStopTask slot([&focused] { return focused; }, nullptr);
    AppCommands commands({}, slot);
    AppCommand *stop = commands.stopErrand();
    QSignalSpy changes(stop, &AppCommand::enabledChanged);
    QStringList ran;

    struct Step
    {
        const char *what;
        std::function<void()> act;
        bool enabled;
        QStringList ranAfterTrigger;
    };
    const Step steps[] = {
        {"no window has the focus", [] {}, false, {}},
        {"a published, b focused",
         [&] {
             slot.publish(a.get(), [&ran] { ran << QStringLiteral("a"); });
             focused = &b;
             slot.focusChanged();
         },
         false, {}},
        {"a focused",
         [&] {
             focused = a.get();
             slot.focusChanged();
         },
         true, {QStringLiteral("a")}},
        {"b published and focused",
         [&] {
             slot.publish(&b, [&ran] { ran << QStringLiteral("b"); });
             focused = &b;
             slot.focusChanged();
         },
         true, {QStringLiteral("b")}},
        {"b withdraws its action", [&] { slot.publish(&b, {}); }, false, {}},
        {"a focused again, then a goes away",
         [&] {
             focused = a.get();
             slot.focusChanged();
             focused = nullptr;
             a.reset();
         },
         false, {}},
    };
    bool wasEnabled = false;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        const auto changesBefore = changes.count();
        s.act();
        EXPECT_EQ(stop->enabled(), s.enabled);
        EXPECT_EQ(slot.available(), s.enabled);
        // The menu hears of every change of the enabled state.
        if (s.enabled != wasEnabled) {
            EXPECT_GT(changes.count(), changesBefore);
        }
        wasEnabled = s.enabled;
        ran.clear();
        EXPECT_EQ(stop->trigger(), s.enabled);
        EXPECT_EQ(ran, s.ranAfterTrigger);
    }
}

// The one errand of the test, for whichever conversation it names.
class OneErrand : public ChatErrands
{
public:
    std::optional<OruTask> task;
    int stops = 0;
    std::optional<OruTask> latestTask(const QUuid &conversationId) const override
    {
        return task && task->conversationId == conversationId ? task : std::nullopt;
    }
    void stopLatestErrand(const QUuid &conversationId) override
    {
        if (latestTask(conversationId))
            ++stops;
    }
};

// The main window of a running program, with its menu bar, in front.
class MainWindowCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto parts = testParts(doubles);
        // The consent question answered, so the window shows the chat itself.
        parts.defaults->set(QStringLiteral("oru-ai-data-consent-v3"), DefaultsValue(QStringLiteral("allowed")));
        // Memory's welcome was seen at an earlier launch: no sheet lies over the window.
        parts.defaults->set(QStringLiteral("oru-memory-welcome-v1"), DefaultsValue(true));
        services = std::make_unique<AppServices>(std::move(parts));
        // The test's errand replaces the one the composition root installs.
        ChatErrands::install(errands);
        services->start();
        ASSERT_TRUE(waitForStore(*services));
        ASSERT_TRUE(services->storeReady());
        ASSERT_NO_FATAL_FAILURE(startShellWithActiveWindow(*services, shell, window));
        ASSERT_NE(host()->chatView(), nullptr);
        settleChatOpening(host());
    }
    void TearDown() override
    {
        shutDown(shell, services);
        ChatErrands::install(nullptr);
        // These tests grab the window with its menus open.
        flushSceneGraphTextures();
    }
    ChatWindowHost *host() const { return shell->chatHost(); }
    QQuickItem *menuBar() const { return window->property("menuBar").value<QQuickItem *>(); }
    // A menu's title in the bar.
    QQuickItem *menuTitle(const QString &menuName) const
    {
        return menuBar()->findChild<QQuickItem *>(menuName + QStringLiteral("Title"));
    }
    // The menu, once it was made.
    QObject *madeMenu(const QString &menuName) const { return menuBar()->findChild<QObject *>(menuName); }
    // Opens a menu as a person does, with a click on its title in the bar;
    // the menu open, or null (the calling test failed).
    QObject *openMenu(const QString &menuName)
    {
        QQuickItem *title = menuTitle(menuName);
        if (!title) {
            ADD_FAILURE() << "the bar has no title for " << menuName.toStdString();
            return nullptr;
        }
        const QPointF centre = title->mapToScene(QPointF(title->width() / 2, title->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QObject *menu = title->property("menu").value<QObject *>();
        if (!menu || !OruTest::spinUntil([&] { return menu->property("opened").toBool(); })) {
            ADD_FAILURE() << menuName.toStdString() << " did not open from its title";
            return nullptr;
        }
        return menu;
    }
    void closeMenu(QObject *menu)
    {
        QMetaObject::invokeMethod(menu, "close");
        EXPECT_TRUE(OruTest::spinUntil([&] { return !menu->property("visible").toBool(); }));
    }
    void press(int key, Qt::KeyboardModifiers modifiers)
    {
        QTest::keyClick(window, Qt::Key(key), modifiers);
        OruTest::drainEvents();
    }
    void errandFor(TaskStatus status)
    {
        OruTask task;
        task.id = QUuid::createUuid();
        task.title = QStringLiteral("Book the train");
        task.status = status;
        task.conversationId = host()->chatView()->conversationId();
        errands->task = task;
        ChatErrandsNotice::shared().announce();
    }
    void snapshot(const QString &name) { EXPECT_TRUE(saveSnapshot(*window, name)); }

    TempHome home;
    Doubles doubles;
    std::shared_ptr<OneErrand> errands = std::make_shared<OneErrand>();
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppShell> shell;
    QQuickWindow *window = nullptr;
};

TEST_F(MainWindowCommands, TheWindowCarriesTheMenuBarAndKeepsItsLeastContentSize)
{
    QQuickItem *bar = menuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_GT(bar->height(), 0);
    EXPECT_EQ(window->objectName(), QString::fromLatin1(SceneId::main));
    EXPECT_EQ(window->minimumWidth(), 760);
    EXPECT_EQ(window->minimumHeight(), 480 + qCeil(bar->height()));
    snapshot(QStringLiteral("main-window-menu-bar"));

    // Each menu opened from its title, Stop Errand offered for a waiting
    // errand. A menu is made as it first opens, placed under its title with
    // the window's font; no menu is made by opening another.
    errandFor(TaskStatus::waiting);
    struct Case
    {
        QString menu;
        QString title;
    };
    const Case cases[] = {
        {QStringLiteral("fileMenu"), shell->commands()->fileMenuTitle()},
        {QStringLiteral("viewMenu"), shell->commands()->viewMenuTitle()},
        {QStringLiteral("errandMenu"), shell->commands()->errandMenuTitle()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.menu.toStdString());
        QQuickItem *title = menuTitle(c.menu);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->property("text").toString(), c.title);
        EXPECT_EQ(madeMenu(c.menu), nullptr) << "made before it was first opened";
        QObject *menu = openMenu(c.menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(madeMenu(c.menu), menu);
        EXPECT_EQ(menu->property("title").toString(), c.title);
        EXPECT_EQ(menu->property("parent").value<QQuickItem *>(), title);
        EXPECT_EQ(menu->property("font").value<QFont>(), window->property("font").value<QFont>());
        EXPECT_GT(menu->property("count").toInt(), 0);
        // Under its title, left-aligned with it.
        auto *content = menu->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(content, nullptr);
        const QPointF menuAt = content->mapToScene(QPointF(0, 0));
        const QPointF titleAt = title->mapToScene(QPointF(0, title->height()));
        EXPECT_NEAR(menuAt.x(), titleAt.x(), 4);
        EXPECT_NEAR(menuAt.y(), titleAt.y(), 4);
        // The first command highlighted, as under the pointer.
        menu->setProperty("currentIndex", 0);
        snapshot(QStringLiteral("main-window-") + c.menu);
        closeMenu(menu);
    }
    // Opened again, each title brings up the menu it made; closed by Escape,
    // the next click on its title opens it once more.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.menu.toStdString());
        QObject *made = madeMenu(c.menu);
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(openMenu(c.menu), made);
        press(Qt::Key_Escape, Qt::NoModifier);
        ASSERT_TRUE(OruTest::spinUntil([&] { return !made->property("visible").toBool(); }));
        EXPECT_EQ(openMenu(c.menu), made);
        closeMenu(made);
    }
}

// A menu made after the window took its colours, and a menu made before
// they changed, both show the window's colours.
TEST_F(MainWindowCommands, TheWindowAndItsMenusTakeTheWavesColoursWhileOpen)
{
    struct Case
    {
        bool night;
        QString firstOpened;
    };
    const Case cases[] = {
        {true, QStringLiteral("fileMenu")},
        {false, QStringLiteral("viewMenu")},
        {true, QStringLiteral("errandMenu")},
    };
    QStringList made;
    for (const Case &c : cases) {
        SCOPED_TRACE((c.night ? "night, " : "day, ") + c.firstOpened.toStdString());
        doubles.defaults->set(QString::fromLatin1(kWaveKey), DefaultsValue(c.night ? "night" : "day"));
        auto *palette = window->property("palette").value<QObject *>();
        ASSERT_NE(palette, nullptr);
        auto *active = palette->property("active").value<QObject *>();
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(active->property("window").value<QColor>(), paletteColor(PaletteRole::canvas, c.night));
        EXPECT_EQ(active->property("highlight").value<QColor>(), paletteColor(PaletteRole::accent, c.night));
        QObject *opened = openMenu(c.firstOpened);
        ASSERT_NE(opened, nullptr);
        closeMenu(opened);
        made << c.firstOpened;
        // The menus are drawn inside the window, with its colours.
        for (const QString &name : made) {
            SCOPED_TRACE(name.toStdString());
            QObject *menu = madeMenu(name);
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->property("palette").value<QObject *>()->property("window").value<QColor>(),
                      paletteColor(PaletteRole::canvas, c.night));
        }
    }
    doubles.defaults->set(QString::fromLatin1(kWaveKey), DefaultsValue("night"));
    QObject *menu = openMenu(QStringLiteral("fileMenu"));
    ASSERT_NE(menu, nullptr);
    menu->setProperty("currentIndex", 0);
    snapshot(QStringLiteral("main-window-night-file-menu"));
    closeMenu(menu);
}

TEST_F(MainWindowCommands, LearnAboutErrandsOpensTheGuideOnceAndBringsItBack)
{
    AppCommand *learn = shell->commands()->learnAboutErrands();
    const QString id = QString::fromLatin1(SceneId::learnAboutErrands);
    ASSERT_TRUE(learn->trigger());
    QQuickWindow *guide = shell->scenes()->window(id);
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    guide->close();
    ASSERT_TRUE(learn->trigger());
    EXPECT_EQ(shell->scenes()->window(id), guide);
    EXPECT_TRUE(guide->isVisible());
    int named = 0;
    for (QWindow *w : QGuiApplication::topLevelWindows())
        named += w->objectName() == id ? 1 : 0;
    EXPECT_EQ(named, 1);
}

// Code outside the windows (the tray, a second start) opens the main window
// and Settings through the scenes: the same main window, and one Settings
// window.
TEST_F(MainWindowCommands, TheDelegateOpensWindowsThroughTheScenes)
{
    AppDelegate *delegate = shell->delegate();
    ASSERT_TRUE(delegate->makeMainWindow && delegate->openSettingsWindow);
    const auto before = QGuiApplication::topLevelWindows().size();
    window->close();
    delegate->makeMainWindow();
    EXPECT_EQ(shell->mainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(QGuiApplication::topLevelWindows().size(), before) << "no second main window";
    const QString id = QString::fromLatin1(SceneId::settings);
    delegate->openSettingsWindow();
    QQuickWindow *settings = shell->scenes()->window(id);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    // Settings comes with its sheets' windows, made hidden with it.
    const auto withSettings = QGuiApplication::topLevelWindows().size();
    delegate->openSettingsWindow();
    EXPECT_EQ(QGuiApplication::topLevelWindows().size(), withSettings);
    int named = 0;
    for (QWindow *w : QGuiApplication::topLevelWindows())
        named += w->objectName() == id ? 1 : 0;
    EXPECT_EQ(named, 1);
}

// The File menu holds Settings… and Quit O.ru with their keys: Ctrl+, opens
// Settings and Ctrl+Q asks the program to end, as the tray menu's items do.
// The keys work before the menu was ever opened (it is made then, with its
// rows), and using them makes no menu.
TEST_F(MainWindowCommands, SettingsAndQuitAreInTheFileMenuAndOnTheirKeys)
{
    EXPECT_EQ(madeMenu(QStringLiteral("fileMenu")), nullptr) << "the menu is made when it first opens";
    int quits = 0;
    shell->delegate()->quit = [&quits] { ++quits; };
    press(Qt::Key_Comma, Qt::ControlModifier);
    QQuickWindow *settings = shell->scenes()->window(QString::fromLatin1(SceneId::settings));
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(quits, 0);
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(madeMenu(QStringLiteral("fileMenu")), nullptr) << "a command's keys made its menu";

    // The menu and its rows are made as it first opens, each row placed in
    // the menu at once (the engine tells of a row made where nothing shows it).
    std::optional<OruTest::QmlWarnings> warnings(std::in_place);
    QObject *fileMenu = openMenu(QStringLiteral("fileMenu"));
    warnings->expectNone();
    warnings.reset();
    ASSERT_NE(fileMenu, nullptr);
    for (const auto &[name, command] : {std::pair{"settingsCommand", shell->commands()->settings()},
                                        std::pair{"quitCommand", shell->commands()->quit()}}) {
        SCOPED_TRACE(name);
        QQuickItem *item = nullptr;
        for (int i = 0; i < fileMenu->property("count").toInt() && !item; ++i) {
            QQuickItem *at = nullptr;
            QMetaObject::invokeMethod(fileMenu, "itemAt", Q_RETURN_ARG(QQuickItem *, at), Q_ARG(int, i));
            if (at && at->objectName() == QLatin1String(name))
                item = at;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->property("command").value<AppCommand *>(), command);
        EXPECT_EQ(item->property("text").toString(), command->title());
        EXPECT_EQ(item->property("enabled").toBool(), command->enabled());
    }
    // The rows are made once: opened again, the menu holds the same ones.
    const int rows = fileMenu->property("count").toInt();
    closeMenu(fileMenu);
    ASSERT_EQ(openMenu(QStringLiteral("fileMenu")), fileMenu);
    EXPECT_EQ(fileMenu->property("count").toInt(), rows);
    closeMenu(fileMenu);

    // The keys still work with the menu made and closed.
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 2);

    // Chosen from the menu, Quit asks once more.
    QQuickItem *quitRow = nullptr;
    for (int i = 0; i < rows && !quitRow; ++i) {
        QQuickItem *at = nullptr;
        QMetaObject::invokeMethod(fileMenu, "itemAt", Q_RETURN_ARG(QQuickItem *, at), Q_ARG(int, i));
        if (at && at->objectName() == QLatin1String("quitCommand"))
            quitRow = at;
    }
    ASSERT_NE(quitRow, nullptr);
    QMetaObject::invokeMethod(quitRow->property("action").value<QObject *>(), "trigger");
    OruTest::drainEvents();
    EXPECT_EQ(quits, 3);
    shell->delegate()->quit = nullptr;
}

TEST_F(MainWindowCommands, OpenMemoryByItsKeysPostsOnceAndTheSidebarShowsMemoryOnce)
{
    QSignalSpy posts(&OpenMemoryHub::shared(), &OpenMemoryHub::openMemory);
    QSignalSpy tabChanges(host(), &ChatWindowHost::sidebarTabChanged);
    ASSERT_FALSE(host()->showsMemory());

    press(Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(posts.count(), 1);
    EXPECT_TRUE(host()->showsMemory());
    EXPECT_EQ(tabChanges.count(), 1);
    // Asked again while Memory shows: nothing changes.
    OpenMemoryHub::post();
    EXPECT_EQ(tabChanges.count(), 1);

    // New Conversation by its keys goes back to the conversations.
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(host()->showsMemory());
}

TEST_F(MainWindowCommands, StopErrandRunsOnlyWhileTheShownChatHasAnErrandToStop)
{
    AppCommand *stop = shell->commands()->stopErrand();
    struct Case
    {
        std::optional<TaskStatus> errand;
        bool enabled;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {TaskStatus::waiting, true},
        {TaskStatus::done, false},
        {TaskStatus::waiting, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.errand ? toRaw(*c.errand).toStdString() : std::string("no errand"));
        if (c.errand)
            errandFor(*c.errand);
        EXPECT_EQ(stop->enabled(), c.enabled);
        const int before = errands->stops;
        press(Qt::Key_Period, Qt::ControlModifier);
        EXPECT_EQ(errands->stops, before + (c.enabled ? 1 : 0));
    }
    // Another conversation shown: its chat has no errand, so nothing to stop.
    auto other = Conversation::create(QStringLiteral("Other"), QUuid::createUuid());
    services->container()->mainContext().insert(other);
    services->container()->mainContext().save();
    ASSERT_TRUE(host()->showConversation(other->id()));
    settleChatOpening(host());
    EXPECT_FALSE(stop->enabled());
}

} // namespace

}  // namespace AppCommandsTests
