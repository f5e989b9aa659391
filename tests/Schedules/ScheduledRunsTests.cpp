// Scheduled runs over an in-memory chat: due checks that start, refuse or
// miss fires; saves and deletes; outcomes followed through answers and
// errands with one notice each; the sweep after a restart; and the timer
// that checks every minute, on wake and on a change of time zone, including
// a week asleep and a wall clock moved back.
#include "oru/Schedules/ScheduledRunsService.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Errands/Runtime/TaskHooks.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/SleepWake.h"
#include "oru/Schedules/ScheduleNotices.h"
#include "oru/Schedules/ScheduleTimer.h"
#include "tests/Schedules/ScheduleFakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ScheduledRunsTests {

namespace {

using Outcome = Schedule::Run::Outcome;
using ScheduleTest::FakeConversations;

const QTimeZone kZone("Europe/Oslo");

// Hours are given as the user sees them and converted to UTC for comparison with stored times.
// Oslo is two hours ahead in June, so 09:00 becomes 07:00 UTC; a service that took the hour as UTC
// would fail these tests.
QDateTime oslo(int month, int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute, second), kZone).toUTC();
}

class RunsTest : public ::testing::Test
{
protected:
    RunsTest()
        : store(dir.filePath(QStringLiteral("Schedules/schedules.json")))
    {
        // The functions read the fixture's members at each call, so a test moves time or withdraws
        // consent by plain assignment. They capture the fixture itself, which must outlive the
        // service.
        ScheduledRunsService::Parts parts;
        parts.now = [this] { return now; };
        parts.zone = [] { return kZone; };
        parts.consent = [this] { return consent; };
        runs = std::make_unique<ScheduledRunsService>(store, &notices, parts);
    }

    // Attaching is a step of its own because the service can already save and check without a
    // chat. Several tests prepare schedules or pending runs first, and attaching also starts the
    // sweep.
    void attach() { runs->attach(chat); }

    // A schedule saved through the runs at `savedAt` (armed then).
    Schedule add(const QString &label, int hour, int minute = 0, Schedule::Repeat repeat = Schedule::Repeat::daily)
    {
        Schedule s;
        s.id = QUuid::createUuid();
        s.label = label;
        s.ask = QStringLiteral("Ask of ") + label;
        s.hour = hour;
        s.minute = minute;
        s.repeat = repeat;
        s.createdAt = now;
        // Saving goes through the service and not straight to the store, so the label is trimmed,
        // the schedule is armed at `now` and permission for notices is asked when due. The copy
        // returned is the stored one, with those changes in it.
        EXPECT_EQ(runs->save(s), std::nullopt);
        return *store.schedule(s.id);
    }

    // The optional is dereferenced unchecked, so the id must belong to a schedule that is still in
    // the store.
    Schedule stored(const QUuid &id) const { return *store.schedule(id); }

    QTemporaryDir dir;
    ScheduleStore store;
    ScheduleFakeNotices notices;
    std::shared_ptr<FakeConversations> chat = std::make_shared<FakeConversations>();
    // One hour before the 09:00 that most tests use, so a schedule is armed before its first fire
    // and nothing is due while it is added.
    QDateTime now = oslo(6, 1, 8, 0);
    bool consent = true;
    // Declared last and so destroyed first, while the store, the notices and the functions it was
    // given still exist.
    std::unique_ptr<ScheduledRunsService> runs;
};

} // namespace

// ---------------------------------------------------------------- due checks

