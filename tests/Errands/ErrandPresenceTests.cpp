// The presence: the errand it picks and publishes, when it tells its owner,
// how change signals coalesce into one refresh, the wake-up when a finished
// errand's showing ends, and the presence over a live registry.
#include "oru/Errands/Presence/ErrandPresence.h"

#include "oru/Platform/ContinuousClock.h"
#include "tests/Errands/ErrandPresenceFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

namespace ErrandPresenceTests {

namespace {

using namespace ErrandPresenceTest;
using namespace std::chrono_literals;
using ErrandCapsule::Phase;

// Runs ErrandPresence in two settings. In the first, injected sources feed it hand-built facts: a
// refresh reads the list, picks one errand, publishes it through current(), currentChanged and
// onChange, and connects to a test object whose signal queues the next refresh. One manual clock
// drives both the wall time and the wait for a finished errand's end, so the two stay in step. In
// the second, the presence sits over a real registry, store and runners, where changes arrive
// through the event loop, so the tests drain or spin it before they look.
ErrandFacts facts(const QString &title, TaskStatus status, double createdAgo, double updatedAgo = 0, bool working = false)
{
    ErrandFacts f;
    f.id = QUuid::createUuid();
    f.title = title;
    f.status = status;
    f.createdAt = secondsBefore(createdAgo);
    f.updatedAt = secondsBefore(updatedAgo);
    f.working = working;
    return f;
}

// A presence over a list the test edits, a wall clock that moves with the
// manual continuous clock, and one object whose signal stands for "something
// the facts were read from changed".
class ErrandPresenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ErrandPresence::Sources sources;
        sources.read = [this] {
            // One refresh reads the facts once, so this count stands for the number of refreshes.
            ++reads;
            return list;
        };
        // The wall time is kNow plus whatever the manual clock has advanced: after advance(199s)
        // it reads kNow + 199 s. Without this link a wait could fire while the facts still looked
        // too young to drop.
        sources.now = [this] { return kNow.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now()).count()); };
        sources.stopTask = [this](const QUuid &id) { stopped.append(id); };
        sources.track = [this](QObject *context, std::function<void()> changed) {
            // The returned connections are how the presence can let go of what it followed before;
            // the context object also ends them when it is destroyed.
            return QList<QMetaObject::Connection>{QObject::connect(&source, &QObject::objectNameChanged, context, changed)};
        };
        sources.clock = &clock;
        presence = std::make_unique<ErrandPresence>(std::move(sources));
        presence->onChange = [this](const std::optional<ErrandSighting> &sighting) { told.append(sighting); };
    }

    // QObject emits objectNameChanged only when the name differs, so a fresh UUID makes sure the
    // signal fires on repeated calls.
    void change() { source.setObjectName(QUuid::createUuid().toString()); }

    ManualClock clock;
    QObject source;
    QList<ErrandFacts> list;
    int reads = 0;
    QList<QUuid> stopped;
    QList<std::optional<ErrandSighting>> told;
    // Declared last and so destroyed first, while the clock, the source object and the lists its
    // callbacks point into still exist.
    std::unique_ptr<ErrandPresence> presence;
};

