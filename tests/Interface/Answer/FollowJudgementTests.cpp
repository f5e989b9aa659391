// The pure follow judgement: modes and events, the scroll judge, the raise
// watch and the opening-focus decision.
#include "oru/Interface/Answer/FollowState.h"
#include "oru/Interface/Answer/RaiseWatch.h"
#include "oru/Interface/Answer/ScrollJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace FollowJudgementTests {

namespace {

using Mode = FollowState::Mode;

// Builds one scroll sample. The top grows when the reader moves toward older content and falls
// when moving down, and end minus viewport is how far the end lies below the visible area. A
// sample of -400, 602 and 600 therefore has its end 2 below the view.
TranscriptGeometry sample(std::optional<double> top, double end, double viewport,
                          std::optional<double> question = std::nullopt)
{
    TranscriptGeometry g;
    g.top = top;
    g.end = end;
    g.viewport = viewport;
    g.question = question;
    return g;
}

} // namespace

TEST(FollowState, NamesRoundTripAndOnlyExactNamesParse)
{
    // Each mode goes to its name and back, so two modes sharing a name would fail here. Parsing is
    // case-sensitive, and an unknown or null name gives no mode rather than a default.
    for (Mode m : {Mode::pinned, Mode::away, Mode::raising, Mode::held})
        EXPECT_EQ(followModeFromRaw(toRaw(m)), m);
    EXPECT_EQ(toRaw(Mode::raising), QStringLiteral("raising"));
    EXPECT_FALSE(followModeFromRaw(QStringLiteral("Pinned")));
    EXPECT_FALSE(followModeFromRaw(QString()));
    for (FollowEvent e : {FollowEvent::userScrolledAway, FollowEvent::reachedBottom, FollowEvent::newOwnTurn,
                          FollowEvent::jumpTapped, FollowEvent::answerGrew, FollowEvent::raisedToTop})
        EXPECT_EQ(followEventFromRaw(toRaw(e)), e);
    EXPECT_EQ(toRaw(FollowEvent::userScrolledAway), QStringLiteral("userScrolledAway"));
    EXPECT_FALSE(followEventFromRaw(QStringLiteral("scrolled")));
}

TEST(FollowState, TransitionTable)
{
    struct Row
    {
        FollowEvent event;
        Mode fromPinned, fromAway, fromRaising, fromHeld;
    };
    // One row per event, one column per starting mode. A growing answer changes no mode. Reaching
    // the bottom pins every mode except raising, which has to run on until raisedToTop turns it
    // into held; that event in turn affects raising alone.
    const Row table[] = {
        {FollowEvent::userScrolledAway, Mode::away, Mode::away, Mode::away, Mode::away},
        {FollowEvent::reachedBottom, Mode::pinned, Mode::pinned, Mode::raising, Mode::pinned},
        {FollowEvent::newOwnTurn, Mode::raising, Mode::raising, Mode::raising, Mode::raising},
        {FollowEvent::jumpTapped, Mode::pinned, Mode::pinned, Mode::pinned, Mode::pinned},
        {FollowEvent::answerGrew, Mode::pinned, Mode::away, Mode::raising, Mode::held},
        {FollowEvent::raisedToTop, Mode::pinned, Mode::away, Mode::held, Mode::held},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(toRaw(row.event).toStdString());
        EXPECT_EQ(FollowState::next(Mode::pinned, row.event), row.fromPinned);
        EXPECT_EQ(FollowState::next(Mode::away, row.event), row.fromAway);
        EXPECT_EQ(FollowState::next(Mode::raising, row.event), row.fromRaising);
        EXPECT_EQ(FollowState::next(Mode::held, row.event), row.fromHeld);
    }
}

TEST(FollowState, FocusOpeningDecision)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // Without a wanted id there is nothing to do, whatever the list holds. With one, an empty list
    // means wait, a list containing it means focus, and a list with other ids only means give up.
    EXPECT_EQ(FocusOpening::decide(std::nullopt, {a}), FocusOpening::none());
    EXPECT_EQ(FocusOpening::decide(a, {}), FocusOpening::wait());
    EXPECT_EQ(FocusOpening::decide(a, {b, a}), FocusOpening::focus(a));
    EXPECT_EQ(FocusOpening::decide(a, {b}), FocusOpening::none());
    EXPECT_FALSE(FocusOpening::focus(a) == FocusOpening::focus(b));
}

TEST(ScrollJudge, MissingInputYieldsNothingAndChangesNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The three samples lack a usable viewport, a top and a numeric viewport in turn. The extremes
    // are preset to 5 and 9, so a judge that reset or updated them before checking its input would
    // no longer equal its copy.
    for (const TranscriptGeometry &g : {sample(0.0, 100, 0), sample(std::nullopt, 100, 600), sample(0.0, 100, nan)}) {
        ScrollJudge judge;
        judge.lowest = 5;
        judge.highest = 9;
        const ScrollJudge before = judge;
        EXPECT_FALSE(judge.judge(g));
        EXPECT_EQ(judge, before);
    }
}