TEST_F(RunsTest, TwoDueSchedulesStartTwoConversationsInTheStoresOrder)
{
    attach();
    const Schedule first = add(QStringLiteral("First"), 9);
    const Schedule second = add(QStringLiteral("Second"), 9);
    // The check comes twenty seconds after the fire. claimedAt is still expected to be 09:00:00
    // exactly, since the mark names the fire and not the moment of the check.
    now = oslo(6, 1, 9, 0, 20);
    const ScheduledRunsService::DueResult result = runs->checkDue();
    EXPECT_EQ(result.started, (QSet<QUuid>{first.id, second.id}));
    EXPECT_TRUE(result.refused.isEmpty());
    // This must be an ASSERT: at(0) and at(1) below would be out of range on a shorter list.
    ASSERT_EQ(chat->order.size(), 2);
    EXPECT_EQ(chat->conversations.value(chat->order.at(0)).title, QStringLiteral("First"));
    EXPECT_EQ(chat->conversations.value(chat->order.at(0)).ask, QStringLiteral("Ask of First"));
    EXPECT_EQ(stored(first.id).lastRun->conversationId, chat->order.at(0));
    EXPECT_EQ(stored(first.id).claimedAt, oslo(6, 1, 9, 0));
    EXPECT_EQ(store.pending().size(), 2);
    // The notices of the schedule went when its run began.
    EXPECT_TRUE(notices.withdrawn.contains(ScheduleNotices::runIdentifier(first.id)));
    // Nothing is due again in the same minute.
    EXPECT_EQ(runs->checkDue(), ScheduledRunsService::DueResult{});
}

TEST_F(RunsTest, WithoutConsentTheRunIsRecordedStoppedAndToldOnce)
{
    attach();
    consent = false;
    const Schedule s = add(QStringLiteral("News"), 9);
    now = oslo(6, 1, 9, 1);
    const auto result = runs->checkDue();
    EXPECT_EQ(result.refused, QSet<QUuid>{s.id});
    EXPECT_TRUE(chat->order.isEmpty());
    // A refused run is recorded like a real one, under the time of its fire and with no
    // conversation because none was created. The record marks the fire as handled, which is why
    // the check a minute later neither refuses it again nor posts another notice.
    EXPECT_EQ(stored(s.id).lastRun, (Schedule::Run{oslo(6, 1, 9, 0), std::nullopt, Outcome::stopped}));
    ASSERT_EQ(notices.posted.size(), 1);
    EXPECT_EQ(notices.posted.first().body, QStringLiteral("Stopped. Open O.ru to see why."));
    EXPECT_FALSE(notices.posted.first().conversationId);
    now = oslo(6, 1, 9, 2);
    EXPECT_TRUE(runs->checkDue().refused.isEmpty());
    EXPECT_EQ(notices.posted.size(), 1);
}

TEST_F(RunsTest, AFireMoreThanSixHoursLateIsMissedSilentlyAndTheNextDayRuns)
{
    attach();
    const Schedule s = add(QStringLiteral("News"), 9);
    // Six hours after 09:00 is 15:00:00, so this is one second too late. The result is empty
    // because a missed fire counts neither as started nor as refused.
    now = oslo(6, 1, 15, 0, 1);
    EXPECT_EQ(runs->checkDue(), ScheduledRunsService::DueResult{});
    EXPECT_EQ(stored(s.id).lastRun, (Schedule::Run{oslo(6, 1, 9, 0), std::nullopt, Outcome::missed}));
    EXPECT_TRUE(stored(s.id).enabled);
    EXPECT_TRUE(notices.posted.isEmpty());
    now = oslo(6, 2, 9, 0, 30);
    EXPECT_EQ(runs->checkDue().started, QSet<QUuid>{s.id});
}

TEST_F(RunsTest, AOneTimeScheduleGoesOffWhenTheClockHandlesItButNotOnRunNow)
{
    attach();
    const Schedule once = add(QStringLiteral("Once"), 9, 0, Schedule::Repeat::once);
    now = oslo(6, 1, 8, 30);
    // Without a fire time this is a run on demand. It leaves the switch and the claimed mark
    // alone, so the 09:00 fire below still starts a run of its own.
    ASSERT_TRUE(runs->start(stored(once.id), std::nullopt));
    EXPECT_TRUE(stored(once.id).enabled);
    now = oslo(6, 1, 9, 0);
    EXPECT_EQ(runs->checkDue().started, QSet<QUuid>{once.id});
    EXPECT_FALSE(stored(once.id).enabled);

    const Schedule missed = add(QStringLiteral("Missed"), 9, 30, Schedule::Repeat::once);
    now = oslo(6, 22, 12, 0); // three weeks on: no look-back bound, and missed
    runs->checkDue();
    EXPECT_EQ(stored(missed.id).lastRun->outcome, Outcome::missed);
    EXPECT_FALSE(stored(missed.id).enabled);
}

