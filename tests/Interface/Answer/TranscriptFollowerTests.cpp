// The transcript follower, the reveal routine and the chat window's wiring.
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Platform/ContinuousClock.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace TranscriptFollowerTests {

using namespace std::chrono_literals;

namespace {

using Mode = FollowState::Mode;

struct Scroll
{
    QString identity;
    ScrollEdge edge;
    bool animated;
    bool operator==(const Scroll &) const = default;
};

class RecordingProxy : public TranscriptScrollProxy
{
public:
    void scrollTo(const QString &identity, ScrollEdge edge, bool animated) override
    {
        scrolls.append({identity, edge, animated});
        if (onScroll)
            onScroll();
    }
    QList<Scroll> scrolls;
    std::function<void()> onScroll;
};

TranscriptEdges edges(std::optional<double> top, std::optional<double> end, std::optional<double> question = {})
{
    return TranscriptEdges{top, end, question};
}

// The reveal's result lands in a shared box, so that a reveal finishing late
// never writes into a finished test.
QCoro::Task<void> collect(QCoro::Task<int> task, std::shared_ptr<int> out)
{
    *out = co_await std::move(task);
}

// A follower at the end of a long transcript: viewport 600, content top
// -1400, end marker at the bottom edge.
void atEnd(TranscriptFollower &f)
{
    f.viewportChanged(600);
    f.edgesChanged(edges(-1400, 600));
}

class TranscriptFollowerTest : public ::testing::Test
{
protected:
    void TearDown() override { QCoreApplication::processEvents(); }

    ManualClock clock;
    std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
};

} // namespace

TEST(TranscriptEdges, CombineFieldByField)
{
    TranscriptEdges a = edges(1, 2, 3);
    a.merge(edges(std::nullopt, 20));
    EXPECT_EQ(a, edges(1, 20, 3));
    EXPECT_EQ(TranscriptEdges::combined(edges(1, std::nullopt), edges(std::nullopt, std::nullopt, 7)), edges(1, std::nullopt, 7));
    EXPECT_EQ(TranscriptEdges(), edges(std::nullopt, std::nullopt));
}

TEST_F(TranscriptFollowerTest, StartsPinnedWithUnknownGeometry)
{
    TranscriptFollower f;
    EXPECT_EQ(f.mode(), Mode::pinned);
    EXPECT_EQ(f.stateName(), QStringLiteral("pinned"));
    EXPECT_FALSE(f.steering());
    EXPECT_FALSE(f.endOutOfReach());
    EXPECT_FALSE(f.geometry().top);
    EXPECT_EQ(f.geometry().end, std::numeric_limits<double>::max());
    EXPECT_EQ(f.geometry().viewport, 0);
    EXPECT_EQ(f.judge(), ScrollJudge());
    EXPECT_FALSE(f.hasOpened());
    EXPECT_FALSE(f.focusLanding());
    EXPECT_FALSE(f.revealTask());
}

TEST_F(TranscriptFollowerTest, EveryEventIsAnnouncedAndRebasesTheJudgeExceptGrowth)
{
    TranscriptFollower f;
    atEnd(f);
    QSignalSpy state(&f, &TranscriptFollower::stateChanged);
    QSignalSpy scrolls(&f, &TranscriptFollower::readerScrollsChanged);
    f.handle(FollowEvent::jumpTapped); // pinned stays pinned, still announced
    EXPECT_EQ(state.count(), 1);
    f.edgesChanged(edges(-1420, 800)); // toward the end, far from it: no event
    EXPECT_EQ(f.judge().lowest, -1420);
    EXPECT_EQ(f.judge().highest, -1400);
    f.handle(FollowEvent::answerGrew);
    EXPECT_EQ(f.judge().highest, -1400); // not rebased
    EXPECT_EQ(state.count(), 2);
    f.handle(FollowEvent::userScrolledAway);
    EXPECT_EQ(f.judge().highest, -1420);
    EXPECT_EQ(f.readerScrolls(), 1);
    EXPECT_EQ(scrolls.count(), 1);
    EXPECT_EQ(f.mode(), Mode::away);
}

TEST_F(TranscriptFollowerTest, NewOwnTurnForgetsTheQuestionTheWatchAndTheLanding)
{
    TranscriptFollower f;
    f.viewportChanged(600);
    f.edgesChanged(edges(-900, 2000, 300));
    f.setFocusLanding(true);
    f.handle(FollowEvent::newOwnTurn);
    EXPECT_EQ(f.mode(), Mode::raising);
    EXPECT_FALSE(f.geometry().question);
    EXPECT_EQ(f.raiseWatch(), RaiseWatch());
    EXPECT_FALSE(f.focusLanding());
}

TEST_F(TranscriptFollowerTest, EdgesStoreTopAndQuestionAsTheyComeAndEndOnlyWhenKnown)
{
    TranscriptFollower f;
    f.edgesChanged(edges(-10, 900, 40));
    f.edgesChanged(edges(std::nullopt, std::nullopt));
    EXPECT_FALSE(f.geometry().top);
    EXPECT_FALSE(f.geometry().question);
    EXPECT_EQ(f.geometry().end, 900);
}

TEST_F(TranscriptFollowerTest, EndOutOfReachIsWrittenOnlyWhenItChanges)
{
    TranscriptFollower f;
    QSignalSpy spy(&f, &TranscriptFollower::endOutOfReachChanged);
    f.edgesChanged(edges(0, 5000)); // viewport 0: never out of reach
    EXPECT_FALSE(f.endOutOfReach());
    f.viewportChanged(600);
    EXPECT_TRUE(f.endOutOfReach());
    f.edgesChanged(edges(0, 4000));
    f.edgesChanged(edges(0, 741)); // 141 below
    EXPECT_EQ(spy.count(), 1);
    f.edgesChanged(edges(0, 740)); // exactly 140 below: within reach
    EXPECT_FALSE(f.endOutOfReach());
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(TranscriptFollowerTest, HandScrollingLeavesPinnedAndHeld)
{
    for (Mode start : {Mode::pinned, Mode::held}) {
        SCOPED_TRACE(toRaw(start).toStdString());
        TranscriptFollower f;
        f.viewportChanged(600);
        f.edgesChanged(edges(-1400, 1000, 1)); // an answer streams below the view
        if (start == Mode::held) {
            f.handle(FollowEvent::newOwnTurn);
            f.edgesChanged(edges(-1400, 1000, 1));
            ASSERT_EQ(f.mode(), Mode::held);
        }
        f.edgesChanged(edges(-1398, 1002, 3)); // 2 points: nothing
        EXPECT_EQ(f.mode(), start);
        f.edgesChanged(edges(-1397.5, 1002.5, 3.5)); // 2.5 over the least top seen
        EXPECT_EQ(f.mode(), Mode::away);
    }
}

TEST_F(TranscriptFollowerTest, ReturningToTheEndRepinsOnlyWithin140Points)
{
    TranscriptFollower f;
    atEnd(f);
    f.edgesChanged(edges(-700, 1300)); // scrolled far up
    ASSERT_EQ(f.mode(), Mode::away);
    f.edgesChanged(edges(-840, 1160)); // down, 560 from the end
    EXPECT_EQ(f.mode(), Mode::away);
    f.edgesChanged(edges(-1270, 730)); // 130 from the end
    EXPECT_EQ(f.mode(), Mode::pinned);
}

TEST_F(TranscriptFollowerTest, RaisingCompletesOnlyFromTheNewQuestionsOffset)
{
    TranscriptFollower f;
    atEnd(f);
    f.edgesChanged(edges(-1400, 600, 1)); // the old question sits at the top
    f.handle(FollowEvent::newOwnTurn);
    EXPECT_EQ(f.mode(), Mode::raising);
    f.handle(FollowEvent::reachedBottom);
    EXPECT_EQ(f.mode(), Mode::raising);
    f.viewportChanged(600); // no raisedToTop from a viewport change
    EXPECT_EQ(f.mode(), Mode::raising);
    f.edgesChanged(edges(-1500, 900, 320));
    EXPECT_EQ(f.mode(), Mode::raising);
    f.edgesChanged(edges(-1818, 582, 2));
    EXPECT_EQ(f.mode(), Mode::held);
    f.handle(FollowEvent::raisedToTop);
    EXPECT_EQ(f.mode(), Mode::held);
}

TEST_F(TranscriptFollowerTest, WhileRaisingADragDownLeavesButGrowthBelowDoesNot)
{
    TranscriptFollower f;
    atEnd(f);
    f.handle(FollowEvent::newOwnTurn);
    f.edgesChanged(edges(-1000, 1000, 400));
    f.edgesChanged(edges(-1000, 3000, 400)); // the answer grows below
    EXPECT_EQ(f.mode(), Mode::raising);
    f.edgesChanged(edges(-990, 3010, 410)); // pulled down
    EXPECT_EQ(f.mode(), Mode::away);
}

TEST_F(TranscriptFollowerTest, JumpButtonVisibility)
{
    // `opened`: the transcript's opening has run. Before it, a pinned list's
    // unreached end is the one the opening is about to reveal.
    struct Case
    {
        Mode mode;
        bool outOfReach, inFlight, steering, opened, shown;
    };
    const Case cases[] = {
        {Mode::pinned, true, false, false, true, true},   {Mode::pinned, true, true, false, true, false},
        {Mode::pinned, true, false, true, true, false},   {Mode::pinned, false, false, false, true, false},
        {Mode::pinned, true, false, false, false, false}, {Mode::away, false, true, false, true, true},
        {Mode::away, false, false, false, false, true},   {Mode::raising, true, false, false, true, false},
        {Mode::held, true, true, false, true, true},      {Mode::held, false, false, false, true, false},
    };
    for (const Case &c : cases) {
        TranscriptFollower f;
        f.setHasOpened(c.opened);
        f.viewportChanged(600);
        f.edgesChanged(edges(0, c.outOfReach ? 2000 : 700));
        if (c.mode == Mode::away)
            f.handle(FollowEvent::userScrolledAway);
        if (c.mode == Mode::raising || c.mode == Mode::held)
            f.handle(FollowEvent::newOwnTurn);
        if (c.mode == Mode::held)
            f.handle(FollowEvent::raisedToTop);
        if (c.steering)
            f.startReveal(proxy, QStringLiteral("end"), false, &clock);
        ASSERT_EQ(f.mode(), c.mode);
        EXPECT_EQ(f.steering(), c.steering);
        EXPECT_EQ(f.showsJumpButton(c.inFlight), c.shown)
            << toRaw(c.mode).toStdString() << (c.opened ? " opened" : " not opened");
    }
}

// A conversation opened at its end never shows the jump button on the way:
// the list is made before it is placed, and its end, not yet reported, lies
// out of reach until the opening's reveal brings it into view. Each change
// the button's reading depends on is announced, and none reads true.
TEST_F(TranscriptFollowerTest, OpeningAtTheEndNeverShowsTheJumpButton)
{
    TranscriptFollower f;
    std::vector<bool> readings;
    const auto read = [&] { readings.push_back(f.showsJumpButton(false)); };
    for (auto signal : {&TranscriptFollower::stateChanged, &TranscriptFollower::steeringChanged,
                        &TranscriptFollower::endOutOfReachChanged, &TranscriptFollower::openedChanged})
        QObject::connect(&f, signal, read);
    // The view is made with its size: the end is unknown yet, so out of reach.
    f.viewportChanged(600);
    ASSERT_TRUE(f.endOutOfReach());
    EXPECT_FALSE(f.showsJumpButton(false));
    const QUuid question = QUuid::createUuid();
    std::optional<QUuid> pending;
    TranscriptFollowWiring::followOpening(proxy, pending, {question}, question, false, f, &clock);
    ASSERT_TRUE(f.hasOpened());
    ASSERT_TRUE(f.steering());
    // The reveal lands: the end marker shows at the bottom edge.
    f.edgesChanged(edges(-2400, 600));
    f.stopReveal();
    EXPECT_FALSE(f.endOutOfReach());
    ASSERT_GE(readings.size(), 3u); // out of reach, steering, opened, ...
    for (std::size_t i = 0; i < readings.size(); ++i)
        EXPECT_FALSE(readings[i]) << "reading " << i;
    // Once opened, the reader leaving the end still brings the button.
    f.handle(FollowEvent::userScrolledAway);
    EXPECT_TRUE(f.showsJumpButton(false));
}

TEST_F(TranscriptFollowerTest, RevealGivesUpAfterTenScrollsWhenTheEndNeverSettles)
{
    auto scrolls = std::make_shared<int>(-1);
    collect(revealEnd(proxy, QStringLiteral("end"), false, [] { return false; }, [] { return false; }, {}, &clock),
            scrolls);
    EXPECT_EQ(proxy->scrolls.size(), 1);
    clock.advance(299ms);
    EXPECT_EQ(proxy->scrolls.size(), 1);
    clock.advance(1ms);
    EXPECT_EQ(proxy->scrolls.size(), 2);
    clock.advance(10s);
    EXPECT_EQ(*scrolls, 10);
    ASSERT_EQ(proxy->scrolls.size(), 10);
    for (const Scroll &s : proxy->scrolls)
        EXPECT_EQ(s, (Scroll{QStringLiteral("end"), ScrollEdge::bottom, false}));
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(TranscriptFollowerTest, RevealStopsEarlyWhenTheEndStaysInView)
{
    auto scrolls = std::make_shared<int>(-1);
    bool settled = false;
    proxy->onScroll = [&] { settled = proxy->scrolls.size() >= 3; };
    collect(revealEnd(proxy, QStringLiteral("end"), true, [] { return false; }, [&] { return settled; }, {}, &clock),
            scrolls);
    EXPECT_EQ(proxy->scrolls.first(), (Scroll{QStringLiteral("end"), ScrollEdge::bottom, true}));
    clock.advance(10s);
    EXPECT_EQ(*scrolls, 3);
    // A look that finds the end settled and then not: the corrections go on.
    bool flicker = false;
    int looks = 0;
    auto proxy2 = std::make_shared<RecordingProxy>();
    collect(revealEnd(proxy2, QStringLiteral("end"), false, [] { return false; },
                      [&] {
                          flicker = ++looks % 2 == 1 && looks < 4;
                          return flicker;
                      },
                      {}, &clock),
            scrolls);
    clock.advance(10s);
    EXPECT_EQ(*scrolls, 10);
}

TEST_F(TranscriptFollowerTest, RevealStopsAtTheNextCheckWhenCancelledOrTold)
{
    auto scrolls = std::make_shared<int>(-1);
    CancelSource cancel;
    collect(revealEnd(proxy, QStringLiteral("end"), false, [] { return false; }, [] { return false; }, cancel.token(),
                      &clock),
            scrolls);
    clock.advance(350ms);
    EXPECT_EQ(proxy->scrolls.size(), 2);
    cancel.cancel();
    QCoreApplication::processEvents();
    clock.advance(1s);
    EXPECT_EQ(*scrolls, 2);

    bool stop = false;
    auto proxy2 = std::make_shared<RecordingProxy>();
    collect(revealEnd(proxy2, QStringLiteral("end"), false, [&] { return stop; }, [] { return false; }, {}, &clock),
            scrolls);
    clock.advance(300ms);
    stop = true;
    clock.advance(1s);
    EXPECT_EQ(*scrolls, 2);
}

TEST_F(TranscriptFollowerTest, JumpPinsRevealsWithAnimationAndSteersUntilTheRevealEnds)
{
    TranscriptFollower f;
    f.viewportChanged(600);
    f.edgesChanged(edges(-1000, 3000));
    f.handle(FollowEvent::userScrolledAway);
    ASSERT_TRUE(f.showsJumpButton(false));
    QSignalSpy steering(&f, &TranscriptFollower::steeringChanged);
    TranscriptFollowWiring::jumpToLatest(proxy, TranscriptFollowWiring::targetsFor(std::nullopt), f, &clock);
    EXPECT_EQ(f.mode(), Mode::pinned);
    EXPECT_TRUE(f.steering());
    EXPECT_FALSE(f.showsJumpButton(false));
    EXPECT_EQ(proxy->scrolls.first(), (Scroll{QStringLiteral("end"), ScrollEdge::bottom, true}));
    // The scroll lands: the end marker comes into view and stays.
    f.edgesChanged(edges(-2400, 600));
    clock.advance(300ms + 120ms);
    EXPECT_FALSE(f.steering());
    EXPECT_FALSE(f.revealTask());
    EXPECT_EQ(steering.count(), 2);
    EXPECT_EQ(f.judge().lowest, -2400);
}

TEST_F(TranscriptFollowerTest, OnlyTheCurrentRevealClearsSteeringWhenItEnds)
{
    TranscriptFollower f;
    atEnd(f);
    f.startReveal(proxy, QStringLiteral("end"), false, &clock);
    const TranscriptFollower::RevealHandle first = f.revealTask();
    f.startReveal(proxy, QStringLiteral("end"), false, &clock);
    const TranscriptFollower::RevealHandle second = f.revealTask();
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->cancel.isCancelled());
    EXPECT_TRUE(f.steering());
    f.revealEnded(first);
    EXPECT_TRUE(f.steering());
    EXPECT_EQ(f.revealTask(), second);
    f.stopReveal();
    EXPECT_TRUE(second->cancel.isCancelled());
    EXPECT_FALSE(f.steering());
    EXPECT_FALSE(f.revealTask());
    clock.advance(5s);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(TranscriptFollowerTest, LeavingPinnedStopsTheReveal)
{
    TranscriptFollower f;
    atEnd(f);
    f.startReveal(proxy, QStringLiteral("end"), false, &clock);
    const auto task = f.revealTask();
    f.handle(FollowEvent::newOwnTurn);
    EXPECT_TRUE(task->cancel.isCancelled());
    EXPECT_FALSE(f.steering());
    const qsizetype before = proxy->scrolls.size();
    clock.advance(5s);
    EXPECT_EQ(proxy->scrolls.size(), before);
}

TEST_F(TranscriptFollowerTest, AFollowerThatWentAwayLetsItsRevealFinish)
{
    auto f = std::make_unique<TranscriptFollower>();
    atEnd(*f);
    f->edgesChanged(edges(-1400, 1600));
    f->startReveal(proxy, QStringLiteral("end"), false, &clock);
    const auto shouldStop = f->revealShouldStop();
    const auto settled = f->revealSettled();
    EXPECT_FALSE(shouldStop());
    EXPECT_FALSE(settled());
    f.reset();
    EXPECT_TRUE(shouldStop());
    EXPECT_TRUE(settled());
    clock.advance(5s);
    EXPECT_EQ(proxy->scrolls.size(), 1);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(TranscriptFollowerTest, SettledMeansTheEndMarkersTopIsInsideTheView)
{
    TranscriptFollower f;
    const auto settled = f.revealSettled();
    f.edgesChanged(edges(0, 300));
    EXPECT_FALSE(settled()); // viewport 0
    f.viewportChanged(600);
    EXPECT_TRUE(settled());
    f.edgesChanged(edges(0, 600));
    EXPECT_TRUE(settled());
    f.edgesChanged(edges(0, 601));
    EXPECT_FALSE(settled());
    f.edgesChanged(edges(0, 0));
    EXPECT_FALSE(settled());
}

// Opening a chat on an older message: the landing scroll moves the content,
// and the report it causes must not count as the reader scrolling away.
TEST_F(TranscriptFollowerTest, OpeningOnAFocusedMessageIsNotJudgedAsAHandScroll)
{
    const QUuid older = QUuid::createUuid();
    const QUuid latest = QUuid::createUuid();
    TranscriptFollower f;
    f.viewportChanged(600);
    f.edgesChanged(edges(-3000, 600, 200));
    std::optional<QUuid> pending = older;
    ASSERT_TRUE(TranscriptFollowWiring::openFocus(proxy, pending, {older, latest}, latest, f, &clock));
    EXPECT_FALSE(pending);
    EXPECT_TRUE(f.hasOpened());
    EXPECT_EQ(f.mode(), Mode::held);
    EXPECT_TRUE(f.focusLanding());
    EXPECT_EQ(proxy->scrolls.last(), (Scroll{transcriptRowIdentity(older), ScrollEdge::top, false}));
    // The landing report: the content moved 2000 points down.
    f.edgesChanged(edges(-1000, 2600));
    EXPECT_EQ(f.mode(), Mode::held);
    EXPECT_FALSE(f.focusLanding());
    EXPECT_EQ(f.judge().lowest, -1000);
    EXPECT_EQ(f.judge().atEnd, false);
    EXPECT_TRUE(f.showsJumpButton(false));
    // A real hand scroll afterwards still counts.
    f.edgesChanged(edges(-990, 2610));
    EXPECT_EQ(f.mode(), Mode::away);
}

TEST_F(TranscriptFollowerTest, AViewportChangeBeforeTheLandingReportIsNotJudgedEither)
{
    TranscriptFollower f;
    f.viewportChanged(600);
    f.edgesChanged(edges(-3000, 600));
    f.landOnFocus(false);
    f.edgesChanged(edges(-1000, 2600)); // consumed by this report
    f.landOnFocus(false);
    f.viewportChanged(500); // read, not cleared, not judged
    EXPECT_TRUE(f.focusLanding());
    EXPECT_EQ(f.mode(), Mode::held);
    f.edgesChanged(edges(-900, 2700));
    EXPECT_EQ(f.mode(), Mode::held);
    EXPECT_FALSE(f.focusLanding());
}

TEST_F(TranscriptFollowerTest, NoLandingWhenTheLatestQuestionAlreadySitsAtTheTop)
{
    const QUuid latest = QUuid::createUuid();
    TranscriptFollower f;
    f.viewportChanged(600);
    f.edgesChanged(edges(-400, 900, 1.5));
    std::optional<QUuid> pending = latest;
    TranscriptFollowWiring::openFocus(proxy, pending, {latest}, latest, f, &clock);
    EXPECT_FALSE(f.focusLanding());
    EXPECT_EQ(f.mode(), Mode::held);
}

TEST_F(TranscriptFollowerTest, OpenFocusWaitsForMessagesAndDropsAnAbsentOne)
{
    TranscriptFollower f;
    std::optional<QUuid> pending = QUuid::createUuid();
    EXPECT_TRUE(TranscriptFollowWiring::openFocus(proxy, pending, {}, std::nullopt, f, &clock));
    EXPECT_TRUE(pending);
    EXPECT_FALSE(f.hasOpened());
    EXPECT_FALSE(TranscriptFollowWiring::openFocus(proxy, pending, {QUuid::createUuid()}, std::nullopt, f, &clock));
    EXPECT_FALSE(pending);
    std::optional<QUuid> none;
    EXPECT_FALSE(TranscriptFollowWiring::openFocus(proxy, none, {QUuid::createUuid()}, std::nullopt, f, &clock));
    EXPECT_TRUE(proxy->scrolls.isEmpty());
}

TEST_F(TranscriptFollowerTest, OpeningRevealsOnceOrRaisesAnAnswerInFlight)
{
    const QUuid question = QUuid::createUuid();
    {
        TranscriptFollower f;
        std::optional<QUuid> pending;
        TranscriptFollowWiring::followOpening(proxy, pending, {}, std::nullopt, false, f, &clock);
        EXPECT_FALSE(f.hasOpened()); // no messages yet
        TranscriptFollowWiring::followOpening(proxy, pending, {question}, question, false, f, &clock);
        EXPECT_TRUE(f.hasOpened());
        EXPECT_TRUE(f.steering());
        EXPECT_EQ(proxy->scrolls.size(), 1);
        EXPECT_EQ(proxy->scrolls.first(), (Scroll{QStringLiteral("end"), ScrollEdge::bottom, false}));
        TranscriptFollowWiring::followOpening(proxy, pending, {question}, question, false, f, &clock);
        EXPECT_EQ(proxy->scrolls.size(), 1); // once per follower
        f.stopReveal();
    }
    proxy->scrolls.clear();
    {
        TranscriptFollower f;
        std::optional<QUuid> pending;
        TranscriptFollowWiring::followOpening(proxy, pending, {question}, question, true, f, &clock);
        EXPECT_EQ(f.mode(), Mode::raising);
        EXPECT_FALSE(f.steering());
        ASSERT_EQ(proxy->scrolls.size(), 1);
        EXPECT_EQ(proxy->scrolls.first(), (Scroll{transcriptRowIdentity(question), ScrollEdge::top, false}));
    }
}

TEST_F(TranscriptFollowerTest, GrowthFollowsTheEndWhenPinnedAndTheQuestionOtherwise)
{
    const QUuid question = QUuid::createUuid();
    const TranscriptTargets targets = TranscriptFollowWiring::targetsFor(question);
    TranscriptFollower f;
    TranscriptFollowWiring::followAnswerGrowth(proxy, targets, f);
    EXPECT_EQ(proxy->scrolls.last(), (Scroll{QStringLiteral("end"), ScrollEdge::bottom, false}));
    EXPECT_FALSE(f.steering());
    std::optional<QUuid> pending;
    TranscriptFollowWiring::followLatestQuestion(proxy, pending, {question}, question, true, f, &clock);
    EXPECT_EQ(f.mode(), Mode::raising);
    f.handle(FollowEvent::raisedToTop);
    proxy->scrolls.clear();
    TranscriptFollowWiring::followAnswerGrowth(proxy, targets, f);
    EXPECT_EQ(proxy->scrolls, (QList<Scroll>{{transcriptRowIdentity(question), ScrollEdge::top, false}}));
    // Away: nothing moves.
    f.handle(FollowEvent::userScrolledAway);
    proxy->scrolls.clear();
    TranscriptFollowWiring::followAnswerGrowth(proxy, targets, f);
    TranscriptFollowWiring::followContentChange(proxy, targets, f, &clock);
    EXPECT_TRUE(proxy->scrolls.isEmpty());
}

TEST_F(TranscriptFollowerTest, EdgeCollectorHandsOverCombinedChangedReports)
{
    TranscriptFollower f;
    TranscriptEdgesCollector collector;
    collector.setFollower(&f);
    QObject top, end, question;
    collector.report(&top, QStringLiteral("top"), -100);
    collector.report(&end, QStringLiteral("end"), 900);
    collector.report(&question, QStringLiteral("question"), 40);
    collector.report(&question, QStringLiteral("bogus"), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.geometry().top, -100);
    EXPECT_EQ(f.geometry().end, 900);
    EXPECT_EQ(f.geometry().question, 40);
    collector.withdraw(&question);
    collector.flush();
    EXPECT_FALSE(f.geometry().question);
    EXPECT_EQ(f.geometry().end, 900);
    {
        QObject gone;
        collector.report(&gone, QStringLiteral("question"), 12);
        collector.flush();
        EXPECT_EQ(f.geometry().question, 12);
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.geometry().question);
}

// The list's estimated start and a point fixed in its content, reported
// together: while the reader holds the list, the top handed over moves only
// as the content moved in view; without the reader's hand it stays.
TEST_F(TranscriptFollowerTest, EdgeCollectorMovesTheTopOnlyAsFarAsTheContentMoved)
{
    struct Step
    {
        const char *what;
        double start; // the estimated start, in view
        double fixed; // the content's zero, in view
        bool held;    // the reader holds the list
        double top;   // the top handed over
    };
    const QList<Step> steps = {
        {"first report", -500, -800, false, -500},
        {"the reader scrolls toward older rows", -440, -740, true, -440},
        {"the list revises its estimate of the rows above", -300, -740, true, -440},
        {"the list shifts its rows and its scroll together", -300, -716, true, -440},
        {"the list follows a growing end by itself", -340, -756, false, -440},
        {"a revision downward", -520, -756, true, -440},
        {"a scroll while the estimate is revised the same way", -500, -746, true, -430},
        {"the start and the fixed point moving opposite ways", -490, -766, true, -430},
        {"a sub-point wobble", -489.995, -765.995, true, -430},
        {"a scroll of the list's own", -449.995, -725.995, false, -430},
    };
    TranscriptFollower f;
    TranscriptEdgesCollector collector;
    collector.setFollower(&f);
    QObject start, fixed, end;
    collector.report(&end, QStringLiteral("end"), 900);
    for (const Step &step : steps) {
        // The hand as it is, with a hand-over since it changed.
        collector.setReaderHolds(step.held);
        collector.flush();
        collector.report(&start, QStringLiteral("top"), step.start);
        collector.report(&fixed, QStringLiteral("topFixed"), step.fixed);
        collector.flush();
        ASSERT_TRUE(f.geometry().top) << step.what;
        EXPECT_DOUBLE_EQ(*f.geometry().top, step.top) << step.what;
    }
    // Without the fixed point the estimated start is the top, as before.
    collector.withdraw(&fixed);
    collector.report(&start, QStringLiteral("top"), -123);
    collector.flush();
    EXPECT_EQ(f.geometry().top, -123);
    // The pure rule, signs and sizes.
    EXPECT_EQ(TranscriptEdgesCollector::contentMove(0, -24), 0);
    EXPECT_EQ(TranscriptEdgesCollector::contentMove(140, 0), 0);
    EXPECT_EQ(TranscriptEdgesCollector::contentMove(60, 60), 60);
    EXPECT_EQ(TranscriptEdgesCollector::contentMove(-40, -30), -30);
    EXPECT_EQ(TranscriptEdgesCollector::contentMove(10, -20), 0);
}

// Sequences of moves as the real list makes them while an answer streams
// below a long conversation, one hand-over each, and what the follower makes
// of them. The list lays rows out by itself in many ways, and moves its
// content as it does; only the reader's hand on the list (a drag, a flick or
// the wheel's glide, the scroll bar's handle) stops the follow, and the
// reader coming back to the end resumes it.
TEST_F(TranscriptFollowerTest, OnlyMovesOfTheReadersHandStopTheFollow)
{
    enum class Hand {
        off,   // nobody touches the list
        holds, // the reader holds it through the hand-over
        letGo, // held, and let go in the same turn, before the hand-over
    };
    struct Move
    {
        const char *what;
        double start, fixed, end; // how far each point moved in view
        Hand hand;
        Mode after;
    };
    struct Case
    {
        const char *name;
        QList<Move> moves;
        int readerScrolls;
    };
    const Mode pinned = Mode::pinned, away = Mode::away;
    const QList<Case> cases = {
        // The list's own moves.
        {"the answer grows below the view", {{"grows", 0, 0, 45, Hand::off, pinned}}, 0},
        {"the estimate of the rows above is revised", {{"revised", 951, 0, 0, Hand::off, pinned}}, 0},
        {"estimated heights replaced by real ones, rows and position shifted together",
         {{"shifted", 0, 300, 0, Hand::off, pinned}},
         0},
        {"the finished answer laid out anew, shorter, with its end in place",
         {{"laid out anew", 1528, 764, 0, Hand::off, pinned}},
         0},
        {"the position pulled back while the answer shrank for a moment, then grew",
         {{"pulled back", 3, 24, 45, Hand::off, pinned}},
         0},
        {"the same, with no estimate to revise: every point moves alike",
         {{"pulled back", 24, 24, 24, Hand::off, pinned}},
         0},
        {"rows made again over several turns",
         {{"made above", 500, 200, 0, Hand::off, pinned},
          {"made below", -100, 50, 50, Hand::off, pinned},
          {"settled", 30, 30, 30, Hand::off, pinned}},
         0},
        {"the list's own move a turn after the reader let go",
         {{"a glide toward the end", -20, -20, -20, Hand::holds, pinned},
          {"the glide ends", 0, 0, 0, Hand::letGo, pinned},
          {"the list's own move", 24, 24, 24, Hand::off, pinned}},
         0},
        // The reader's moves.
        {"a wheel's glide toward older rows", {{"glide", 60, 60, 60, Hand::holds, away}}, 1},
        {"a drag in small steps",
         {{"under the slack", 2, 2, 2, Hand::holds, pinned}, {"on", 10, 10, 10, Hand::holds, away},
          {"on: each further step away counts", 10, 10, 10, Hand::holds, away}},
         2},
        {"the glide's last step and its end in one turn", {{"last step", 60, 60, 60, Hand::letGo, away}}, 1},
        {"the reader scrolls as the answer grows", {{"both", 60, 60, 105, Hand::holds, away}}, 1},
        {"the reader scrolls as the estimate is revised", {{"both", 500, 60, 60, Hand::holds, away}}, 1},
        {"the reader scrolls as the finished answer is laid out anew",
         {{"both", 1588, 824, 60, Hand::holds, away}},
         1},
        {"the reader moves toward the end", {{"toward the end", -20, -20, -20, Hand::holds, pinned}}, 0},
        // Away and back.
        {"the reader scrolls away, then comes back near the end",
         {{"away", 600, 600, 600, Hand::holds, away},
          {"the list's own moves meanwhile", 24, 24, 24, Hand::off, away},
          {"far from the end", -300, -300, -300, Hand::holds, away},
          {"within reach of the end", -300, -300, -300, Hand::holds, pinned}},
         1},
        {"the reader scrolls away; the list's own moves never bring them back, the end in view does",
         {{"away", 600, 600, 600, Hand::holds, away},
          {"the list's own move near the end", -590, -590, -590, Hand::off, away},
          {"the answer shrinks, its end in view", 0, 0, -40, Hand::off, pinned}},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptFollower f;
        TranscriptEdgesCollector collector;
        collector.setFollower(&f);
        QObject startReporter, fixedReporter, endReporter;
        // At the end of a long conversation, the latest answer 30 points
        // past the bottom edge (grown since the last follow).
        double start = -94000, fixed = -93800, end = 490;
        const auto handOver = [&] {
            collector.report(&startReporter, QStringLiteral("top"), start);
            collector.report(&fixedReporter, QStringLiteral("topFixed"), fixed);
            collector.report(&endReporter, QStringLiteral("end"), end);
            collector.flush();
        };
        f.viewportChanged(460);
        end = 460;
        handOver();
        end = 490;
        handOver();
        ASSERT_EQ(f.mode(), pinned);
        for (const Move &move : c.moves) {
            SCOPED_TRACE(move.what);
            start += move.start;
            fixed += move.fixed;
            end += move.end;
            if (move.hand == Hand::off) {
                // Nobody touches the list: any hand let go a hand-over ago.
                collector.setReaderHolds(false);
                collector.flush();
            } else {
                collector.setReaderHolds(true);
            }
            if (move.hand == Hand::letGo)
                collector.setReaderHolds(false);
            handOver();
            EXPECT_EQ(toRaw(f.mode()).toStdString(), toRaw(move.after).toStdString());
            // Letting go hands over once more, with nothing moved.
            QCoreApplication::processEvents();
            EXPECT_EQ(toRaw(f.mode()).toStdString(), toRaw(move.after).toStdString());
        }
        EXPECT_EQ(f.readerScrolls(), c.readerScrolls);
    }
}

}  // namespace TranscriptFollowerTests
