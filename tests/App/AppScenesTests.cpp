// The program's windows by scene identifier: single windows stay single,
// windows keep their least size, the wave sets every window's colours (and
// changes them while they are open), and the openers handed to code outside
// the windows reach the scenes only while they exist; the errand guide's
// window pages with its buttons and arrow keys and is drawn light and dark.
#include "oru/App/AppCommands.h"
#include "oru/App/AppScenes.h"
#include "oru/App/FocusedStopTask.h"
#include "oru/App/SettingsWindowModel.h"
#include "oru/Interface/Settings/AppearancePane.h"
#include "oru/Interface/Settings/SettingsPanes.h"
#include "oru/App/AppShell.h"
#include "oru/App/ErrandGuideWindowModel.h"
#include "oru/App/WaveScheme.h"
#include "oru/Interface/Answer/TryOneList.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ErrandFeed/TaskExampleCatalog.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Schedules/ScheduleNotices.h"
#include "oru/Schedules/ScheduledRunsService.h"
#include "oru/Interface/Schedules/SchedulesListModel.h"

#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQmlError>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace AppScenesTests {

namespace {

const QString kGuide = QString::fromLatin1(SceneId::learnAboutErrands);

int windowsNamed(const QString &name)
{
    int count = 0;
    for (QWindow *w : QGuiApplication::topLevelWindows())
        count += w->objectName() == name ? 1 : 0;
    return count;
}

// The colour a window's palette gives one role in its active group.
QColor windowPaletteColor(QQuickWindow &window, const char *role)
{
    auto *palette = window.property("palette").value<QObject *>();
    if (!palette)
        return {};
    auto *active = palette->property("active").value<QObject *>();
    return active ? active->property(role).value<QColor>() : QColor();
}

// A wave's button in the Settings window (the buttons are the wave row's
// items; the row lies in the pane the window loads).
QQuickItem *waveButton(QQuickWindow &window, const QString &value)
{
    auto *waves = kitFindItem(*window.contentItem(), QStringLiteral("waves"));
    if (!waves)
        return nullptr;
    for (QQuickItem *item : waves->childItems())
        if (item->objectName() == QStringLiteral("wave-") + value)
            return item;
    return nullptr;
}

// Scenes drawn with their own settings and desktop appearance, installed as
// the standard ones too so the windows' own kit palette reads the same.
class ScenesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        Appearance::install(&appearance);
        scenes = std::make_unique<AppScenes>(&appearance, &defaults);
    }
    void TearDown() override
    {
        for (const SceneDescription &scene : AppScenes::scenes())
            if (QQuickWindow *window = scenes ? scenes->window(scene.identifier) : nullptr)
                kitReleaseWindowItems(*window);
        scenes.reset();
        OruTest::drainEvents();
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }
    void setWave(const QString &wave) { defaults.set(QString::fromLatin1(kWaveKey), DefaultsValue(wave)); }
    // The Settings window, shown, with account calls that reach nothing;
    // null when it did not open or show.
    QQuickWindow *openQuietSettings()
    {
        scenes->setSettingsServices([] {
            SettingsServices services;
            services.account = AppTest::quietAccount();
            return services;
        });
        scenes->openSettings();
        QQuickWindow *window = scenes->window(QString::fromLatin1(SceneId::settings));
        return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }
    void snapshot(QQuickWindow &window, const QString &name)
    {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(AppTest::saveSnapshot(window, name));
    }

    TempHome home;
    MemoryUserDefaults defaults;
    TestAppearance appearance;
    std::unique_ptr<AppScenes> scenes;
};

