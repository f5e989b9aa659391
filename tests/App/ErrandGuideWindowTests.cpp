// The "Learn about errands" window: the guide it is built with, its one
// action (an example into the chat composer, the main window forward, the
// guide closed), paging by buttons and arrow keys, and how it looks.
#include "OruMac/App/AppScenes.h"
#include "OruMac/App/MacErrandGuide.h"
#include "OruMac/Interface/ChatWindow/ChatOpening.h"
#include "OruMac/Interface/Answer/TryOneList.h"
#include "OruMac/Interface/ChatWindow/MacChatView.h"
#include "OruMac/Interface/ErrandFeed/TaskExampleCatalog.h"
#include "OruMac/Onboarding/LearnCopy.h"
#include "OruMac/Platform/Appearance.h"
#include "OruMac/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(MacErrandGuideTest, BuildsTheGuideFromTheCopyWithClickOnTheSharedFeed)
{
    MacErrandGuide guide({}, {});
    ASSERT_NE(guide.view(), nullptr);
    EXPECT_EQ(guide.title(), QStringLiteral("Learn about errands"));
    EXPECT_EQ(guide.view()->feed(), &ErrandFeedStore::shared());
    EXPECT_EQ(guide.view()->current(), 0);
    EXPECT_EQ(guide.view()->pages(), ErrandGuidePage::all(LearnCopy::shared(), QStringLiteral("Click")));
    // The shipped copy has its first-run steps, so the guide opens on one.
    EXPECT_EQ(guide.view()->pageId(), QStringLiteral("step-1"));
}

TEST(MacErrandGuideTest, AnExampleGoesToTheComposerWithTheMainWindowInFront)
{
    struct Case
    {
        const char *name;
        const char *mainName; // nullptr: no main window
        bool minimised;
        bool opensMain;
    };
    const Case cases[] = {
        {"no main window: it is opened", nullptr, false, true},
        {"a minimised main window is restored", "main", true, false},
        {"a second main window counts as the main one", "main-2", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList steps;
        std::unique_ptr<QWindow> main;
        std::unique_ptr<QWindow> other = std::make_unique<QWindow>();
        other->setObjectName(QStringLiteral("verify-download"));
        if (c.mainName) {
            main = std::make_unique<QWindow>();
            main->setObjectName(QString::fromLatin1(c.mainName));
            main->show();
            if (c.minimised)
                main->setWindowStates(Qt::WindowMinimized);
        }
        QObject listening; // the connection ends with the case
        QObject::connect(&ComposerFillHub::shared(), &ComposerFillHub::fillComposer, &listening,
                         [&] { steps.append(QStringLiteral("posted")); });
        MacErrandGuide guide([&] { steps.append(QStringLiteral("closed")); },
                             [&](const QString &id) { steps.append(QStringLiteral("open ") + id); });
        guide.setWindows([&] { return QList<QWindow *>{other.get(), main.get()}; });

        // Through the view, as the page's examples call it.
        guide.view()->fill(QString(4100, u'x'));

        const QStringList expected = c.opensMain ? QStringList{QStringLiteral("open main"), QStringLiteral("posted"),
                                                               QStringLiteral("closed")}
                                                 : QStringList{QStringLiteral("posted"), QStringLiteral("closed")};
        EXPECT_EQ(steps, expected);
        EXPECT_EQ(MacChatView::pendingFill(), std::optional<QString>(QString(4000, u'x')));
        if (main) {
            EXPECT_FALSE(main->windowStates() & Qt::WindowMinimized);
            EXPECT_TRUE(main->isVisible());
        }
        EXPECT_FALSE(other->isVisible()); // only the main window comes forward
        MacChatView::pendingFill().reset();
    }
}

// The window itself, drawn by its scene.
class ErrandGuideWindowTest : public ::testing::Test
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
                AppTest::releaseWindowItems(*window);
        scenes.reset();
        OruTest::drainEvents();
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
        MacChatView::pendingFill().reset();
    }

    TempHome home;
    MemoryUserDefaults defaults;
    TestAppearance appearance;
    std::unique_ptr<AppScenes> scenes;
};

TEST_F(ErrandGuideWindowTest, PagesWithButtonsAndArrowKeysAndStopsAtTheEnds)
{
    QQuickWindow *window = scenes->open(QString::fromLatin1(SceneId::learnAboutErrands));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *guide = window->property("guide").value<MacErrandGuide *>();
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

TEST_F(ErrandGuideWindowTest, LooksRightLightAndDark)
{
    // The application's examples, as the composition root installs them.
    installTaskExampleCatalog();
    ASSERT_FALSE(TaskExampleCatalog::featuredAsks().isEmpty());
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        QQuickWindow *window = scenes->open(QString::fromLatin1(SceneId::learnAboutErrands));
        ASSERT_NE(window, nullptr);
        window->resize(560, 640);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ErrandGuideView *view = window->property("guide").value<MacErrandGuide *>()->view();
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // The first page, the examples, and a numbered section.
        for (const QString &id : {QStringLiteral("step-1"), QStringLiteral("try-one"), QStringLiteral("section-1")}) {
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

} // namespace
