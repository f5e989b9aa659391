// The facts of an errand: what they read from the store and the runner, the
// phase they give, their candidate for the pick, and the sighting of the
// errand picked.
#include "oru/Errands/Presence/ErrandFacts.h"

#include "tests/Errands/ErrandPresenceFixture.h"

#include <gtest/gtest.h>

namespace ErrandFactsTests {

namespace {

using namespace ErrandPresenceTest;
using ErrandCapsule::Mark;
using ErrandCapsule::Phase;

// Checks the path from an errand's record and runner to what is displayed: facts are read, a phase
// is chosen from them, and a candidate or a sighting is built against a fixed now. The first tests
// need no store or runner, because this helper fills the facts by hand, created 60 seconds and
// updated 30 seconds before kNow; the expected ages and stop times below rest on those two
// numbers. The registry tests save records, drive a runner and read the facts again after each
// change, since facts are a snapshot and do not follow the runner.
ErrandFacts facts(TaskStatus status, bool working = false, bool pausing = false, bool approvalUp = false)
{
    ErrandFacts f;
    f.id = QUuid::createUuid();
    f.title = QStringLiteral("Plan the week");
    f.status = status;
    f.createdAt = secondsBefore(60);
    f.updatedAt = secondsBefore(30);
    f.working = working;
    f.pausing = pausing;
    f.approvalUp = approvalUp;
    return f;
}

TEST(ErrandFactsTest, PhaseFollowsStatusThenRunner)
{
    struct Row
    {
        const char *name;
        ErrandFacts facts;
        Phase phase;
    };
    // The flags after the status are working, pausing and card up, in that order. The approving
    // rows peel them off one at a time: all three give paused, without pausing the card gives
    // approving, without the card work gives working, and with nothing left the phase is paused.
    // Waiting, done, stopped and failed are settled by the status alone, so the first two rows set
    // flags that must not matter.
    const QList<Row> rows = {
        {"waiting, even while pausing", facts(TaskStatus::waiting, true, true), Phase::waiting},
        {"done", facts(TaskStatus::done, true), Phase::done},
        {"stopped", facts(TaskStatus::stopped), Phase::stopped},
        {"failed", facts(TaskStatus::failed), Phase::failed},
        {"pausing beats the card", facts(TaskStatus::approving, true, true, true), Phase::paused},
        {"approving with its card up", facts(TaskStatus::approving, true, false, true), Phase::approving},
        {"approving, no card, working", facts(TaskStatus::approving, true), Phase::working},
        {"approving, no card, idle", facts(TaskStatus::approving), Phase::paused},
        {"running and working", facts(TaskStatus::running, true), Phase::working},
        {"running after a restart", facts(TaskStatus::running), Phase::paused},
        {"paused but working again", facts(TaskStatus::paused, true), Phase::working},
        {"paused", facts(TaskStatus::paused), Phase::paused},
    };
    for (const Row &row : rows)
        EXPECT_EQ(ErrandFacts::phase(row.facts), row.phase) << row.name;
}

TEST(ErrandFactsTest, CandidateMeasuresAgesFromNow)
{
    ErrandFacts working = facts(TaskStatus::running, true);
    working.createdAt = kNow.addSecs(5); // a clock that went back: not clamped
    const auto live = ErrandFacts::candidate(working, kNow);
    EXPECT_EQ(live.id, working.id);
    EXPECT_EQ(live.phase, Phase::working);
    EXPECT_DOUBLE_EQ(live.startedSecondsAgo, -5);
    // An errand still at work has no end, so the age is absent rather than zero.
    EXPECT_FALSE(live.endedSecondsAgo);

    ErrandFacts done = facts(TaskStatus::done);
    EXPECT_DOUBLE_EQ(*ErrandFacts::candidate(done, kNow).endedSecondsAgo, 30);
    // Unlike the start age, the end age is clamped: an update 20 seconds ahead would give -20, and
    // 0 is expected.
    done.updatedAt = kNow.addSecs(20);
    EXPECT_DOUBLE_EQ(*ErrandFacts::candidate(done, kNow).endedSecondsAgo, 0);
}

TEST(ErrandFactsTest, SightingShowsThePhaseWithItsLineMarkAndFlags)
{
    struct Row
    {
        const char *name;
        ErrandFacts facts;
        Phase phase;
        QString line;
        Mark mark;
        bool live;
        // Set only for phases that have come to rest. An idle or failed errand takes its last
        // update, 30 seconds before now, while one still working towards a pause takes now itself,
        // because its record does not yet hold the moment it stopped.
        std::optional<QDateTime> stoppedAt;
    };
    ErrandFacts blankStep = facts(TaskStatus::running, true);
    // Whitespace alone must count as no step, so the line falls back to the thinking text instead
    // of showing up empty.
    blankStep.step = QStringLiteral("  \n");
    ErrandFacts reading = facts(TaskStatus::running, true);
    reading.step = QStringLiteral(" Reading the page\n");
    const QList<Row> rows = {
        {"after a restart", facts(TaskStatus::running), Phase::paused, "Paused. Open O.ru to continue.", Mark::paused,
         false, secondsBefore(30)},
        {"pausing", facts(TaskStatus::running, true, true), Phase::paused, "Paused. Open O.ru to continue.",
         Mark::paused, false, kNow},
        {"waiting", facts(TaskStatus::waiting), Phase::waiting, "Needs your answer", Mark::needs, true, std::nullopt},
        {"card up", facts(TaskStatus::approving, true, false, true), Phase::approving, "Needs your OK", Mark::needs,
         true, std::nullopt},
        {"blank step", blankStep, Phase::working, "Thinking…", Mark::working, true, std::nullopt},
        {"step line", reading, Phase::working, "Reading the page", Mark::working, true, std::nullopt},
        {"failed", facts(TaskStatus::failed), Phase::failed, "Failed", Mark::failed, false, secondsBefore(30)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<ErrandSighting> sighting = ErrandSighting::of(row.facts, 4, kNow);
        ASSERT_TRUE(sighting);
        EXPECT_EQ(sighting->phase, row.phase);
        const ErrandActivityState &state = sighting->state;
        EXPECT_EQ(state.taskId, row.facts.id);
        EXPECT_EQ(state.shown.line, row.line);
        EXPECT_EQ(state.shown.mark, row.mark);
        // One flag drives three expectations: a live errand can be stopped and its clock runs, and
        // any other can only be closed. Stop and close are therefore never offered together.
        EXPECT_EQ(state.shown.stop, row.live);
        EXPECT_EQ(state.shown.clockRuns, row.live);
        EXPECT_EQ(state.shown.close, !row.live);
        EXPECT_EQ(state.stoppedAt, row.stoppedAt);
        EXPECT_EQ(state.more, 4);
        EXPECT_EQ(state.startedAt, row.facts.createdAt);
        EXPECT_FALSE(state.staleAt);
    }
}

TEST(ErrandFactsTest, SightingCleansTheTitle)
{
    // A blank title and a null one both get the fallback, an inner line break becomes a space, and
    // the ends are trimmed.
    const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("   "), QStringLiteral("O.ru errand")},
        {QString(), QStringLiteral("O.ru errand")},
        {QStringLiteral("Plan\nthe week"), QStringLiteral("Plan the week")},
        {QStringLiteral("  Trip  "), QStringLiteral("Trip")},
    };
    for (const auto &[title, shown] : rows) {
        // A working errand has a sighting whatever its age, which is why the result is
        // dereferenced below without a check.
        ErrandFacts f = facts(TaskStatus::running, true);
        f.title = title;
        EXPECT_EQ(ErrandSighting::of(f, 0, kNow)->state.shown.title, shown) << title.toStdString();
    }
}

TEST(ErrandFactsTest, AFinishedErrandIsSeenForFiveMinutesAfterItsLastUpdate)
{
    ErrandFacts done = facts(TaskStatus::done);
    done.updatedAt = secondsBefore(299);
    const std::optional<ErrandSighting> seen = ErrandSighting::of(done, 0, kNow);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->state.stoppedAt, done.updatedAt);
    EXPECT_EQ(seen->state.shown.line, QStringLiteral("Done"));
    // The window is open at its end: 299 seconds is still seen, exactly 300 is not.
    done.updatedAt = secondsBefore(300);
    EXPECT_FALSE(ErrandSighting::of(done, 0, kNow));
    done.updatedAt = kNow.addSecs(60); // in the future: counts as just now
    EXPECT_TRUE(ErrandSighting::of(done, 0, kNow));
}