TEST_F(RunsTest, WhileWashingNothingIsCheckedAndBeforeAttachDueRunsWaitButMissesAreRecorded)
{
    const Schedule due = add(QStringLiteral("Due"), 9);
    // This schedule was added at 08:00, so its first fire is 01:00 the next day. At 09:05 that is
    // more than eight hours late and missed, while the other schedule's 09:00 is five minutes late
    // and can still run.
    const Schedule old = add(QStringLiteral("Old"), 1);
    now = oslo(6, 2, 9, 5);
    const auto before = runs->checkDue();
    EXPECT_EQ(before.refused, QSet<QUuid>{due.id});
    EXPECT_EQ(stored(old.id).lastRun->outcome, Outcome::missed);
    // The fire is reported as refused but nothing is recorded, unlike a refusal for lack of
    // consent. If it were marked as handled here, the check after attaching would have nothing
    // left to start.
    EXPECT_FALSE(stored(due.id).lastRun);

    attach();
    runs->setWashing(true);
    // Washing stops checks, saves and deletes alike, so nothing can write to the store while it is
    // being emptied. None of these calls marks the fire as handled.
    EXPECT_EQ(runs->checkDue(), ScheduledRunsService::DueResult{});
    EXPECT_EQ(runs->save(due), TaskScheduleSeams::notSavedMessage());
    EXPECT_EQ(runs->remove(due.id), TaskScheduleSeams::notSavedMessage());
    runs->setWashing(false);
    // The fire waited and is still in time.
    EXPECT_EQ(runs->checkDue().started, QSet<QUuid>{due.id});
}

// ---------------------------------------------------------------- saving and deleting

TEST_F(RunsTest, TheFirstScheduleOfAnEmptyStoreAsksForNoticesEachTime)
{
    const Schedule first = add(QStringLiteral("First"), 9);
    EXPECT_EQ(notices.permissionAsks, 1);
    add(QStringLiteral("Second"), 10);
    EXPECT_EQ(notices.permissionAsks, 1);
    // The loop removes schedules from the store, so it runs over a copy of the list.
    const QList<Schedule> all = store.schedules();
    for (const Schedule &s : all)
        ASSERT_EQ(runs->remove(s.id), std::nullopt);
    add(QStringLiteral("Again"), 9);
    // Permission is asked when a schedule goes into an empty store, not once per install: the
    // second schedule does not ask, the first one after deleting all does.
    EXPECT_EQ(notices.permissionAsks, 2);
    EXPECT_EQ(store.schedule(first.id), std::nullopt);
}

TEST_F(RunsTest, AnEditThatKeepsTheTimingKeepsTheSwitchAndTheMarks)
{
    attach();
    Schedule s = add(QStringLiteral("  News  "), 9);
    EXPECT_EQ(s.label, QStringLiteral("News")); // trimmed, ask as typed
    EXPECT_EQ(s.armedAt, now);
    now = oslo(6, 1, 9, 0);
    runs->checkDue();
    // The switch is changed in the store directly. The run before it matters too, since it fills
    // claimedAt and lastRun; otherwise the comparisons below would hold between empty values.
    ASSERT_TRUE(store.update(s.id, [&](Schedule &stored) { stored.setEnabled(false, now); }));
    const Schedule off = stored(s.id);

    now = oslo(6, 3, 12, 0);
    Schedule relabelled = off;
    relabelled.label = QStringLiteral("Evening news");
    relabelled.enabled = true;  // the editor never changes the switch
    relabelled.lastRun.reset(); // nor the run record
    // For a known id with the same timing, the service takes the texts from the argument and keeps
    // switch, marks and run record from the store. The argument may be a stale copy, and writing
    // all of it would undo a run recorded meanwhile.
    ASSERT_EQ(runs->save(relabelled), std::nullopt);
    EXPECT_FALSE(stored(s.id).enabled);
    EXPECT_EQ(stored(s.id).armedAt, off.armedAt);
    EXPECT_EQ(stored(s.id).claimedAt, off.claimedAt);
    EXPECT_EQ(stored(s.id).lastRun, off.lastRun);

    // New timing makes it a schedule yet to fire: it is switched on, armed now, and the claimed
    // mark is dropped because it belonged to the old time.
    Schedule retimed = stored(s.id);
    retimed.minute = 15;
    ASSERT_EQ(runs->save(retimed), std::nullopt);
    EXPECT_TRUE(stored(s.id).enabled);
    EXPECT_EQ(stored(s.id).armedAt, now);
    EXPECT_FALSE(stored(s.id).claimedAt);
}

