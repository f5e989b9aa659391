// The approval gate: one card at a time, the person's answer reaching the
// asker (forErrand only when the card offered it), a stopped errand getting
// skip whether it stopped before or while asking, and the card's
// notifications.
#include "oru/Errands/Runtime/TaskApproval.h"

#include "support/EventLoopHelpers.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace TaskApprovalGateTests {

namespace {

using Answer = TaskApprovalAnswer;

TaskApproval card(const char *tool = "run_shell", bool offersForErrand = false)
{
    TaskApproval approval;
    approval.toolName = QString::fromUtf8(tool);
    approval.heading = QStringLiteral("Oru wants to run commands");
    approval.detail = QStringLiteral("command: ls");
    approval.offersForErrand = offersForErrand;
    return approval;
}

class TaskApprovalGateTest : public ::testing::Test
{
protected:
    // Declared before the spy because members are built in order and destroyed in reverse: the spy
    // needs a live gate to connect to and goes away before it.
    TaskApprovalGate gate;
    // Counts notifications. One whole life of a card adds two, one when it goes up and one when it
    // comes down.
    QSignalSpy changed{&gate, &TaskApprovalGate::pendingChanged};
};

TEST_F(TaskApprovalGateTest, AnAlreadyStoppedErrandGetsSkipAndNoCard)
{
    CancelSource stop;
    stop.cancel();
    auto asked = OruTest::start(gate.answer(card(), stop.token()));
    EXPECT_TRUE(asked->done); // at once, without the event loop
    EXPECT_EQ(asked->value, Answer::skip);
    EXPECT_FALSE(gate.pending().has_value());
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(TaskApprovalGateTest, TheAskerGetsThePersonsAnswerAndTheCardGoes)
{
    // The pressed answer passes through unchanged except in one case: forErrand on a card that did
    // not offer it is delivered as allow, so the permission covers this one call and does not
    // extend to the errand.
    const struct
    {
        bool offersForErrand;
        Answer pressed;
        Answer delivered;
    } cases[] = {
        {false, Answer::allow, Answer::allow},         {true, Answer::allow, Answer::allow},
        {false, Answer::skip, Answer::skip},           {true, Answer::skip, Answer::skip},
        {false, Answer::forErrand, Answer::allow},     {true, Answer::forErrand, Answer::forErrand},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.offersForErrand) + "/" + std::to_string(int(c.pressed)));
        changed.clear();
        const TaskApproval shown = card("calendar_create", c.offersForErrand);
        auto asked = OruTest::start(gate.answer(shown));
        // Nobody has answered yet, so the asker must still be suspended. Fatal, because the checks
        // that follow assume a card is showing.
        ASSERT_FALSE(asked->done);
        ASSERT_TRUE(gate.pending().has_value());
        EXPECT_EQ(*gate.pending(), shown);
        EXPECT_TRUE(gate.hasPending());
        EXPECT_EQ(changed.count(), 1);

        gate.resolve(c.pressed);
        // The asker may resume only once the event loop runs, so the test spins the loop before
        // reading the answer.
        ASSERT_TRUE(OruTest::spinUntil([&] { return asked->done; }));
        EXPECT_EQ(asked->value, c.delivered);
        EXPECT_FALSE(gate.pending().has_value());
        EXPECT_EQ(changed.count(), 2);
    }
}

TEST_F(TaskApprovalGateTest, OnlyTheFirstOfTwoQuickTapsDecides)
{
    auto asked = OruTest::start(gate.answer(card()));
    gate.resolve(Answer::skip);
    // The first tap has already taken the card down, so this one finds nothing to answer. The
    // count of 2 below confirms it raised no further notification.
    gate.resolve(Answer::allow);
    ASSERT_TRUE(OruTest::spinUntil([&] { return asked->done; }));
    EXPECT_EQ(asked->value, Answer::skip);
    EXPECT_EQ(changed.count(), 2);
}