// A suite of its own, because GoogleTest does not allow TEST and TEST_F under the same suite name.
class ErrandFactsRegistryTest : public Fixture
{
};

TEST_F(ErrandFactsRegistryTest, AllReadsTheStoreInItsOrderLeavingOutLaterGenerations)
{
    OruTask older = stored(record(QStringLiteral("Older"), TaskStatus::done, 600));
    OruTask unversioned = record(QStringLiteral("No version"), TaskStatus::running, 300);
    // A record without a version is kept, while the one with version 2 below is left out.
    unversioned.version.reset();
    stored(unversioned);
    OruTask later = record(QStringLiteral("Later program"), TaskStatus::running, 100);
    later.version = 2;
    stored(later);

    const QList<ErrandFacts> all = ErrandFacts::all(*registry);
    QList<QUuid> ids;
    for (const ErrandFacts &f : all)
        ids.append(f.id);
    // The record made with 300 comes before the one made with 600, although the latter was stored
    // first, so this is not the order of saving.
    EXPECT_EQ(ids, (QList<QUuid>{unversioned.id, older.id}));
    EXPECT_FALSE(registry->existingRunner(older.id)) << "reading facts made a runner";
    EXPECT_FALSE(all.first().working);
    EXPECT_EQ(all.last().title, QStringLiteral("Older"));
}