TEST_F(RunsTest, DeletingAScheduleWithARunInFlightLetsItGoQuietly)
{
    attach();
    const Schedule s = add(QStringLiteral("News"), 9);
    now = oslo(6, 1, 9, 0);
    runs->checkDue();
    const QUuid conversation = chat->order.first();
    ASSERT_TRUE(chat->holds(conversation));
    // The start of the run has already withdrawn this schedule's notices. Clearing the list makes
    // the nine identifiers below those of the deletion alone.
    notices.withdrawn.clear();
    ASSERT_EQ(runs->remove(s.id), std::nullopt);
    EXPECT_FALSE(chat->holds(conversation));
    EXPECT_EQ(notices.withdrawn, ScheduleNotices::withdrawIdentifiers({s.id}));
    EXPECT_EQ(notices.withdrawn.size(), 9);
    // The answer ends after the schedule was deleted, as it can when a turn is still running. With
    // the pending run gone, the late call must find nothing to settle or to tell.
    chat->settleAnswer(conversation, QStringLiteral("done"));
    runs->turnEnded(conversation);
    EXPECT_TRUE(notices.posted.isEmpty());
    EXPECT_TRUE(store.pending().isEmpty());
}

TEST_F(RunsTest, TheWashWithdrawsLetsGoAndRemovesTheFolder)
{
    attach();
    const Schedule s = add(QStringLiteral("News"), 9);
    now = oslo(6, 1, 9, 0);
    runs->checkDue();
    EXPECT_TRUE(runs->erase());
    EXPECT_TRUE(chat->heldIds.isEmpty());
    EXPECT_TRUE(store.schedules().isEmpty());
    // The identifier with suffix 7 is the last of the nine, so finding it shows that the numbered
    // ones were withdrawn too. The names come from the schedules, so they have to be collected
    // before the store is emptied.
    EXPECT_TRUE(notices.withdrawn.contains(ScheduleNotices::fireIdentifier(s.id, 7)));
    EXPECT_FALSE(QFileInfo::exists(store.folder()));
    EXPECT_TRUE(runs->erase()); // nothing left is still "gone"
}

// ---------------------------------------------------------------- outcomes

namespace {

class OutcomeTest : public RunsTest
{
protected:
    // A started run of a daily 09:00 schedule.
    QUuid started()
    {
        attach();
        schedule = add(QStringLiteral("News"), 9);
        now = oslo(6, 1, 9, 0);
        runs->checkDue();
        // The check has just started one run, so the last conversation in the chat is the one that
        // belongs to `schedule`.
        return chat->order.last();
    }
    Schedule schedule;
};

} // namespace