// A file read ahead is read on the engine's thread while this one goes on;
// once read, a view made from it finds its types at once, even one made
// asynchronously, while a view of a file not read ahead waits for its own.
TEST_F(ScenesTest, AFileReadAheadIsReadyTheMomentAViewIsMadeFromIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto write = [&folder](const QString &name, const QByteArray &qml) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(qml);
        return QUrl::fromLocalFile(file.fileName());
    };
    write(QStringLiteral("Part.qml"), "import QtQuick\nRectangle { width: 10; height: 10 }\n");
    const QUrl view = write(QStringLiteral("View.qml"), "import QtQuick\nItem { Part {} }\n");

    scenes->readAhead({view});
    // Asked for again while being read, it is simply read.
    scenes->readAhead({view});
    ASSERT_TRUE(OruTest::spinUntil([this] { return scenes->hasReadAhead(); }));
    QQmlComponent made(&scenes->engine(), view, QQmlComponent::Asynchronous);
    EXPECT_TRUE(made.isReady()) << made.errorString().toStdString();

    // A file not read ahead is still being read when a view asks for it:
    // the engine's thread reads it meanwhile. That thread may finish a file
    // this small before this one looks (a busy machine can hold this thread
    // back for milliseconds), so several fresh files are asked for, and at
    // least one must still be loading; each is ready once read.
    constexpr int kFiles = 8;
    int stillLoading = 0;
    for (int i = 0; i < kFiles; ++i) {
        const QUrl other = write(QStringLiteral("Other%1.qml").arg(i),
                                 "import QtQuick\nItem { Part { color: \"red\" } }\n");
        QQmlComponent notAhead(&scenes->engine(), other, QQmlComponent::Asynchronous);
        stillLoading += notAhead.isLoading() ? 1 : 0;
        ASSERT_TRUE(OruTest::spinUntil([&notAhead] { return !notAhead.isLoading(); }));
        EXPECT_TRUE(notAhead.isReady()) << notAhead.errorString().toStdString();
    }
    EXPECT_GE(stillLoading, 1) << "every file not read ahead was ready at once";
}

TEST_F(ScenesTest, ASingleWindowSceneAskedForAgainBringsItsOneWindowForward)
{
    QQuickWindow *first = scenes->open(kGuide);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->title(), QStringLiteral("Learn about errands"));
    EXPECT_EQ(first->objectName(), kGuide);

    // Asked for while open, after being closed, and after being minimised:
    // always that one window, shown and not minimised.
    const std::function<void(QQuickWindow &)> before[] = {
        [](QQuickWindow &) {},
        [](QQuickWindow &w) { w.close(); },
        [](QQuickWindow &w) { w.showMinimized(); },
    };
    for (const auto &step : before) {
        step(*first);
        QQuickWindow *again = scenes->open(kGuide);
        EXPECT_EQ(again, first);
        EXPECT_TRUE(first->isVisible());
        EXPECT_FALSE(first->windowStates() & Qt::WindowMinimized);
        EXPECT_EQ(windowsNamed(kGuide), 1);
    }
    EXPECT_EQ(scenes->window(kGuide), first);
}

// "Verify Download…" opens one window; asking again brings the same one
// forward, also after it was closed.
TEST_F(ScenesTest, VerifyDownloadNeverHasASecondWindow)
{
    const QString id = QString::fromLatin1(SceneId::verifyDownload);
    QQuickWindow *first = scenes->open(id);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title(), QStringLiteral("Verify Download"));
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(scenes->open(id), first);
    first->close();
    EXPECT_EQ(scenes->open(id), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(windowsNamed(id), 1);
}