TEST_F(ErrandFactsRegistryTest, ARunnerGivesItsLiveRecordWorkCardAndActivity)
{
    const OruTask task = stored(record(QStringLiteral("Book"), TaskStatus::approving, 100));
    std::shared_ptr<TaskRunner> runner = runnerOf(task.id);
    ASSERT_TRUE(runner);
    // Only the runner's copy is renamed; the local record keeps the title "Book". Passing that
    // stale record to the read below shows that the runner's version wins.
    OruTask renamed = runner->task();
    renamed.title = QStringLiteral("Book a table");
    runner->setTask(renamed);

    ErrandFacts idle = ErrandFacts::of(task, *registry);
    EXPECT_EQ(idle.title, QStringLiteral("Book a table"));
    EXPECT_FALSE(idle.working);
    EXPECT_FALSE(idle.approvalUp);
    EXPECT_EQ(ErrandFacts::phase(idle), Phase::paused);

    raiseCard(*runner, QStringLiteral("Add the dinner?"));
    ErrandFacts carded = ErrandFacts::of(task, *registry);
    EXPECT_TRUE(carded.approvalUp);
    // The card is raised on a runner that is not running, so the card flag and the working flag
    // are shown to be read separately.
    EXPECT_FALSE(carded.working);
    runner->setActivity(QStringLiteral("Checking the calendar"));
    EXPECT_EQ(ErrandFacts::of(task, *registry).step, QStringLiteral("Checking the calendar"));
}

TEST_F(ErrandFactsRegistryTest, ARunnerAskedToPauseWhileItWorksShowsPausedAtTheTimeOfTheRead)
{
    const OruTask task = stored(record(QStringLiteral("Read"), TaskStatus::running, 100, 50));
    std::shared_ptr<TaskRunner> runner = runnerOf(task.id);
    // Without this the cancelled step could end at once, and there would be no moment at which the
    // runner is both working and asked to pause.
    harness.service->heldIgnoresCancel = true;
    startHeld(*runner);
    ErrandFacts working = ErrandFacts::of(task, *registry);
    EXPECT_TRUE(working.working);
    EXPECT_FALSE(working.pausing);
    EXPECT_EQ(ErrandFacts::phase(working), Phase::working);

    runner->pause();
    ASSERT_TRUE(runner->isWorking()) << "the held step ignores the cancellation";
    const ErrandFacts pausing = ErrandFacts::of(task, *registry);
    EXPECT_TRUE(pausing.pausing);
    const std::optional<ErrandSighting> sighting = ErrandSighting::of(pausing, 0, kNow);
    ASSERT_TRUE(sighting);
    EXPECT_EQ(sighting->phase, Phase::paused);
    // The stop time is the now handed in, not the record's last update, because the step is still
    // out.
    EXPECT_EQ(sighting->state.stoppedAt, kNow);
    EXPECT_FALSE(sighting->state.shown.stop);
    EXPECT_TRUE(sighting->state.shown.close);
    EXPECT_FALSE(sighting->state.shown.clockRuns);

    // Letting the held step finish ends the run, and a fresh read then reports no work.
    releaseHeld(*runner, QStringLiteral("All read."));
    EXPECT_FALSE(ErrandFacts::of(task, *registry).working);
}

} // namespace

}  // namespace ErrandFactsTests