TEST_F(OutcomeTest, AnAnswerThatFinishesIsDoneAndToldOnce)
{
    const QUuid conversation = started();
    // The call alone does not decide anything. The service reads the messages, and an answer that
    // is still streaming in a held conversation has no outcome yet, so the run stays pending and
    // held.
    runs->turnEnded(conversation); // still streaming: nothing yet
    EXPECT_TRUE(notices.posted.isEmpty());
    EXPECT_TRUE(chat->holds(conversation));
    chat->settleAnswer(conversation, QStringLiteral("done"));
    runs->turnEnded(conversation);
    EXPECT_FALSE(chat->holds(conversation));
    EXPECT_TRUE(store.pending().isEmpty());
    EXPECT_EQ(stored(schedule.id).lastRun->outcome, Outcome::done);
    ASSERT_EQ(notices.posted.size(), 1);
    EXPECT_EQ(notices.posted.first(),
              (ScheduleNoticeRequest{ScheduleNotices::runIdentifier(schedule.id), QStringLiteral("News"),
                                     QStringLiteral("Done. Open O.ru to read it."), conversation}));
    // A repeated call finds no pending run any more. This is what keeps the notice to one, since
    // the fake chat still reports a finished answer.
    runs->turnEnded(conversation);
    EXPECT_EQ(notices.posted.size(), 1);
}

TEST_F(OutcomeTest, AnAnswerThatFailsIsStopped)
{
    const QUuid conversation = started();
    chat->settleAnswer(conversation, QStringLiteral("error"));
    runs->turnEnded(conversation);
    EXPECT_EQ(stored(schedule.id).lastRun->outcome, Outcome::stopped);
    ASSERT_EQ(notices.posted.size(), 1);
    EXPECT_EQ(notices.posted.first().body, QStringLiteral("Stopped. Open O.ru to see why."));
}

TEST_F(OutcomeTest, AnErrandThatWaitsIsToldOnceThenAgainWhenItEnds)
{
    const QUuid conversation = started();
    OruTask errand;
    errand.conversationId = conversation;
    errand.status = TaskStatus::running;
    // The service asks the chat for the errand's status when the turn ends. A running errand keeps
    // the run pending without an outcome, but the hold on the chat is released because no answer
    // needs it.
    chat->errands.insert(conversation, TaskStatus::running);
    runs->turnEnded(conversation); // the errand carries the run now
    EXPECT_FALSE(chat->holds(conversation));
    EXPECT_TRUE(notices.posted.isEmpty());
    EXPECT_TRUE(runs->isScheduledConversation(conversation));

    errand.status = TaskStatus::approving;
    runs->errandChanged(errand);
    // The errand goes from approving to waiting with no running between them. Both count as
    // waiting and the run is already marked as told, so the second one posts nothing.
    errand.status = TaskStatus::waiting; // asks again without running between
    runs->errandChanged(errand);
    ASSERT_EQ(notices.posted.size(), 1);
    EXPECT_EQ(notices.posted.last().body, QStringLiteral("Oru needs you. Open O.ru to answer."));
    EXPECT_TRUE(store.pending().first().told);
    // Waiting runs still count as scheduled for the errand side.
    EXPECT_TRUE(runs->isScheduledConversation(conversation));

    errand.status = TaskStatus::paused;
    runs->errandChanged(errand);
    // A paused errand neither ends the run nor opens it again, and the outcome stays waiting.
    EXPECT_EQ(stored(schedule.id).lastRun->outcome, Outcome::waiting);

    errand.status = TaskStatus::running; // approved: open again
    runs->errandChanged(errand);
    EXPECT_FALSE(stored(schedule.id).lastRun->outcome);
    // Running again clears the told mark together with the outcome. The end of the errand can then
    // post the second notice, which the count of two below confirms.
    EXPECT_FALSE(store.pending().first().told);

    errand.status = TaskStatus::done;
    runs->errandChanged(errand);
    ASSERT_EQ(notices.posted.size(), 2);
    EXPECT_EQ(notices.posted.last().body, QStringLiteral("Done. Open O.ru to read it."));
    EXPECT_EQ(stored(schedule.id).lastRun->outcome, Outcome::done);
}