TEST_F(ScenesTest, TheGuideClosesItsOwnWindowAndOpensAgainAsTheSameWindow)
{
    QQuickWindow *window = scenes->open(kGuide);
    ASSERT_NE(window, nullptr);
    auto *guide = window->property("guide").value<ErrandGuideWindowModel *>();
    ASSERT_NE(guide, nullptr);
    ASSERT_NE(guide->view(), nullptr);

    // Trying an example closes the guide (the main window has no opener in
    // this test, so only the guide's own window is seen to change).
    guide->fill(QStringLiteral("Plan my week"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ChatViewModel::pendingFill(), std::optional<QString>(QStringLiteral("Plan my week")));
    ChatViewModel::pendingFill().reset();
    EXPECT_EQ(scenes->open(kGuide), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(ScenesTest, WhatCannotOpenOpensNothing)
{
    const int before = int(QGuiApplication::topLevelWindows().size());
    // Identifiers are exact; the main window has no opener yet.
    for (const QString &id : {QString(), QStringLiteral("Learn-About-Errands"), QStringLiteral("Settings"),
                             QStringLiteral("main "), QString::fromLatin1(SceneId::main)}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(scenes->open(id), nullptr);
    }
    EXPECT_EQ(int(QGuiApplication::topLevelWindows().size()), before);
}

// Settings opens one window where the wave is chosen; the choice is stored
// and the open windows take its colours.
TEST_F(ScenesTest, SettingsOpensOneWindowWhereTheWaveIsChosen)
{
    const QString id = QString::fromLatin1(SceneId::settings);
    scenes->openSettings();
    QQuickWindow *window = scenes->window(id);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), QStringLiteral("Settings"));
    scenes->openSettings();
    EXPECT_EQ(scenes->window(id), window);
    EXPECT_EQ(windowsNamed(id), 1);

    auto *settings = window->property("settings").value<SettingsWindowModel *>();
    ASSERT_NE(settings, nullptr);
    QStringList labels;
    GeneralTabModel *general = settings->general();
    ASSERT_NE(general, nullptr);
    for (const QVariant &wave : general->waves())
        labels << wave.toMap().value(QStringLiteral("label")).toString();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("System"), QStringLiteral("Dusk"), QStringLiteral("Night"),
                                   QStringLiteral("Day"), QStringLiteral("Sunset")}));
    EXPECT_EQ(general->wave(), QStringLiteral("system"));
    snapshot(*window, QStringLiteral("settings-window"));

    // Choosing Night by its button: stored, marked, and the window goes dark.
    auto *night = waveButton(*window, QStringLiteral("night"));
    ASSERT_NE(night, nullptr);
    QMetaObject::invokeMethod(night, "clicked");
    EXPECT_EQ(defaults.stringOr(QString::fromLatin1(kWaveKey)), QStringLiteral("night"));
    EXPECT_EQ(general->wave(), QStringLiteral("night"));
    EXPECT_TRUE(night->property("checked").toBool());
    auto *system = waveButton(*window, QStringLiteral("system"));
    ASSERT_NE(system, nullptr);
    EXPECT_FALSE(system->property("checked").toBool());
    EXPECT_EQ(windowPaletteColor(*window, "window"), ::paletteColor(PaletteRole::canvas, true, &defaults));
    snapshot(*window, QStringLiteral("settings-window-night"));

    // A value that is no wave is refused and changes nothing.
    EXPECT_FALSE(general->choose(QStringLiteral("Night")));
    EXPECT_EQ(defaults.stringOr(QString::fromLatin1(kWaveKey)), QStringLiteral("night"));
}

namespace {

using AppTest::quietAccount;

void press(QQuickItem *button)
{
    ASSERT_NE(button, nullptr);
    QMetaObject::invokeMethod(button, "clicked");
    OruTest::drainEvents(5);
}

} // namespace

// Every tab is reached by its button and every pane of a tab by its segment;
// each pane is drawn in the light and the dark appearance.
TEST_F(ScenesTest, EveryTabAndPaneIsReachedByItsButtonsAndDrawnLightAndDark)
{
    QQuickWindow *window = openQuietSettings();
    ASSERT_NE(window, nullptr);
    const QString paneKey = QString::fromLatin1(SettingsPanes::kSelectedPaneKey);
    QStringList reached;
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        for (SettingsTab tab : SettingsPanes::tabs()) {
            SCOPED_TRACE(SettingsPanes::raw(tab).toStdString());
            press(kitFindItem(*window->contentItem(), QStringLiteral("tab-") + SettingsPanes::raw(tab)));
            const QList<SettingsPane> &panes = SettingsPanes::panesOf(tab);
            EXPECT_EQ(defaults.stringOr(paneKey), SettingsPanes::raw(panes.first()));
            QQuickItem *segments = kitFindItem(*window->contentItem(), QStringLiteral("settingsSegments"));
            ASSERT_NE(segments, nullptr);
            EXPECT_EQ(segments->isVisible(), panes.size() > 1);
            for (SettingsPane pane : panes) {
                const QString raw = SettingsPanes::raw(pane);
                if (panes.size() > 1)
                    press(kitFindItem(*window->contentItem(), QStringLiteral("segment-") + raw));
                EXPECT_EQ(defaults.stringOr(paneKey), raw);
                QQuickItem *shown = kitFindItem(*window->contentItem(), QStringLiteral("pane-") + raw);
                ASSERT_NE(shown, nullptr) << raw.toStdString();
                EXPECT_TRUE(kitItemShown(shown));
                reached << raw;
                snapshot(*window, QStringLiteral("settings-") + raw + (dark ? QStringLiteral("-dark")
                                                                             : QStringLiteral("-light")));
            }
        }
    }
    EXPECT_EQ(reached.size(), 2 * SettingsPanes::panes().size());
    // The Errands pane still leads to the schedules.
    press(kitFindItem(*window->contentItem(), QStringLiteral("tab-agent")));
    press(kitFindItem(*window->contentItem(), QStringLiteral("segment-tasks")));
    EXPECT_NE(kitFindItem(*window->contentItem(), QStringLiteral("openSchedules")), nullptr);
    // And to the errand guide, beside Settings, which stays open.
    press(kitFindItem(*window->contentItem(), QStringLiteral("learnAboutErrands")));
    QQuickWindow *guide = scenes->window(kGuide);
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_TRUE(window->isVisible());
}