TEST_F(ErrandPresenceTest, PicksTheErrandToShowByRank)
{
    struct Row
    {
        const char *name;
        QList<ErrandFacts> list;
        qsizetype shownIndex;
        // The count of other errands reported beside the shown one. The paused row expects 0
        // although its list holds two, so the finished errand is not counted there.
        qint64 more;
        QString line;
    };
    // Each losing errand has something in its favour: the working one was created 60 s after the
    // waiting one that beats it, and the done one 60 s after the paused one. So phase decides
    // first, then the later creation, then the place in the list.
    const QList<Row> rows = {
        {"two working: created later",
         {facts("A", TaskStatus::running, 90, 0, true), facts("B", TaskStatus::running, 30, 0, true)}, 1, 1,
         "Thinking…"},
        {"working and waiting",
         {facts("A", TaskStatus::running, 30, 0, true), facts("B", TaskStatus::waiting, 90)}, 1, 1,
         "Needs your answer"},
        {"paused and done 10 s ago",
         {facts("A", TaskStatus::paused, 90), facts("B", TaskStatus::done, 30, 10)}, 0, 0,
         "Paused. Open O.ru to continue."},
        {"same phase, same creation: first listed",
         {facts("A", TaskStatus::waiting, 30), facts("B", TaskStatus::waiting, 30)}, 0, 1, "Needs your answer"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        list = row.list;
        presence->refresh();
        ASSERT_TRUE(presence->current());
        EXPECT_EQ(presence->current()->state.taskId, row.list.at(row.shownIndex).id);
        EXPECT_EQ(presence->current()->state.more, row.more);
        EXPECT_EQ(presence->current()->state.shown.line, row.line);
        EXPECT_EQ(told.last(), presence->current());
    }
}

TEST_F(ErrandPresenceTest, PublishesAndTellsOnlyOnARealChange)
{
    QSignalSpy changed(presence.get(), &ErrandPresence::currentChanged);
    list = {facts("A", TaskStatus::running, 30, 0, true)};
    presence->refresh();
    presence->refresh();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(told.size(), 1);

    // Id and phase stay the same here; a new step text alone alters the shown line and must count
    // as a change.
    list.first().step = QStringLiteral("Reading");
    presence->refresh();
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(told.last()->state.shown.line, QStringLiteral("Reading"));

    // Having nothing left to show is a change too, told as an empty optional.
    list.clear();
    presence->refresh();
    EXPECT_FALSE(presence->current());
    EXPECT_FALSE(presence->hasCurrent());
    ASSERT_EQ(told.size(), 3);
    EXPECT_FALSE(told.last());
}

TEST_F(ErrandPresenceTest, ManyChangesInOneTurnLeadToOneRefresh)
{
    change();
    OruTest::drainEvents();
    EXPECT_EQ(reads, 0) << "a presence that was never refreshed follows nothing";

    presence->refresh();
    ASSERT_EQ(reads, 1);
    list = {facts("A", TaskStatus::waiting, 30)};
    // Five signals queue a single refresh, which takes the read count from 1 to 2 once the loop
    // turns.
    for (int i = 0; i < 5; ++i)
        change();
    EXPECT_TRUE(presence->refreshQueued());
    EXPECT_EQ(reads, 1) << "the refresh waits for the next turn of the loop";
    OruTest::drainEvents();
    EXPECT_EQ(reads, 2);
    EXPECT_FALSE(presence->refreshQueued());
    ASSERT_TRUE(presence->current());
    EXPECT_EQ(presence->current()->phase, Phase::waiting);

    // This refresh came from the queue and not from a direct call. Had it not connected again, the
    // count would stay at 2.
    change();
    OruTest::drainEvents();
    EXPECT_EQ(reads, 3) << "each refresh tracks anew";
}

TEST_F(ErrandPresenceTest, AFinishedErrandDropsOutWhenItsShowingEnds)
{
    // A finished errand shows for 300 s after its last update. This one was updated 100 s ago, so
    // its end lies 200 s ahead on a clock that starts at zero.
    list = {facts("A", TaskStatus::done, 400, 100)};
    presence->refresh();
    ASSERT_TRUE(presence->current());
    EXPECT_TRUE(presence->lingerArmed());
    ASSERT_TRUE(clock.nextDeadline());
    EXPECT_EQ(*clock.nextDeadline(), ContinuousClock::Instant(200s));

    clock.advance(199s);
    EXPECT_TRUE(presence->current());
    const qsizetype toldBefore = told.size();
    // The last second completes the wait, and the drop is already visible when advance returns,
    // with no draining of events.
    clock.advance(1s);
    EXPECT_FALSE(presence->current());
    ASSERT_EQ(told.size(), toldBefore + 1);
    EXPECT_FALSE(told.last());
    EXPECT_FALSE(presence->lingerArmed());
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(ErrandPresenceTest, ARefreshReplacesTheWaitForTheNextShowingEnd)
{
    // A has 300 - 100 = 200 s left and B has 300 - 250 = 50 s, so the single wait is set for B.
    list = {facts("A", TaskStatus::done, 400, 100), facts("B", TaskStatus::failed, 400, 250)};
    presence->refresh();
    EXPECT_EQ(clock.pendingSleepers(), 1);
    EXPECT_EQ(*clock.nextDeadline(), ContinuousClock::Instant(50s)) << "the earliest end";

    list.removeLast();
    presence->refresh();
    EXPECT_EQ(clock.pendingSleepers(), 1) << "the earlier wait was cancelled";
    EXPECT_EQ(*clock.nextDeadline(), ContinuousClock::Instant(200s));

    // A running errand has no showing end, so the old wait must go without a new one taking its
    // place.
    list = {facts("C", TaskStatus::running, 10, 0, true)};
    presence->refresh();
    EXPECT_FALSE(presence->lingerArmed());
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(ErrandPresenceTest, StopTaskOnlyHandsTheIdOn)
{
    list = {facts("A", TaskStatus::running, 10, 0, true)};
    presence->refresh();
    const int readsBefore = reads;
    const QUuid id = list.first().id;
    // The stub behind stopTask records the id and changes no facts, so a new picture has to come
    // from a change signal.
    presence->stopTask(id);
    EXPECT_EQ(stopped, QList<QUuid>{id});
    OruTest::drainEvents();
    EXPECT_EQ(reads, readsBefore) << "stopping refreshes nothing by itself";
}

TEST(ErrandPresenceRulesTest, NextLingerEndIsTheEarliestEndStillAhead)
{
    // With 300 s of showing, A ends in 1 s and B in 290 s. C ends exactly at kNow, which no longer
    // counts as ahead, and D is paused and has no end at all.
    const QList<ErrandFacts> list = {facts("A", TaskStatus::done, 900, 299), facts("B", TaskStatus::stopped, 900, 10),
                                     facts("C", TaskStatus::failed, 900, 300), facts("D", TaskStatus::paused, 900, 299)};
    EXPECT_EQ(ErrandPresence::nextLingerEnd(list, kNow), kNow.addSecs(1));
    EXPECT_EQ(ErrandPresence::nextLingerEnd({list.at(2), list.at(3)}, kNow), std::nullopt);
}

class ErrandPresenceRegistryTest : public Fixture
{
protected:
    void SetUp() override
    {
        // The base set-up creates the registry that the next line dereferences.
        Fixture::SetUp();
        presence = ErrandPresence::over(*registry, [] { return kNow; }, &harness.clock);
    }
    void TearDown() override
    {
        // The presence is built over the registry, so it goes before the base tear-down resets
        // that.
        presence.reset();
        Fixture::TearDown();
    }
    std::unique_ptr<ErrandPresence> presence;
};

TEST_F(ErrandPresenceRegistryTest, FollowsTheStoreTheRunnersAndTheirCards)
{
    // This first refresh makes the presence follow the registry; without it the save below would
    // go unnoticed.
    presence->refresh();
    EXPECT_FALSE(presence->current());

    const OruTask task = stored(record(QStringLiteral("Book a table"), TaskStatus::running, 100));
    OruTest::drainEvents();
    ASSERT_TRUE(presence->current()) << "the store's change brought a refresh";
    // The record says running, but no runner is working on it, so the phase is paused.
    EXPECT_EQ(presence->current()->phase, Phase::paused);

    std::shared_ptr<TaskRunner> runner = runnerOf(task.id);
    // The run stops at the held model step, which keeps the working phase steady while the test
    // looks.
    startHeld(*runner);
    OruTest::drainEvents();
    EXPECT_EQ(presence->current()->phase, Phase::working);
    EXPECT_EQ(presence->current()->state.shown.title, QStringLiteral("Book a table"));

    OruTask approving = runner->task();
    // The test sets the status by hand because the scripted run never reaches a tool that asks;
    // the card then goes up on the same runner's gate.
    approving.status = TaskStatus::approving;
    runner->setTask(approving);
    raiseCard(*runner, QStringLiteral("Book it?"));
    OruTest::drainEvents();
    EXPECT_EQ(presence->current()->phase, Phase::approving);
    EXPECT_EQ(presence->current()->state.shown.line, QStringLiteral("Needs your OK"));

    runner->approver().resolve(TaskApprovalAnswer::skip);
    OruTest::drainEvents();
    // Answering the card is enough to leave the approving phase; the test does not set the status
    // back itself.
    EXPECT_EQ(presence->current()->phase, Phase::working);

    releaseHeld(*runner, QStringLiteral("Booked for eight."));
    OruTest::drainEvents();
    ASSERT_TRUE(presence->current());
    EXPECT_EQ(presence->current()->phase, Phase::done);
    EXPECT_FALSE(presence->current()->state.shown.stop);
}

TEST_F(ErrandPresenceRegistryTest, StoppingAnUnknownErrandChangesNothing)
{
    const OruTask task = stored(record(QStringLiteral("Read"), TaskStatus::waiting, 100));
    presence->refresh();
    const std::optional<ErrandSighting> before = presence->current();
    presence->stopTask(QUuid::createUuid());
    OruTest::drainEvents();
    EXPECT_EQ(presence->current(), before);
    EXPECT_EQ(store->task(task.id)->status, TaskStatus::waiting);
}

TEST_F(ErrandPresenceRegistryTest, StopTaskStopsAStoredErrand)
{
    const OruTask task = stored(record(QStringLiteral("Read"), TaskStatus::waiting, 100));
    presence->refresh();
    presence->stopTask(task.id);
    // The stop arrives through the event loop, and the sighting is checked for presence before its
    // phase is read.
    EXPECT_TRUE(OruTest::spinUntil([&] { return presence->current() && presence->current()->phase == Phase::stopped; }));
    EXPECT_EQ(presence->current()->state.shown.line, QStringLiteral("Stopped"));
}

} // namespace

}  // namespace ErrandPresenceTests