// What the card's view reads and presses.
TEST_F(TaskApprovalGateTest, TheCardsViewReadsTheCardAndItsButtonsResolveIt)
{
    // With nothing to show, the property is an empty map, which is how the view can tell that
    // there is no card.
    EXPECT_TRUE(gate.property("card").toMap().isEmpty());
    // decide(true) means allow and decide(false) means skip. allowForErrand() obeys the same limit
    // as resolve(): without the offer it delivers allow.
    const struct
    {
        bool offers;
        std::function<void(TaskApprovalGate &)> press;
        Answer delivered;
    } cases[] = {
        {false, [](TaskApprovalGate &g) { g.decide(true); }, Answer::allow},
        {true, [](TaskApprovalGate &g) { g.decide(false); }, Answer::skip},
        {true, [](TaskApprovalGate &g) { g.allowForErrand(); }, Answer::forErrand},
        {false, [](TaskApprovalGate &g) { g.allowForErrand(); }, Answer::allow},
    };
    for (const auto &c : cases) {
        TaskApproval shown = card("run_shell", c.offers);
        shown.snapshot = QStringLiteral("ls -la");
        auto asked = OruTest::start(gate.answer(shown));
        const QVariantMap view = gate.property("card").toMap();
        // The id reaches the view as text without braces, so anything comparing it must format the
        // QUuid the same way.
        EXPECT_EQ(view.value("id").toString(), shown.id.toString(QUuid::WithoutBraces));
        EXPECT_EQ(view.value("heading").toString(), shown.heading);
        EXPECT_EQ(view.value("detail").toString(), shown.detail);
        EXPECT_EQ(view.value("snapshot").toString(), QStringLiteral("ls -la"));
        EXPECT_EQ(view.value("offersForErrand").toBool(), c.offers);
        // The card was given no warning, and the view then reads an empty string.
        EXPECT_EQ(view.value("warning").toString(), QString());
        c.press(gate);
        ASSERT_TRUE(OruTest::spinUntil([&] { return asked->done; }));
        EXPECT_EQ(asked->value, c.delivered);
        EXPECT_TRUE(gate.property("card").toMap().isEmpty());
    }
}