// Every single window opens wholly on the screen, centred on the main window
// while it shows; Settings… and Quit O.ru have their keys in each of them.
TEST_F(ScenesTest, SingleWindowsOpenOverTheMainWindowWhollyOnTheScreenWithTheProgramsKeys)
{
    QQuickWindow main;
    main.resize(700, 500);
    main.setPosition(60, 40);
    scenes->adoptMainWindow(main);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const QRect screen = main.screen()->availableGeometry();
    ASSERT_TRUE(screen.contains(main.geometry()));

    int settingsAsked = 0;
    int quitAsked = 0;
    FocusedStopTask stop([] { return nullptr; }, nullptr);
    AppCommands commands({{}, {}, [&settingsAsked] { ++settingsAsked; }, [&quitAsked] { ++quitAsked; }}, stop);
    scenes->setCommands(&commands);

    for (const char *id : {SceneId::verifyDownload, SceneId::learnAboutErrands, SceneId::settings}) {
        SCOPED_TRACE(id);
        QQuickWindow *window = scenes->open(QString::fromLatin1(id));
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        OruTest::drainEvents();
        EXPECT_TRUE(screen.contains(window->frameGeometry()))
            << window->x() << "," << window->y() << " " << window->width() << "x" << window->height();
        // Centred on the main window along each side where it fits.
        if (window->width() <= screen.width()) {
            EXPECT_LE(std::abs(window->geometry().center().x() - main.geometry().center().x()), 1);
        }
        const int lowest = main.geometry().center().y() + window->height() / 2;
        if (lowest <= screen.bottom() && main.geometry().center().y() - window->height() / 2 >= screen.top()) {
            EXPECT_LE(std::abs(window->geometry().center().y() - main.geometry().center().y()), 1);
        }

        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        OruTest::drainEvents();
        window->close();
    }
    EXPECT_EQ(settingsAsked, 3);
    EXPECT_EQ(quitAsked, 3);
    for (const SceneDescription &scene : AppScenes::scenes())
        if (QQuickWindow *window = scenes->window(scene.identifier))
            kitReleaseWindowItems(*window);
    scenes.reset();
}

// Schedules kept in a folder of their own, run with consent given.
struct SchedulesOnDisk
{
    static ScheduledRunsService::Parts consenting()
    {
        ScheduledRunsService::Parts parts;
        parts.consent = [] { return true; };
        return parts;
    }
    QTemporaryDir dir;
    ScheduleStore store{dir.filePath(QStringLiteral("schedules.json"))};
    ScheduleFakeNotices notices;
    ScheduledRunsService runs{store, &notices, consenting()};
};

// "Add a schedule" opens the editor in a sheet over the schedules window,
// with the form in it; Cancel takes the sheet away.
TEST_F(ScenesTest, TheSchedulesWindowOpensTheEditorFormInASheetOverItself)
{
    SchedulesOnDisk schedules;
    ScheduledRunsService &runs = schedules.runs;
    scenes->setScheduledRuns(&runs);
    QStringList warnings;
    QObject::connect(&scenes->engine(), &QQmlEngine::warnings, &scenes->engine(), [&warnings](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors)
            warnings << error.toString();
    });

    QQuickWindow *window = scenes->open(QString::fromLatin1(SceneId::schedules));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *list = window->property("schedules").value<SchedulesListModel *>();
    ASSERT_NE(list, nullptr);
    list->add();
    auto *sheet = window->findChild<QQuickWindow *>(QStringLiteral("scheduleEditorSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    OruTest::drainEvents();

    auto *form = kitFindItem(*sheet->contentItem(), QStringLiteral("scheduleEditor"));
    ASSERT_NE(form, nullptr) << "the sheet opened empty";
    EXPECT_TRUE(form->isVisible());
    EXPECT_GT(form->height(), 100);
    EXPECT_NE(form->findChild<QQuickItem *>(QStringLiteral("save")), nullptr);

    const QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(sheet->frameGeometry()));
    EXPECT_LE(std::abs(sheet->geometry().center().x() - window->geometry().center().x()), 1)
        << sheet->x() << " " << window->x();
    snapshot(*sheet, QStringLiteral("schedule-editor-sheet"));

    // Another editor in its place, then none: the form goes with its editor,
    // never drawn from one already gone.
    list->add();
    OruTest::drainEvents();
    EXPECT_NE(kitFindItem(*sheet->contentItem(), QStringLiteral("scheduleEditor")), nullptr);
    list->closeEditor();
    OruTest::drainEvents();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(kitFindItem(*sheet->contentItem(), QStringLiteral("scheduleEditor")), nullptr);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    kitReleaseWindowItems(*window);
    window->close();
    scenes.reset();
}