TEST(ScrollJudge, ReachingTheEndReportsOnceUntilItLeavesView)
{
    ScrollJudge judge;
    // The end is 602 - 600 = 2 below the view, which still counts as at the end. The next sample
    // is at the end too and stays silent, because only arriving there is an event.
    EXPECT_EQ(judge.judge(sample(-400.0, 602, 600)), FollowEvent::reachedBottom);
    EXPECT_EQ(judge.atEnd, true);
    EXPECT_EQ(judge.lowest, -400.0);
    EXPECT_FALSE(judge.judge(sample(-401.0, 601, 600)));
    // The end leaves the view (an answer grows), then comes back.
    EXPECT_FALSE(judge.judge(sample(-401.0, 900, 600)));
    EXPECT_EQ(judge.atEnd, false);
    EXPECT_EQ(judge.judge(sample(-700.0, 600, 600)), FollowEvent::reachedBottom);
}

TEST(ScrollJudge, HandScrollTowardOlderContent)
{
    struct Case
    {
        double moveBy;
        std::optional<FollowEvent> expected;
    };
    // The reader has to move by more than 2 to count as scrolling away: 2.0 is ignored and 2.5 is
    // reported. Negative moves go toward newer content and never count as away.
    for (const Case &c : {Case{2.0, std::nullopt}, Case{2.5, FollowEvent::userScrolledAway},
                          Case{-2.0, std::nullopt}, Case{-30.0, std::nullopt}}) {
        SCOPED_TRACE(c.moveBy);
        ScrollJudge judge;
        judge.judge(sample(-400.0, 600, 600)); // at the end
        // The end also moves 300 further down, as if the answer grew during the scroll. For 2.5 it
        // lies at 902.5, well outside the view, and both extremes restart at the new top of
        // -397.5.
        EXPECT_EQ(judge.judge(sample(-400.0 + c.moveBy, 600 + 300 + c.moveBy, 600)), c.expected);
        if (c.expected) {
            EXPECT_EQ(judge.lowest, -400.0 + c.moveBy);
            EXPECT_EQ(judge.highest, -400.0 + c.moveBy);
        }
    }
}

TEST(ScrollJudge, ComingBackDownPinsOnlyNearTheEnd)
{
    ScrollJudge judge;
    judge.rebase(100); // after the reader scrolled away
    judge.atEnd = false;
    // Far from the end: however far top moves, nothing.
    EXPECT_FALSE(judge.judge(sample(20.0, 750, 600)));
    EXPECT_EQ(judge.lowest, 20.0);
    EXPECT_EQ(judge.highest, 100.0);
    // Within 140 points and top more than 2 below the highest: reachedBottom.
    EXPECT_EQ(judge.judge(sample(10.0, 739, 600)), FollowEvent::reachedBottom);
    EXPECT_EQ(judge.lowest, 10.0);
    EXPECT_EQ(judge.highest, 10.0);
}

TEST(ScrollJudge, AnswerGrowthAloneNeverProducesAnEvent)
{
    ScrollJudge judge;
    judge.judge(sample(-50.0, 601, 600));
    // The top stays at -50 while the end runs from 700 to 4900. Growth widens the gap but is no
    // movement by the reader, so the judge must not take it for scrolling away.
    for (double end = 700; end < 5000; end += 350)
        EXPECT_FALSE(judge.judge(sample(-50.0, end, 600)));
}

TEST(RaiseWatch, Cases)
{
    {
        RaiseWatch watch;
        watch.lowestTop = 3;
        const RaiseWatch before = watch;
        // A sample without a question or without a top cannot be compared, so it is dropped before
        // the stored low is touched.
        EXPECT_FALSE(watch.sawRaise(sample(10.0, 2000, 600)));          // no question
        EXPECT_FALSE(watch.sawRaise(sample(std::nullopt, 2000, 600, 5))); // no top
        EXPECT_EQ(watch, before);
    }
    {
        // At the end (also when the gap is not a number): lows taken, false.
        RaiseWatch watch;
        EXPECT_FALSE(watch.sawRaise(sample(-10.0, 601, 600, 40)));
        EXPECT_EQ(watch.lowestTop, -10.0);
        EXPECT_EQ(watch.lowestQuestion, 40.0);
        EXPECT_FALSE(watch.sawRaise(sample(-20.0, std::numeric_limits<double>::quiet_NaN(), 600, 30)));
        EXPECT_EQ(watch.lowestTop, -20.0);
    }
    {
        // The first out-of-reach sample after a reset is false, even after a move.
        RaiseWatch watch;
        EXPECT_FALSE(watch.sawRaise(sample(500.0, 3000, 600, 700)));
        EXPECT_EQ(watch.lowestTop, 500.0);
        // Pulled down: both move by more than 2.
        EXPECT_TRUE(watch.sawRaise(sample(503.0, 3003, 600, 703)));
        EXPECT_EQ(watch.lowestTop, 500.0);
    }
    {
        // Only the top moved, or content grew below the question: false.
        RaiseWatch watch;
        watch.sawRaise(sample(0.0, 3000, 600, 200));
        // Top rose by 10 but the question by only 1, so the two did not move together and this is
        // no pull by the reader.
        EXPECT_FALSE(watch.sawRaise(sample(10.0, 3010, 600, 201)));
        EXPECT_FALSE(watch.sawRaise(sample(0.0, 6000, 600, 200)));
        // Lifting toward the top lowers the lows.
        EXPECT_FALSE(watch.sawRaise(sample(-150.0, 2850, 600, 50)));
        EXPECT_EQ(watch.lowestQuestion, 50.0);
    }
}

}  // namespace FollowJudgementTests