TEST_F(OutcomeTest, AnErrandStoppedWhileItWaitsTellsNothingMore)
{
    const QUuid conversation = started();
    OruTask errand;
    errand.conversationId = conversation;
    errand.status = TaskStatus::approving;
    runs->errandChanged(errand);
    errand.status = TaskStatus::stopped;
    runs->errandChanged(errand);
    // The one notice is the question from before. The outcome still changes to stopped and the
    // pending run goes, but a run that ends as stopped straight from waiting adds no second
    // notice.
    EXPECT_EQ(notices.posted.size(), 1);
    EXPECT_EQ(stored(schedule.id).lastRun->outcome, Outcome::stopped);
    EXPECT_TRUE(store.pending().isEmpty());
}

TEST_F(OutcomeTest, TheHooksOfChatAndErrandsReachTheRuns)
{
    const QUuid conversation = started();
    chat->settleAnswer(conversation, QStringLiteral("done"));
    ASSERT_TRUE(ChatSession::turnEndedHook());
    ChatSession::turnEndedHook()(conversation);
    EXPECT_EQ(stored(schedule.id).lastRun->outcome, Outcome::done);
    EXPECT_FALSE(TaskScheduleSeams::isScheduledConversation(conversation));
    // Destroying the service must take its hook out again. The hook is static and would otherwise
    // call into an object that no longer exists at the end of the next turn.
    runs.reset();
    EXPECT_FALSE(ChatSession::turnEndedHook());
}

// The program quit in the middle of runs; the sweep at attach takes them up.
TEST_F(RunsTest, TheSweepAtAttachTakesUpWhatCanGoOnAndSettlesTheRest)
{
    const Schedule s = add(QStringLiteral("News"), 9);
    struct Run
    {
        QString name;
        QList<ScheduleMessageFacts> messages;
        bool live = false;
    };
    const QUuid liveAnswer = QUuid::createUuid();
    // The first two cases differ in the last flag alone, which says whether a broken answer can be
    // taken up again. The live case streams in this process and needs no resume. A queued question
    // has not been answered yet and stays open, and the deleted case has no conversation at all.
    const QList<Run> cases{
        {QStringLiteral("resumable"),
         {{QUuid::createUuid(), QStringLiteral("assistant"), QStringLiteral("streaming"), false, true}}},
        {QStringLiteral("unresumable"),
         {{QUuid::createUuid(), QStringLiteral("assistant"), QStringLiteral("streaming"), false, false}}},
        {QStringLiteral("live"), {{liveAnswer, QStringLiteral("assistant"), QStringLiteral("streaming")}}, true},
        {QStringLiteral("queued"), {{QUuid::createUuid(), QStringLiteral("user"), QStringLiteral("queued")}}},
        {QStringLiteral("deleted"), {}},
    };
    QHash<QString, QUuid> ids;
    QList<PendingRun> pending;
    for (const Run &run : cases) {
        const QUuid id = QUuid::createUuid();
        ids.insert(run.name, id);
        // operator[] would create the conversation just by being used, and the deleted case needs
        // it to be absent from the chat.
        if (run.name != QLatin1String("deleted"))
            chat->conversations[id].messages = run.messages;
        if (run.live)
            chat->liveAnswers.insert(liveAnswer);
        pending.append({id, s.id, false});
    }
    // The runs are written before attaching, as a program that quit would have left them. At 08:00
    // the 09:00 schedule is not due, so what follows comes from the sweep and not from a new run.
    ASSERT_TRUE(store.write(store.schedules(), pending));
    attach();
    EXPECT_TRUE(chat->holds(ids.value(QStringLiteral("resumable"))));
    EXPECT_EQ(chat->resumes, 1);
    // Five runs are swept and the flags are refreshed once, so the refresh belongs to the sweep as
    // a whole.
    EXPECT_EQ(chat->flagRefreshes, 1);
    QSet<QUuid> open;
    for (const PendingRun &run : store.pending())
        open.insert(run.conversationId);
    EXPECT_EQ(open, (QSet<QUuid>{ids.value(QStringLiteral("resumable")), ids.value(QStringLiteral("live")),
                                 ids.value(QStringLiteral("queued"))}));
    // Two runs were told they stopped (the unresumable and the deleted one).
    EXPECT_EQ(notices.posted.size(), 2);
    // The resumed answer ends; its outcome follows.
    chat->settleAnswer(ids.value(QStringLiteral("resumable")), QStringLiteral("done"));
    runs->turnEnded(ids.value(QStringLiteral("resumable")));
    // Three runs were left open, and the resumed one now ends, which leaves the live and the
    // queued one.
    EXPECT_EQ(store.pending().size(), 2);
}