// "Open…" in the Errands pane shows the schedules list in a sheet over the
// Settings window, not in the schedules window; "Done" closes it, and the
// sheet opens again on the list with nothing being edited. Drawn light and dark.
TEST_F(ScenesTest, SettingsShowsTheSchedulesInASheetThatDoneCloses)
{
    SchedulesOnDisk schedules;
    ScheduleStore &store = schedules.store;
    ScheduledRunsService &runs = schedules.runs;
    Schedule stored;
    stored.id = QUuid::createUuid();
    stored.createdAt = runs.now();
    stored.label = QStringLiteral("Morning news");
    stored.ask = QStringLiteral("What happened overnight?");
    stored.hour = 8;
    stored.repeat = Schedule::Repeat::daily;
    ASSERT_EQ(runs.save(stored), std::nullopt);
    scenes->setScheduledRuns(&runs);
    QStringList warnings;
    const QMetaObject::Connection heard = QObject::connect(&scenes->engine(), &QQmlEngine::warnings, &scenes->engine(),
                     [&warnings](const QList<QQmlError> &errors) {
                         for (const QQmlError &error : errors)
                             warnings << error.toString();
                     });
    QQuickWindow *window = openQuietSettings();
    ASSERT_NE(window, nullptr);
    auto *settings = window->property("settings").value<SettingsWindowModel *>();
    ASSERT_NE(settings, nullptr);
    TasksSettingsModel *tasks = settings->tasks();
    auto *sheet = window->findChild<QQuickWindow *>(QStringLiteral("schedulesSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->isVisible());

    press(kitFindItem(*window->contentItem(), QStringLiteral("tab-agent")));
    press(kitFindItem(*window->contentItem(), QStringLiteral("segment-tasks")));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        press(kitFindItem(*window->contentItem(), QStringLiteral("openSchedules")));
        EXPECT_TRUE(tasks->showingSchedules());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_EQ(scenes->window(QString::fromLatin1(SceneId::schedules)), nullptr)
            << "the separate schedules window opened";
        EXPECT_EQ(sheet->transientParent(), window);
        EXPECT_EQ(sheet->minimumSize(), QSize(520, 480));
        EXPECT_GE(sheet->width(), 520);
        EXPECT_GE(sheet->height(), 480);
        const QStringList shown = kitVisibleTexts(*sheet->contentItem());
        EXPECT_TRUE(shown.contains(QStringLiteral("Morning news"))) << shown.join(" | ").toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("Done"))) << shown.join(" | ").toStdString();
        EXPECT_EQ(windowPaletteColor(*sheet, "window"), ::paletteColor(PaletteRole::canvas, dark, &defaults));
        snapshot(*sheet, QStringLiteral("settings-schedules-sheet-") + (dark ? QStringLiteral("dark")
                                                                             : QStringLiteral("light")));

        // An editor left open goes with the sheet.
        tasks->schedules()->edit(0);
        auto *editorSheet = sheet->findChild<QQuickWindow *>(QStringLiteral("scheduleEditorSheet"));
        ASSERT_NE(editorSheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editorSheet));
        EXPECT_EQ(editorSheet->transientParent(), sheet);
        EXPECT_NE(kitFindItem(*editorSheet->contentItem(), QStringLiteral("scheduleEditor")), nullptr);
        press(kitFindItem(*sheet->contentItem(), QStringLiteral("schedulesDone")));
        EXPECT_FALSE(tasks->showingSchedules());
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_FALSE(editorSheet->isVisible());
        EXPECT_EQ(tasks->schedules()->editor(), nullptr);
        EXPECT_TRUE(window->isVisible());
    }
    // The window's own closing of the sheet closes it in the model too.
    tasks->openSchedules();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    sheet->close();
    OruTest::drainEvents();
    EXPECT_FALSE(tasks->showingSchedules());
    EXPECT_EQ(store.schedules().size(), 1);
    QObject::disconnect(heard);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// Settings grows to each pane's height; placed low on the screen, it moves
