// The approval card: which answers it offers, what each one delivers to the
// gate, the texts a screen reader hears, and a card whose gate went away.
#include "oru/Interface/Errand/TaskApprovalCard.h"

#include "support/EventLoopHelpers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace TaskApprovalCardTests {

namespace {

TaskApproval approval(bool offersForErrand, std::optional<QString> warning = std::nullopt)
{
    TaskApproval made;
    made.toolName = QStringLiteral("run_shell");
    made.heading = QStringLiteral("Oru wants to run a command");
    made.detail = QStringLiteral("It installs a package.");
    made.snapshot = QStringLiteral("brew install jq");
    made.offersForErrand = offersForErrand;
    made.warning = std::move(warning);
    return made;
}

enum class Press { allow, skip, forErrand, escape, enter };

void press(TaskApprovalCard &card, Press what)
{
    switch (what) {
    case Press::allow: card.decide(true); break;
    case Press::skip: card.decide(false); break;
    case Press::forErrand: card.allowForErrand(); break;
    case Press::escape: card.cancelKey(); break;
    case Press::enter: card.defaultKey(); break;
    }
}

// Every host connects the gate through the card: each press reaches the
// gate as its answer, once, and the card goes with the answered approval.
TEST(TaskApprovalCardTest, EachAnswerReachesTheGate)
{
    const struct
    {
        const char *name;
        bool offers;
        Press press;
        TaskApprovalAnswer delivered;
    } cases[] = {
        {"allow", false, Press::allow, TaskApprovalAnswer::allow},
        {"skip", false, Press::skip, TaskApprovalAnswer::skip},
        {"for this errand", true, Press::forErrand, TaskApprovalAnswer::forErrand},
        {"allow where for-this-errand is offered", true, Press::allow, TaskApprovalAnswer::allow},
        {"Escape skips", true, Press::escape, TaskApprovalAnswer::skip},
        {"Return allows", false, Press::enter, TaskApprovalAnswer::allow},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TaskApprovalGate gate;
        std::unique_ptr<TaskApprovalCard> card(TaskApprovalCard::forGate(&gate));
        QSignalSpy changed(card.get(), &TaskApprovalCard::approvalChanged);
        EXPECT_FALSE(card->shown());

        auto asked = OruTest::start(gate.answer(approval(c.offers)));
        ASSERT_TRUE(card->shown());
        EXPECT_EQ(card->showsForErrand(), c.offers);

        press(*card, c.press);
        ASSERT_TRUE(asked->done);
        EXPECT_EQ(asked->value, c.delivered);
        EXPECT_FALSE(card->shown());
        EXPECT_FALSE(gate.hasPending());
        EXPECT_EQ(changed.count(), 2);

        // A second press finds nothing to answer.
        press(*card, c.press);
        EXPECT_EQ(changed.count(), 2);
    }
}

// "For this errand" is there only when the step offers it and the host takes
// it; the other two answers are always there and never disabled.
TEST(TaskApprovalCardTest, ForThisErrandNeedsBothTheStepAndTheHost)
{
    const struct
    {
        bool offers;
        bool hostTakesIt;
        bool shown;
    } cases[] = {{false, true, false}, {true, false, false}, {true, true, true}, {false, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "offers " << c.offers << ", host " << c.hostTakesIt);
        int decided = 0;
        int forErrand = 0;
        TaskApprovalCard::ForErrand hostAction;
        if (c.hostTakesIt)
            hostAction = [&] { ++forErrand; };
        TaskApprovalCard card([&](bool) { ++decided; }, hostAction);
        card.setApproval(approval(c.offers));
        EXPECT_EQ(card.showsForErrand(), c.shown);
        card.allowForErrand();
        EXPECT_EQ(forErrand, c.shown ? 1 : 0);
        card.decide(true);
        card.decide(false);
        EXPECT_EQ(decided, 2);
    }
}

TEST(TaskApprovalCardTest, TextsNameTheStepAndLeaveTheSnapshotOut)
{
    TaskApprovalCard card([](bool) {}, [] {});
    card.setApproval(approval(true));
    EXPECT_EQ(card.skipTitle(), QStringLiteral("Skip"));
    EXPECT_EQ(card.forErrandTitle(), QStringLiteral("For this errand"));
    EXPECT_EQ(card.allowTitle(), QStringLiteral("Allow"));
    EXPECT_EQ(card.skipAccessibleName(), QStringLiteral("Skip: Oru wants to run a command"));
    EXPECT_EQ(card.forErrandAccessibleName(), QStringLiteral("For this errand: Oru wants to run a command"));
    EXPECT_EQ(card.allowAccessibleName(), QStringLiteral("Allow: Oru wants to run a command"));
    EXPECT_FALSE(card.hasWarning());
    EXPECT_EQ(card.warning(), QString());

    card.setApproval(approval(true, QStringLiteral("This changes files outside the workspace.")));
    EXPECT_TRUE(card.hasWarning());
    EXPECT_EQ(card.warning(), QStringLiteral("This changes files outside the workspace."));
    EXPECT_EQ(card.warningSymbol(), QStringLiteral("exclamationmark.triangle"));

    // Nothing the view can read carries the snapshot.
    const QMetaObject *meta = card.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QVariant value = meta->property(i).read(&card);
        EXPECT_FALSE(value.toString().contains(QStringLiteral("brew install jq"))) << meta->property(i).name();
    }

    // The detail scrolls only once it is taller than 280.
    EXPECT_FALSE(card.detailScrolls(280));
    EXPECT_TRUE(card.detailScrolls(280.5));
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
    card->allowForErrand();
    EXPECT_TRUE(asked->done);
    EXPECT_EQ(asked->value, TaskApprovalAnswer::skip);
}

// A scrolling host brings each new card into view once: a card stays new
// until the host says it took it, the same approval with other words is no
// new card, and a card that goes takes its claim with it.
TEST(TaskApprovalCardTest, EachNewApprovalAsksOnceToBeBroughtIntoView)
{
    TaskApprovalCard card([](bool) {}, {});
    QSignalSpy changes(&card, &TaskApprovalCard::revealPendingChanged);
    EXPECT_FALSE(card.revealPending());

    const TaskApproval first = approval(false);
    card.setApproval(first);
    EXPECT_TRUE(card.revealPending());
    card.markRevealed();
    EXPECT_FALSE(card.revealPending());

    const struct
    {
        const char *name;
        std::optional<TaskApproval> next;
        bool pending;
    } steps[] = {
        {"the same approval again", first, false},
        {"the same approval, reworded", [&] {
             TaskApproval reworded = first;
             reworded.detail = QStringLiteral("It installs two packages.");
             return std::optional<TaskApproval>(reworded);
         }(), false},
        {"a new approval", approval(false), true},
        {"the card goes", std::nullopt, false},
        {"a new approval after none", approval(true), true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        card.setApproval(step.next);
        EXPECT_EQ(card.revealPending(), step.pending);
    }
    // Shown new, taken, new, gone, new: each change told once.
    EXPECT_EQ(changes.size(), 5);
}

} // namespace

}  // namespace TaskApprovalCardTests