TEST_F(RunsTest, ARunWhoseScheduleIsGoneEndsWithoutANotice)
{
    attach();
    const QUuid conversation = QUuid::createUuid();
    chat->heldIds.insert(conversation);
    // The pending run is planted after attaching, out of reach of the sweep. Its schedule id
    // matches nothing in the empty list, so there is no label for a notice and no record for the
    // outcome.
    ASSERT_TRUE(store.write({}, QList<PendingRun>{{conversation, QUuid::createUuid(), false}}));
    runs->settle(conversation, Outcome::done);
    EXPECT_TRUE(store.pending().isEmpty());
    EXPECT_FALSE(chat->holds(conversation));
    EXPECT_TRUE(notices.posted.isEmpty());
}

TEST(ScheduledRunsOutcome, MessagesDecideTheOutcome)
{
    using F = ScheduleMessageFacts;
    const auto answer = [](const QString &status, bool gone = false) {
        return F{QUuid::createUuid(), QStringLiteral("assistant"), status, gone};
    };
    const F question{QUuid::createUuid(), QStringLiteral("user"), QStringLiteral("done")};
    const F queued{QUuid::createUuid(), QStringLiteral("user"), QStringLiteral("queued")};
    struct Case
    {
        QList<F> messages;
        bool held;
        std::optional<Outcome> outcome;
    };
    // Streaming depends on the hold: held means still at work, not held means that it broke off,
    // which is stopped. A queued answer or question leaves the outcome open. A question after a
    // finished answer does not change done, but a question with no answer at all is stopped, as is
    // an empty conversation. A status that is not known counts as done.
    const QList<Case> cases{
        {{}, true, Outcome::stopped},
        {{answer(QStringLiteral("done")), question}, true, Outcome::done},
        {{answer(QStringLiteral("error"))}, true, Outcome::stopped},
        {{answer(QStringLiteral("streaming"))}, true, std::nullopt},
        {{answer(QStringLiteral("streaming"))}, false, Outcome::stopped},
        {{answer(QStringLiteral("queued"))}, true, std::nullopt},
        {{answer(QStringLiteral("whatever"))}, false, Outcome::done},
        {{answer(QStringLiteral("error"), true), answer(QStringLiteral("done"))}, true, Outcome::done},
        {{queued}, false, std::nullopt},
        {{question}, true, Outcome::stopped},
    };
    for (qsizetype i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ScheduledRunsService::outcome(cases.at(i).messages, cases.at(i).held), cases.at(i).outcome)
            << "case " << i;
    // The last three flags decide. The first must be set. The second prevents a resume by itself,
    // and the third lifts that again: true, false, false resumes; true, true, false does not;
    // true, true, true does.
    EXPECT_TRUE(ScheduledRunsService::canResume(F{{}, {}, {}, false, true, false, false}));
    EXPECT_FALSE(ScheduledRunsService::canResume(F{{}, {}, {}, false, true, true, false}));
    EXPECT_TRUE(ScheduledRunsService::canResume(F{{}, {}, {}, false, true, true, true}));
    EXPECT_FALSE(ScheduledRunsService::canResume(F{{}, {}, {}, false, false, false, false}));
}

// ---------------------------------------------------------------- the timer

namespace {

class TimerTest : public RunsTest
{
protected:
    // The base class has built the service by the time it is dereferenced here. The timer is
    // declared after the clock, the wake source and the zone watch, so it is built last and goes
    // first, while everything it refers to still exists.
    TimerTest() : timer(*runs, clock, sleepWake, &zoneWatch) {}