// up as it grows instead of running off the bottom.
TEST_F(ScenesTest, SettingsGrowingWithItsPaneStaysOnTheScreen)
{
    QQuickWindow *window = openQuietSettings();
    ASSERT_NE(window, nullptr);
    press(kitFindItem(*window->contentItem(), QStringLiteral("tab-storage")));
    const QRect screen = window->screen()->availableGeometry();
    const int before = window->height();
    window->setPosition(screen.left(), screen.bottom() - before - 10);
    OruTest::drainEvents();
    press(kitFindItem(*window->contentItem(), QStringLiteral("tab-agent")));
    press(kitFindItem(*window->contentItem(), QStringLiteral("segment-tasks")));
    OruTest::drainEvents();
    ASSERT_GT(window->height(), before + 10) << "the pane did not make the window taller";
    EXPECT_GE(window->frameGeometry().top(), screen.top());
    if (window->frameGeometry().height() <= screen.height())
        EXPECT_LE(window->frameGeometry().bottom(), screen.bottom());
    else
        EXPECT_EQ(window->frameGeometry().top(), screen.top());
}

TEST_F(ScenesTest, WindowOpenersReachTheScenesOnlyWhileTheyExist)
{
    int mainOpened = 0;
    scenes->setMainWindowOpener([&mainOpened] {
        ++mainOpened;
        return nullptr;
    });
    std::function<void()> makeMainWindow = [] { FAIL() << "an opener installed before was kept"; };
    std::function<void()> openSettingsWindow = makeMainWindow;
    scenes->installWindowOpeners(makeMainWindow, openSettingsWindow);
    ASSERT_TRUE(makeMainWindow && openSettingsWindow);
    makeMainWindow();
    openSettingsWindow();
    EXPECT_EQ(mainOpened, 1);

    scenes.reset();
    makeMainWindow();
    openSettingsWindow();
    EXPECT_EQ(mainOpened, 1);
}

TEST_F(ScenesTest, TheGuideWindowKeepsItsLeastContentSize)
{
    QQuickWindow *window = scenes->open(kGuide);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->minimumSize(), QSize(520, 560));
    EXPECT_GE(window->width(), 520);
    EXPECT_GE(window->height(), 560);
    // The minimum is kept by the window itself, whoever asks for a size.
    AppScenes::keepMinimumContentSize(*window, QSize(900, 700));
    EXPECT_EQ(window->size(), QSize(900, 700));
}

// The wave decides every window's colours, exactly and case-sensitively;
// anything but "day", "night" and "sunset" follows the desktop.
TEST_F(ScenesTest, TheWaveSetsTheWindowsColourSchemeAndChangesItWhileOpen)
{
    struct Case
    {
        const char *wave;
        bool desktopDark;
        bool dark;
    };
    const Case cases[] = {
        {"day", true, false},      {"day", false, false},     {"night", false, true},
        {"sunset", false, true},   {"system", false, false},  {"system", true, true},
        {"Day", true, true},       {"NIGHT", false, false},   {" day", true, true},
        {"", true, true},          {"systemSunset", false, false},
    };
    QQuickWindow *window = scenes->open(kGuide);
    ASSERT_NE(window, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.wave) + (c.desktopDark ? " on a dark desktop" : " on a light desktop"));
        setWave(QString::fromLatin1(c.wave));
        appearance.setDark(c.desktopDark);
        EXPECT_EQ(waveColorScheme(QString::fromLatin1(c.wave)).value_or(c.desktopDark), c.dark);
        EXPECT_EQ(scenes->waveScheme().dark(), c.dark);
        // The open window was given the scheme's colours, the tint included.
        EXPECT_EQ(windowPaletteColor(*window, "window"), ::paletteColor(PaletteRole::canvas, c.dark, &defaults));
        EXPECT_EQ(windowPaletteColor(*window, "windowText"), ::paletteColor(PaletteRole::ink, c.dark, &defaults));
        EXPECT_EQ(windowPaletteColor(*window, "highlight"), ::paletteColor(PaletteRole::accent, c.dark, &defaults));
    }
}

