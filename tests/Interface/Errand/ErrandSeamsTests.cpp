// What the errand screens use of the errand feed and cards before those are
// built: the approval card answering through the gate, the top-up action,
// the category of a tool and the delivery row's texts.
#include "OruMac/Interface/Errand/AddCreditsKey.h"
#include "OruMac/Interface/Errand/RememberErrandResult.h"
#include "OruMac/Interface/Errand/TaskApprovalCard.h"
#include "OruMac/Interface/Errand/TaskCategoryForTool.h"
#include "OruMac/Interface/Errand/TaskDeliveryRow.h"

#include "ErrandSeamsTestsScene.h"
#include "support/EventLoopHelpers.h"
#include "tests/Memory/MemoryTestSupport.h"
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

TEST(TaskApprovalCardTest, FollowsTheGateAndAnswersThroughIt)
{
    const struct
    {
        bool offers;
        bool useForErrand;
        bool allow;
        TaskApprovalAnswer delivered;
    } cases[] = {
        {false, false, true, TaskApprovalAnswer::allow},
        {false, false, false, TaskApprovalAnswer::skip},
        {true, true, true, TaskApprovalAnswer::forErrand},
    };
    for (const auto &c : cases) {
        TaskApprovalGate gate;
        std::unique_ptr<TaskApprovalCard> card(TaskApprovalCard::forGate(&gate));
        QSignalSpy changed(card.get(), &TaskApprovalCard::approvalChanged);
        EXPECT_FALSE(card->shown());

        auto asked = OruTest::start(gate.answer(approval(c.offers)));
        ASSERT_TRUE(card->shown());
        EXPECT_EQ(card->heading(), QStringLiteral("Oru wants to run a command"));
        EXPECT_EQ(card->snapshot(), QStringLiteral("brew install jq"));
        EXPECT_TRUE(card->hasSnapshot());
        EXPECT_FALSE(card->hasWarning());
        EXPECT_EQ(card->offersForErrand(), c.offers);

        if (c.useForErrand)
            card->allowForErrand();
        else
            card->decide(c.allow);
        ASSERT_TRUE(asked->done);
        EXPECT_EQ(asked->value, c.delivered);
        EXPECT_FALSE(card->shown());
        EXPECT_EQ(changed.count(), 2);
    }
}

TEST(TaskApprovalCardTest, ButtonsWithNothingShownOrNotOfferedDoNothing)
{
    int decided = 0;
    int forErrand = 0;
    TaskApprovalCard card([&](bool) { ++decided; }, [&] { ++forErrand; });
    card.decide(true);
    card.allowForErrand();
    EXPECT_EQ(decided, 0);

    card.setApproval(approval(false));
    card.allowForErrand(); // not offered by this card
    EXPECT_EQ(forErrand, 0);
    card.decide(false);
    EXPECT_EQ(decided, 1);

    QSignalSpy changed(&card, &TaskApprovalCard::approvalChanged);
    card.setApproval(card.approval()); // the same card again tells nobody
    EXPECT_EQ(changed.count(), 0);
}

TEST(TaskApprovalCardTest, AGateThatGoesAwayLeavesNoCard)
{
    auto gate = std::make_unique<TaskApprovalGate>();
    std::unique_ptr<TaskApprovalCard> card(TaskApprovalCard::forGate(gate.get()));
    auto asked = OruTest::start(gate->answer(approval(true)));
    ASSERT_TRUE(card->shown());
    gate.reset();
    EXPECT_FALSE(card->shown());
    card->decide(true); // must not reach the destroyed gate
    EXPECT_TRUE(asked->done);
}