    ManualClock clock;
    TestSleepWake sleepWake;
    TestZoneWatch zoneWatch;
    ScheduleTimer timer;
};

} // namespace

TEST_F(TimerTest, StartChecksAtOnceThenEveryMinuteOnce)
{
    const Schedule s = add(QStringLiteral("News"), 9);
    now = oslo(6, 1, 9, 0, 10);
    timer.start(chat);
    // The second start must neither check again nor set up a second minute tick. A doubled tick
    // would show below as two extra checks per minute.
    timer.start(chat);
    EXPECT_EQ(timer.checks(), 1);
    EXPECT_TRUE(stored(s.id).lastRun); // came due while closed: handled at start
    clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(timer.checks(), 1);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(timer.checks(), 2);
    clock.advance(std::chrono::minutes(3));
    // Two checks so far and three more minutes give five. There is still one conversation, because
    // the first check marked the 09:00 fire as handled and the later ones find nothing due.
    EXPECT_EQ(timer.checks(), 5);
    EXPECT_EQ(chat->order.size(), 1);
}

TEST_F(TimerTest, AWakeAfterAWeekAsleepRunsWhatIsInTimeAndRecordsTheRestAsMissed)
{
    const Schedule recent = add(QStringLiteral("Recent"), 9);
    const Schedule older = add(QStringLiteral("Older"), 4);
    timer.start(chat);
    // Asleep from Monday 08:00 to the next Monday 11:00: the continuous
    // clock and the ticks go on only after the wake.
    now = oslo(6, 8, 11, 0);
    // The manual clock is not advanced, so the second check can only come from the wake itself.
    // Waiting for the next tick would delay the run after a real sleep.
    sleepWake.simulateWake();
    EXPECT_EQ(timer.checks(), 2);
    // 09:00 was two hours ago: it runs, once, for today only.
    EXPECT_EQ(chat->order.size(), 1);
    // The schedule fired on each day of the week asleep, but one check handles the latest fire
    // alone. The earlier days leave neither a conversation nor a missed record of their own.
    EXPECT_EQ(stored(recent.id).lastRun->at, oslo(6, 8, 9, 0));
    EXPECT_FALSE(stored(recent.id).lastRun->outcome);
    // 04:00 was seven hours ago: missed, without a word.
    EXPECT_EQ(stored(older.id).lastRun, (Schedule::Run{oslo(6, 8, 4, 0), std::nullopt, Outcome::missed}));
    EXPECT_TRUE(notices.posted.isEmpty());
}

TEST_F(TimerTest, AWallClockMovedBackRunsNothingTwice)
{
    const Schedule s = add(QStringLiteral("News"), 9);
    now = oslo(6, 11, 9, 0, 5);
    timer.start(chat);
    ASSERT_EQ(chat->order.size(), 1);
    // The clock is set back a day and a half; the minutes go on.
    now = oslo(6, 9, 21, 0);
    // At 21:00 two days earlier the latest fire is that day's 09:00, which lies before the claimed
    // mark. It counts as handled, although the wall clock has only just passed it again.
    clock.advance(std::chrono::minutes(1));
    now = oslo(6, 11, 9, 0, 30);
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(chat->order.size(), 1);
    // The mark did not follow the clock backwards. When the same 09:00 comes round a second time
    // it equals the mark, so it does not run again.
    EXPECT_EQ(stored(s.id).claimedAt, oslo(6, 11, 9, 0));
    // The next day's 09:00 is the first fire later than the mark, so the schedule goes on as usual
    // after the clock was moved.
    now = oslo(6, 12, 9, 0, 30);
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(chat->order.size(), 2);
}

TEST_F(TimerTest, AChangeOfTimeZoneChecksAtOnce)
{
    timer.start(chat);
    zoneWatch.simulateChange();
    // One check is from the start and one from the zone change, as the clock was never advanced. A
    // new zone moves every fire to another moment, which may already have come.
    EXPECT_EQ(timer.checks(), 2);
}

} // namespace ScheduledRunsTests