TEST_F(ScenesTest, TheGuideWindowIsDrawnInDayAndSunset)
{
    QQuickWindow *window = scenes->open(kGuide);
    ASSERT_NE(window, nullptr);
    setWave(QStringLiteral("day"));
    snapshot(*window, QStringLiteral("errand-guide-day"));
    const QColor dayBackground = window->grabWindow().pixelColor(4, 4);
    setWave(QStringLiteral("sunset"));
    snapshot(*window, QStringLiteral("errand-guide-sunset"));
    const QColor sunsetBackground = window->grabWindow().pixelColor(4, 4);
    EXPECT_EQ(dayBackground, ::paletteColor(PaletteRole::canvas, false, &defaults));
    EXPECT_EQ(sunsetBackground, ::paletteColor(PaletteRole::canvas, true, &defaults));
}

TEST_F(ScenesTest, GuidePagesWithButtonsAndArrowKeysAndStopsAtTheEnds)
{
    QQuickWindow *window = scenes->open(kGuide);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *guide = window->property("guide").value<ErrandGuideWindowModel *>();
    ASSERT_NE(guide, nullptr);
    ErrandGuideView *view = guide->view();
    auto *back = window->findChild<QQuickItem *>(QStringLiteral("errandGuideBack"));
    auto *next = window->findChild<QQuickItem *>(QStringLiteral("errandGuideNext"));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(next, nullptr);

    // On the first page Back cannot act, neither pressed nor by its key.
    EXPECT_FALSE(back->isEnabled());
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_EQ(view->current(), 0);
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(view->current(), 1);
    EXPECT_TRUE(back->isEnabled());
    QMetaObject::invokeMethod(next, "clicked");
    EXPECT_EQ(view->current(), 2);
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_EQ(view->current(), 1);

    while (view->canGoNext())
        QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(view->current(), view->count() - 1);
    EXPECT_FALSE(next->isEnabled());
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(view->current(), view->count() - 1);
}

TEST_F(ScenesTest, GuideLooksRightLightAndDark)
{
    // The application's examples, as the composition root installs them.
    installTaskExampleCatalog();
    ASSERT_FALSE(TaskExampleCatalog::featuredAsks().isEmpty());
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        QQuickWindow *window = scenes->open(kGuide);
        ASSERT_NE(window, nullptr);
        window->resize(560, 640);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ErrandGuideView *view = window->property("guide").value<ErrandGuideWindowModel *>()->view();
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // The first page, the examples, a numbered section and the last one.
        for (const QString &id : {QStringLiteral("step-1"), QStringLiteral("try-one"), QStringLiteral("section-1"),
                                  QStringLiteral("section-5")}) {
            while (view->pageId() != id && view->canGoNext())
                view->next();
            ASSERT_EQ(view->pageId(), id);
            EXPECT_TRUE(AppTest::saveSnapshot(*window, QStringLiteral("errand-guide-%1-%2").arg(id, scheme)));
        }
        window->close();
        while (view->canGoBack())
            view->back();
    }
    TryOneListModel::installExamples(nullptr);
}

TEST_F(ScenesTest, GuideExampleRowFillsTheComposerAndClosesTheGuide)
{
    installTaskExampleCatalog();
    const QStringList asks = TaskExampleCatalog::featuredAsks();
    ASSERT_FALSE(asks.isEmpty());
    QQuickWindow *window = scenes->open(kGuide);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ErrandGuideView *view = window->property("guide").value<ErrandGuideWindowModel *>()->view();
    while (view->pageId() != QLatin1String("try-one") && view->canGoNext())
        view->next();
    window->grabWindow(); // lays the page out
    // List rows hang in the item tree only, not among the window's objects.
    QQuickItem *row = nullptr;
    QList<QQuickItem *> items{window->contentItem()};
    while (!items.isEmpty() && !row) {
        QQuickItem *item = items.takeFirst();
        if (item->objectName() == QLatin1String("try-one-example") && item->isVisible())
            row = item;
        items.append(item->childItems());
    }
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    EXPECT_EQ(ChatViewModel::pendingFill(), std::optional<QString>(asks.first()));
    EXPECT_FALSE(window->isVisible());
    ChatViewModel::pendingFill().reset();
    TryOneListModel::installExamples(nullptr);
}

} // namespace

}  // namespace AppScenesTests