TEST(TaskCategoryForToolTest, CategoryOfNoToolIsGeneral)
{
    EXPECT_EQ(taskCategoryForTool(std::optional<QString>{}), TaskCategory::general);
    EXPECT_EQ(taskCategoryForTool(QStringList{}), TaskCategory::general);
    EXPECT_EQ(taskCategoryForTool(std::optional<QString>{QStringLiteral("read_page")}), TaskCategory::web);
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

TEST(TaskDeliveryRowTest, ShowsNameSizeAndCaption)
{
    TaskDelivery delivery;
    delivery.name = QStringLiteral("report.pdf");
    delivery.bytes = 12'300;
    TaskDeliveryRow plain(QUuid::createUuid(), delivery);
    EXPECT_EQ(plain.sizeText(), QStringLiteral("12.3 kB"));
    EXPECT_FALSE(plain.hasCaption());
    delivery.caption = QStringLiteral("The weekly figures");
    delivery.bytes = -5;
    TaskDeliveryRow captioned(QUuid::createUuid(), delivery);
    EXPECT_TRUE(captioned.hasCaption());
    EXPECT_EQ(captioned.sizeText(), QStringLiteral("0 bytes"));
}

// Saving a result as a note: the errand's title, then numbered while taken,
// never over an existing note; the store's own refusals come back as they are.
class RememberErrandResultTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/Memory"))); }

    QTemporaryDir root;
    MemoryUserDefaults defaults;
    MemoryLocation location{root.path() + QStringLiteral("/Memory"), &defaults, MemoryTest::pathBookmarks()};
    MemoryStore store{location};
};

TEST_F(RememberErrandResultTest, NumbersTakenTitlesAndNeverReplaces)
{
    OruTask task;
    task.title = QStringLiteral("Tide times");
    QStringList titles;
    for (int i = 0; i < 9; ++i) {
        const RememberedErrandResult saved = rememberErrandResult(task, QStringLiteral("Result %1").arg(i), store);
        ASSERT_TRUE(saved.saved()) << saved.failure.toStdString();
        titles.append(*saved.title);
    }
    EXPECT_EQ(titles.first(), QStringLiteral("Tide times"));
    EXPECT_EQ(titles.at(1), QStringLiteral("Tide times 2"));
    EXPECT_EQ(titles.last(), QStringLiteral("Tide times 9"));
    const RememberedErrandResult tenth = rememberErrandResult(task, QStringLiteral("More"), store);
    EXPECT_FALSE(tenth.saved());
    EXPECT_EQ(tenth.failure, QStringLiteral("Another note already has this title."));
    ASSERT_TRUE(store.withNotes(QStringLiteral("Tide times")).has_value());
    EXPECT_EQ(store.withNotes(QStringLiteral("Tide times"))->text, QStringLiteral("Result 0"));
}

TEST_F(RememberErrandResultTest, UnfitTitlesAndRefusedTextsAreHandled)
{
    OruTask untitled;
    untitled.title = QStringLiteral("///");
    const RememberedErrandResult fallback = rememberErrandResult(untitled, QStringLiteral("Body"), store);
    EXPECT_EQ(fallback.title, QStringLiteral("Errand result"));

    // A long title whose 76th unit opens a surrogate pair still numbers cleanly.
    OruTask longTitle;
    longTitle.title = QString(75, QLatin1Char('a')) + QString::fromUtf8("\U0001F30A") + QStringLiteral("tail");
    ASSERT_TRUE(rememberErrandResult(longTitle, QStringLiteral("one"), store).saved());
    const RememberedErrandResult second = rememberErrandResult(longTitle, QStringLiteral("two"), store);
    ASSERT_TRUE(second.saved()) << second.failure.toStdString();
    EXPECT_EQ(*second.title, QString(75, QLatin1Char('a')) + QStringLiteral(" 2"));

    OruTask task;
    task.title = QStringLiteral("Too much");
    const RememberedErrandResult tooLong = rememberErrandResult(task, QString(12'001, QLatin1Char('x')), store);
    EXPECT_FALSE(tooLong.saved());
    EXPECT_EQ(tooLong.failure, MemoryStoreError(MemoryStoreError::Case::tooLong).description());
    EXPECT_FALSE(store.withNotes(QStringLiteral("Too much")).has_value());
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
                captions = visibleItemsNamed(&root, QStringLiteral("deliveryCaption"));
            });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image));
        EXPECT_EQ(buttons, 3);
        EXPECT_EQ(captions, 1);
        keep(shot.image, QStringLiteral("errand-seams"), dark);
    }
}

} // namespace
