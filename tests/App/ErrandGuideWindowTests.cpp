// The "Learn about errands" window's content: the guide it is built with and
// its one action (an example into the chat composer, the main window
// forward, the guide closed). The window itself is drawn with the scenes.
#include "oru/App/ErrandGuideWindowModel.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Onboarding/LearnCopy.h"

#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace ErrandGuideWindowTests {

namespace {

TEST(ErrandGuideWindowModelTest, BuildsTheGuideFromTheCopyWithClickOnTheSharedFeed)
{
    ErrandGuideWindowModel guide({}, {});
    ASSERT_NE(guide.view(), nullptr);
    EXPECT_EQ(guide.title(), QStringLiteral("Learn about errands"));
    EXPECT_EQ(guide.view()->feed(), &ErrandFeedStore::shared());
    EXPECT_EQ(guide.view()->current(), 0);
    EXPECT_EQ(guide.view()->pages(), ErrandGuidePage::all(LearnCopy::shared(), QStringLiteral("Click")));
    // The shipped copy has its first-run steps, so the guide opens on one.
    EXPECT_EQ(guide.view()->pageId(), QStringLiteral("step-1"));
}

TEST(ErrandGuideWindowModelTest, AnExampleGoesToTheComposerWithTheMainWindowInFront)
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
        ErrandGuideWindowModel guide([&] { steps.append(QStringLiteral("closed")); },
                             [&](const QString &id) { steps.append(QStringLiteral("open ") + id); });
        guide.setWindows([&] { return QList<QWindow *>{other.get(), main.get()}; });

        // Through the view, as the page's examples call it.
        guide.view()->fill(QString(4100, u'x'));

        const QStringList expected = c.opensMain ? QStringList{QStringLiteral("open main"), QStringLiteral("posted"),
                                                               QStringLiteral("closed")}
                                                 : QStringList{QStringLiteral("posted"), QStringLiteral("closed")};
        EXPECT_EQ(steps, expected);
        EXPECT_EQ(ChatViewModel::pendingFill(), std::optional<QString>(QString(4000, u'x')));
        if (main) {
            EXPECT_FALSE(main->windowStates() & Qt::WindowMinimized);
            EXPECT_TRUE(main->isVisible());
        }
        EXPECT_FALSE(other->isVisible()); // only the main window comes forward
        ChatViewModel::pendingFill().reset();
    }
}

} // namespace

}  // namespace ErrandGuideWindowTests