TEST_F(TaskApprovalGateTest, ResolvingWithNothingShownChangesNothing)
{
    gate.resolve(Answer::allow);
    gate.resolve(Answer::forErrand);
    EXPECT_FALSE(gate.pending().has_value());
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(TaskApprovalGateTest, ShowsOneCardAtATimeTheEarlierAskerGettingSkip)
{
    const TaskApproval first = card("memory_write");
    const TaskApproval second = card("clipboard_write");
    auto firstAsked = OruTest::start(gate.answer(first));
    // Asking again while a card is up replaces it. The earlier asker is answered with skip, never
    // left waiting and never given the answer meant for the later card.
    auto secondAsked = OruTest::start(gate.answer(second));
    ASSERT_TRUE(OruTest::spinUntil([&] { return firstAsked->done; }));
    EXPECT_EQ(firstAsked->value, Answer::skip);
    EXPECT_FALSE(secondAsked->done);
    ASSERT_TRUE(gate.pending().has_value());
    EXPECT_EQ(gate.pending()->id, second.id);

    gate.resolve(Answer::allow);
    ASSERT_TRUE(OruTest::spinUntil([&] { return secondAsked->done; }));
    EXPECT_EQ(secondAsked->value, Answer::allow);
}

TEST_F(TaskApprovalGateTest, StoppingTheErrandAnswersItsWaitingCardWithSkip)
{
    // The stop may come from the interface thread or from any other.
    for (bool fromAnotherThread : {false, true}) {
        SCOPED_TRACE(fromAnotherThread);
        changed.clear();
        CancelSource stop;
        auto asked = OruTest::start(gate.answer(card(), stop.token()));
        ASSERT_TRUE(gate.pending().has_value());
        // The join makes sure the stop has been requested before the test goes on. The thread
        // cancels its own copy of the source, which works because copies share one state.
        if (fromAnotherThread)
            std::thread([stop]() mutable { stop.cancel(); }).join();
        else
            stop.cancel();
        ASSERT_TRUE(OruTest::spinUntil([&] { return asked->done; }));
        EXPECT_EQ(asked->value, Answer::skip);
        EXPECT_FALSE(gate.pending().has_value());
        // The card's buttons now find nothing.
        gate.resolve(Answer::allow);
        // One notification for showing the card and one for the stop taking it down. The late
        // press adds none.
        EXPECT_EQ(changed.count(), 2);
    }
}

// A stop that reaches the interface thread late, after a later card went up,
// must not answer that later card.
TEST_F(TaskApprovalGateTest, AStopOfAnEarlierAskerLeavesTheLaterCardShowing)
{
    CancelSource firstStop;
    auto firstAsked = OruTest::start(gate.answer(card("memory_write"), firstStop.token()));
    // Cancelled elsewhere: the gate hears of it only through its event queue.
    std::thread([firstStop]() mutable { firstStop.cancel(); }).join();
    // No events have been processed since the stop, so the gate still has it queued when this card
    // replaces the first one.
    const TaskApproval second = card("clipboard_write");
    auto secondAsked = OruTest::start(gate.answer(second));
    // Now the queued stop is delivered. It belongs to the first asker, whose card is already gone,
    // and must not touch the card showing.
    OruTest::drainEvents();
    ASSERT_TRUE(firstAsked->done);
    EXPECT_EQ(firstAsked->value, Answer::skip);
    EXPECT_FALSE(secondAsked->done);
    ASSERT_TRUE(gate.pending().has_value());
    EXPECT_EQ(gate.pending()->id, second.id);
    gate.resolve(Answer::allow);
    ASSERT_TRUE(OruTest::spinUntil([&] { return secondAsked->done; }));
    EXPECT_EQ(secondAsked->value, Answer::allow);
}

TEST_F(TaskApprovalGateTest, TellsObserversOnlyWhenTheCardShownChanges)
{
    const TaskApproval shown = card();
    auto first = OruTest::start(gate.answer(shown));
    EXPECT_EQ(changed.count(), 1);
    // The very same card again (same id, same words): nothing new to show.
    auto again = OruTest::start(gate.answer(shown));
    EXPECT_EQ(changed.count(), 1);
    // Although observers heard nothing, the second request still displaced the first asker, who
    // gets skip like any other replaced asker.
    ASSERT_TRUE(OruTest::spinUntil([&] { return first->done; }));
    EXPECT_EQ(first->value, Answer::skip);
    // The same words on a new card are a new card.
    TaskApproval sameWords = shown;
    sameWords.id = QUuid::createUuid();
    auto third = OruTest::start(gate.answer(sameWords));
    EXPECT_EQ(changed.count(), 2);
    gate.resolve(Answer::allow);
    ASSERT_TRUE(OruTest::spinUntil([&] { return again->done && third->done; }));
    EXPECT_EQ(again->value, Answer::skip);
    EXPECT_EQ(third->value, Answer::allow);
    // The total is one for the first card, none for the identical one, one for the new id and one
    // for the final removal. Replacing a card is a single notification, not a removal followed by
    // a showing.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(TaskApprovalGateTest, AnAskerOnAnotherThreadIsAnsweredThere)
{
    QThread worker;
    worker.start();
    // Atomics, because the worker thread writes these while the test thread polls them.
    std::atomic<bool> done = false;
    std::atomic<int> answer = -1;
    std::atomic<bool> resumedOnWorker = false;
    QObject anchor;
    // Gives the worker a receiver, so that the call invoked on it below runs on that thread and
    // not on this one.
    anchor.moveToThread(&worker);
    // The coroutine uses the lambda's captures after it resumes, so the lambda has to outlive it.
    // Holding it in a local until the answer arrives ensures that.
    auto ask = [&]() -> QCoro::Task<void> {
        const Answer a = co_await gate.answer(card("bluetooth_scan", true));
        // Read right after the wait, to show that the coroutine resumed on the thread it asked
        // from although resolve() was called on the test thread.
        resumedOnWorker = QThread::currentThread() == &worker;
        answer = int(a);
        done = true;
    };
    QMetaObject::invokeMethod(&anchor, [&] { ask(); });
    ASSERT_TRUE(OruTest::spinUntil([&] { return gate.pending().has_value(); }));
    EXPECT_EQ(gate.pending()->toolName, QStringLiteral("bluetooth_scan"));
    gate.resolve(Answer::forErrand);
    ASSERT_TRUE(OruTest::spinUntil([&] { return done.load(); }));
    EXPECT_EQ(answer.load(), int(Answer::forErrand));
    EXPECT_TRUE(resumedOnWorker.load());
    // The thread must have ended before its QThread object is destroyed, since Qt aborts the
    // program otherwise.
    worker.quit();
    worker.wait();
}

TEST(TaskApprovalGateTeardown, AGateThatGoesWhileAStepWaitsAnswersItSkip)
{
    auto gate = std::make_unique<TaskApprovalGate>();
    auto asked = OruTest::start(gate->answer(card()));
    ASSERT_FALSE(asked->done);
    // Destroys the gate with an asker still suspended. The asker must get an answer all the same,
    // or its step would wait forever.
    gate.reset();
    ASSERT_TRUE(OruTest::spinUntil([&] { return asked->done; }));
    EXPECT_EQ(asked->value, Answer::skip);
}

TEST(TaskKeepAliveTest, InertHooksHoldNothingAndNeverExpire)
{
    bool expired = false;
    const TaskKeepAlive hooks = TaskKeepAlive::inert();
    const QUuid errand = QUuid::createUuid();
    hooks.begin(errand, [&] { expired = true; });
    hooks.end(errand);
    // Gives an expiry that had merely been queued the chance to run before the check.
    OruTest::drainEvents();
    EXPECT_FALSE(expired);
}

} // namespace

}  // namespace TaskApprovalGateTests
