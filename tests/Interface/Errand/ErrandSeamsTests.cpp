// What the errand screens use of the errand feed and cards: the guide's pages and
// its try-one hand-over, the top-up action, the category of a tool and the
// delivery row's texts.
#include "OruMac/Interface/Errand/AddCreditsKey.h"
#include "OruMac/Interface/Errand/ErrandFeedStore.h"
#include "OruMac/Interface/Errand/ErrandGuidePage.h"
#include "OruMac/Interface/Errand/ErrandGuideView.h"
#include "OruMac/Interface/Errand/TaskApprovalCard.h"
#include "OruMac/Interface/Errand/TaskCategoryForTool.h"
#include "OruMac/Interface/Errand/TaskDeliveryRow.h"

#include "ErrandSeamsTestsScene.h"
#include "support/EventLoopHelpers.h"
#include "OruMac/Platform/UserDefaults.h"

#include <QTemporaryDir>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

TaskApproval approval(bool offersForErrand)
{
    TaskApproval made;
    made.toolName = QStringLiteral("run_shell");
    made.heading = QStringLiteral("Oru wants to run a command");
    made.detail = QStringLiteral("It installs a package.");
    made.snapshot = QStringLiteral("brew install jq");
    made.offersForErrand = offersForErrand;
    return made;
}

TEST(TaskCategoryForToolTest, CategoryOfNoToolIsGeneral)
{
    EXPECT_EQ(taskCategoryForTool(std::optional<QString>{}), TaskCategory::general);
    EXPECT_EQ(taskCategoryForTool(QStringList{}), TaskCategory::general);
    EXPECT_EQ(taskCategoryForTool(std::optional<QString>{QStringLiteral("read_page")}), TaskCategory::web);
}

TEST(ErrandGuideTest, PagesFollowTheCopyThenShowMeAndTryOne)
{
    LearnCopy copy;
    copy.doIt = {QStringLiteral("Ask for something done.")};
    const QList<ErrandGuidePage> pages =
        ErrandGuidePage::pages(copy, QStringLiteral("Click"), {QStringLiteral("Plan my week")});
    ASSERT_EQ(pages.size(), copy.sections().size() + 2);
    EXPECT_EQ(pages.front().texts, copy.doIt);
    EXPECT_EQ(pages.at(pages.size() - 2).title, QStringLiteral("Show me"));
    EXPECT_EQ(pages.back().title, QStringLiteral("Try one"));
    EXPECT_EQ(pages.back().examples, QStringList{QStringLiteral("Plan my week")});
}

TEST(ErrandGuideTest, PagesAndHandsAnExampleToTheComposer)
{
    QStringList filled;
    ErrandFeedStore feed;
    ErrandGuideView guide(&feed, [&](const QString &ask) { filled.append(ask); },
                          ErrandGuidePage::pages(LearnCopy{}, QStringLiteral("Click"),
                                                 {QStringLiteral("Plan my week"), QStringLiteral("Tidy my notes")}));
    QSignalSpy moved(&guide, &ErrandGuideView::currentChanged);
    EXPECT_EQ(guide.current(), 0);
    EXPECT_FALSE(guide.canGoBack());
    guide.back(); // nothing before the first page
    guide.show(guide.pageCount()); // nor after the last
    EXPECT_EQ(moved.count(), 0);

    guide.tryExample(0); // the first page offers no example
    EXPECT_TRUE(filled.isEmpty());

    guide.show(guide.pageCount() - 1);
    EXPECT_FALSE(guide.canGoForward());
    guide.tryExample(1);
    guide.tryExample(2);
    EXPECT_EQ(filled, QStringList{QStringLiteral("Tidy my notes")});
    EXPECT_TRUE(feed.empty());
}

TEST(AddCreditsKeyTest, OffersOnlyWithAnAction)
{
    AddCreditsKey key;
    QSignalSpy changed(&key, &AddCreditsKey::actionChanged);
    key.addCredits(); // nothing set: nothing happens
    EXPECT_FALSE(key.available());
    int opened = 0;
    key.setAction([&] { ++opened; });
    key.addCredits();
    EXPECT_TRUE(key.available());
    EXPECT_EQ(opened, 1);
    key.setAction({});
    EXPECT_EQ(changed.count(), 2);
}

// The card and row as the errand screen and the detail sheet show them, light
// and dark.
using ErrandSeamsSceneTest = ErrandSceneTest;

TEST_F(ErrandSeamsSceneTest, DrawsTheApprovalCardAndADeliveryOnCards)
{
    const QUrl url = scene(QStringLiteral("Seams.qml"), R"(
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand
Rectangle {
    id: root
    required property TaskApprovalCardModel card
    required property TaskDeliveryRowModel delivery
    width: 460
    height: column.implicitHeight + 40
    color: KitPalette.kitWindowBackground
    Column {
        id: column
        x: 20; y: 20
        width: root.width - 40
        spacing: 16
        TaskApprovalCard { width: column.width; card: root.card }
        ErrandCard {
            width: column.width
            padding: 12
            TaskDeliveryRow { width: parent.width; row: root.delivery }
        }
        MemoryMessageView { width: column.width; height: 80; text: "Nothing to show here yet." }
    }
})");
    TaskDelivery delivery;
    delivery.name = QStringLiteral("flights.pdf");
    delivery.bytes = 48'200;
    delivery.caption = QStringLiteral("Three options under $400, sorted by arrival.");
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        TaskApprovalCard card([](bool) {}, [] {});
        TaskApproval waiting = approval(true);
        waiting.warning = QStringLiteral("This command changes files outside the workspace.");
        card.setApproval(waiting);
        TaskDeliveryRow row(QUuid::createUuid(), delivery);
        int buttons = 0;
        int captions = 0;
        const KitSnapshotResult shot = kitRenderQml(
            url,
            {{QStringLiteral("card"), QVariant::fromValue<QObject *>(&card)},
             {QStringLiteral("delivery"), QVariant::fromValue<QObject *>(&row)}},
            QSize(460, 400), [&](QQuickItem &root) {
                for (const char *name : {"approvalAllow", "approvalSkip", "approvalForErrand"})
                    buttons += visibleItemsNamed(&root, QString::fromLatin1(name));
                captions = visibleItemsNamed(&root, QStringLiteral("deliveryDetail"));
            });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image));
        EXPECT_EQ(buttons, 3);
        EXPECT_EQ(captions, 1);
        keep(shot.image, QStringLiteral("errand-seams"), dark);
    }
}

} // namespace
