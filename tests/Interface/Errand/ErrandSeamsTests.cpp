// What the errand screens use of the errand feed and cards: the top-up
// action, the category of a tool, and the approval card and a delivery drawn
// on their cards.
#include "oru/Interface/Errand/AddCreditsKey.h"
#include "oru/Interface/Errand/TaskApprovalCard.h"
#include "oru/Interface/Errand/TaskCategoryForTool.h"
#include "oru/Interface/Errand/TaskDeliveryRow.h"
#include "oru/Interface/Kit/KitPalette.h"

#include "ErrandSeamsTestsScene.h"
#include "support/EventLoopHelpers.h"
#include "oru/Platform/UserDefaults.h"

#include <QTemporaryDir>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace ErrandSeamsTests {

namespace {

// Gives an approval with every text fixed except the warning, which the drawing test sets for
// itself. Only the offer to allow the whole errand varies between callers.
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
    // The empty values are given with their types because the function takes either an optional
    // name or a list of names, and a bare pair of braces would not say which one is meant. Both
    // kinds of nothing must land on the general category.
    EXPECT_EQ(taskCategoryForTool(std::optional<QString>{}), TaskCategory::general);
    EXPECT_EQ(taskCategoryForTool(QStringList{}), TaskCategory::general);
    EXPECT_EQ(taskCategoryForTool(std::optional<QString>{QStringLiteral("read_page")}), TaskCategory::web);
}

TEST(AddCreditsKeyTest, OffersOnlyWithAnAction)
{
    AddCreditsKey key;
    // The spy is attached before the first call, so the final count of 2 covers the whole life of
    // the key: one signal for setting the action and one for clearing it. It also shows that
    // neither call to addCredits announces a change.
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

// The add-credits button: absent (taking no room) without a top-up action,
// an accent capsule at least 44 points high with one.
TEST_F(ErrandSeamsSceneTest, TheAddCreditsButtonShowsOnlyWithATopUp)
{
    // The model is a required property, so the scene loads only when the render call passes it in.
    // With the button at y 20, a height of 44 leaves the same margin of 20 below it in the 84
    // point scene.
    const QUrl url = scene(QStringLiteral("AddCredits.qml"), R"(
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand
Rectangle {
    id: root
    required property QtObject model
    width: 240
    height: 84
    color: KitPalette.kitWindowBackground
    ErrandAddCreditsButton { objectName: "button"; x: 20; y: 20; key: root.model as AddCreditsKey }
})");
    for (const bool offered : {true, false}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(offered ? "offered" : "no action") + (dark ? " dark" : " light"));
            // The appearance is set before the scene is rendered, so the picture is drawn in the
            // right colours from the start.
            appearance.setDark(dark);
            AddCreditsKey key;
            if (offered)
                key.setAction([] {});
            // Starting at -1 keeps a callback that never ran from passing: -1 is neither at least
            // 44, as the offered case needs, nor equal to 0, as the other case needs.
            double width = -1, height = -1;
            bool shown = false;
            const KitSnapshotResult shot = kitRenderQml(
                url, {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&key)}}, QSize(240, 84),
                [&](QQuickItem &root) {
                    QQuickItem *button = kitFindItem(root, QStringLiteral("button"));
                    // A fatal assertion inside a lambda leaves only the lambda. The test itself
                    // goes on, and the starting values then make the size checks below fail too.
                    ASSERT_NE(button, nullptr);
                    shown = button->isVisible();
                    width = button->implicitWidth();
                    height = button->implicitHeight();
                });
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_EQ(shown, offered);
            if (offered) {
                EXPECT_GE(height, 44);
                EXPECT_GT(width, 32);
                // The accent is looked up for the same appearance the scene was drawn in, so a
                // button that kept its light colour in the dark is caught wherever the two accents
                // differ.
                EXPECT_TRUE(kitImageShowsColor(shot.image, kitColor(KitColor::kitAccent, dark), 8));
                keep(shot.image, QStringLiteral("add-credits"), dark);
            } else {
                // Being hidden is not enough here: the implicit size must be zero as well, since a
                // parent that sizes itself from it would otherwise keep a gap.
                EXPECT_EQ(width, 0);
                EXPECT_EQ(height, 0);
            }
        }
    }
}


TEST_F(ErrandSeamsSceneTest, DrawsTheApprovalCardAndADeliveryOnCards)
{
    // The scene takes its height from the column plus 40, which is the margin of 20 above and
    // below, so it grows with the cards. At a width of 460 the column and the cards in it are 420
    // wide.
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
        // Both callbacks do nothing because no button is pressed in this test; it only looks at
        // what is drawn.
        TaskApprovalCard card([](bool) {}, [] {});
        // The offer for the whole errand has to be on, since the third button counted below
        // belongs to it.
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
                // The three names are added up, and the count skips everything under a hidden
                // item, so a button whose parent is hidden adds nothing. All three showing once
                // gives 3.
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

}  // namespace ErrandSeamsTests
