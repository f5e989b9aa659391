// The schedules file and the store over it: the schedule's rules and JSON
// form, the whole-file write, the limit of twenty, the run records, and what
// a file that does not read fully (or comes from a later version) costs.
#include "oru/Schedules/ScheduleStore.h"

#include "oru/Errands/Runtime/TaskScheduleSeams.h"
#include "oru/Platform/Json.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ScheduleStoreTests {

namespace {

using Outcome = Schedule::Run::Outcome;

// The zone is fixed to UTC, so results do not depend on the machine's own zone. The times have
// whole seconds, as the JSON form does; a fraction would not survive the round trip and the
// equality checks would fail.
QDateTime at(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2026, 6, day), QTime(hour, minute), QTimeZone::utc());
}

// The result passes every rule of problem(), so a test that changes one field sees the effect of
// that field alone. The list of days is left empty, which a daily schedule allows and Repeat::days
// does not.
Schedule make(const QString &label, int hour = 9)
{
    Schedule s;
    s.id = QUuid::createUuid();
    s.label = label;
    s.ask = QStringLiteral("What is new today?");
    s.hour = hour;
    s.minute = 0;
    s.repeat = Schedule::Repeat::daily;
    s.createdAt = at(1, 8);
    s.armedAt = at(1, 8);
    return s;
}

// A file that cannot be opened gives the same empty bytes as an empty file. Tests that need to
// tell the two apart ask QFile::exists instead.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// This bypasses the store, so a test can plant bytes that the store would not write itself. The
// file is closed when the function returns, and the content is then complete for a store opened
// afterwards. A failed ASSERT here leaves this helper but not the test that called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class StoreTest : public ::testing::Test
{
protected:
    // The Schedules folder does not exist at first, so a store's first write has to make it. The
    // temporary directory belongs to the fixture, which gives each test its own and removes it at
    // the end.
    QString file() const { return m_dir.filePath(QStringLiteral("Schedules/schedules.json")); }
    QTemporaryDir m_dir;
};

} // namespace

// ---------------------------------------------------------------- the schedule's rules

TEST(ScheduleRules, ProblemsComeInTheirOrderWithTheirSentences)
{
    struct Case
    {
        std::function<void(Schedule &)> change;
        std::optional<QString> sentence;
    };
    // The label is measured after trimming: two blanks, sixty letters and two blanks are 64
    // characters and still pass. Length counts what a reader sees as characters, so the family
    // emoji, five code points and eight UTF-16 units, counts as one; sixty of them are 480 units
    // and pass. The ask may have exactly 50,000 characters. Repeat::days fails because make()
    // leaves the days empty, while weekdays needs none.
    const QList<Case> cases{
        {[](Schedule &s) { s.label = QStringLiteral("   \n"); }, QStringLiteral("Write a label.")},
        {[](Schedule &s) { s.label = QString(61, QLatin1Char('a')); },
         QStringLiteral("Write a label of 60 characters or fewer.")},
        {[](Schedule &s) { s.label = QStringLiteral("  ") + QString(60, QLatin1Char('a')) + QStringLiteral("  "); },
         std::nullopt},
        // Sixty emoji of several code points each are sixty characters.
        {[](Schedule &s) { s.label = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467").repeated(60); },
         std::nullopt},
        {[](Schedule &s) { s.ask = QStringLiteral("\n\n"); }, QStringLiteral("Write the ask.")},
        {[](Schedule &s) { s.ask = QString(50000, QLatin1Char('x')); }, std::nullopt},
        {[](Schedule &s) { s.ask = QString(50001, QLatin1Char('x')); },
         QStringLiteral("That message is too long to send. Keep it under 50,000 characters.")},
        {[](Schedule &s) { s.hour = 24; }, QStringLiteral("Choose a time.")},
        {[](Schedule &s) { s.minute = 60; }, QStringLiteral("Choose a time.")},
        {[](Schedule &s) { s.hour = -1; }, QStringLiteral("Choose a time.")},
        {[](Schedule &s) { s.repeat = Schedule::Repeat::days; }, QStringLiteral("Choose at least one day.")},
        {[](Schedule &s) { s.repeat = Schedule::Repeat::weekdays; }, std::nullopt},
        // The first failing rule wins.
        {[](Schedule &s) {
             // Two rules are broken at once here, and the label's sentence must be the one
             // returned, because the label is checked before the ask.
             s.label.clear();
             s.ask.clear();
         },
         QStringLiteral("Write a label.")},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        Schedule s = make(QStringLiteral("News"));
        cases.at(i).change(s);
        EXPECT_EQ(s.problem(), cases.at(i).sentence) << "case " << i;
    }
}

TEST(ScheduleRules, RecordingMovesTheHandledMarkForwardAndSwitchesAOneTimeScheduleOff)
{
    Schedule once = make(QStringLiteral("Once"));
    once.repeat = Schedule::Repeat::once;
    // On demand: nothing but the last run changes.
    once.record({at(2, 9), QUuid::createUuid(), std::nullopt}, std::nullopt);
    EXPECT_TRUE(once.enabled);
    EXPECT_FALSE(once.claimedAt);
    // The second argument names the fire that this run handles. Giving one moves claimedAt to it
    // and switches a one-time schedule off, even when the outcome is that the run was missed.
    once.record({at(3, 9), std::nullopt, Outcome::missed}, at(3, 9));
    EXPECT_FALSE(once.enabled);
    EXPECT_EQ(once.claimedAt, at(3, 9));
    // An earlier fire never moves the mark back.
    once.record({at(2, 9), std::nullopt, Outcome::missed}, at(2, 9));
    EXPECT_EQ(once.claimedAt, at(3, 9));
    // lastRun follows the latest call, not the latest time, so it goes back to day 2 while
    // claimedAt stays at day 3. Code that asks what has been handled must read claimedAt.
    EXPECT_EQ(once.lastRun->at, at(2, 9));

    Schedule daily = make(QStringLiteral("Daily"));
    daily.enabled = false;
    daily.setEnabled(true, at(5, 10));
    // Switching on stamps armedAt with the given time; switching off, tested next, leaves it
    // alone. The field therefore tells when the schedule was last armed, not when it was last
    // toggled.
    EXPECT_EQ(daily.armedAt, at(5, 10));
    daily.setEnabled(false, at(6, 10));
    EXPECT_FALSE(daily.enabled);
    EXPECT_EQ(daily.armedAt, at(5, 10));
}

TEST(ScheduleRules, TimingDiffersOnTimeRepeatAndTheSetOfDays)
{
    Schedule a = make(QStringLiteral("A"));
    a.repeat = Schedule::Repeat::days;
    a.days = {1, 3};
    Schedule b = a;
    // Days compare as a set, so order and repetition do not count: {3, 1, 1} equals {1, 3}. The
    // label and the switch are changed along with them to show that they are no part of the
    // timing.
    b.days = {3, 1, 1};
    b.label = QStringLiteral("Other");
    b.enabled = false;
    EXPECT_FALSE(Schedule::timingDiffers(a, b));
    b.days = {3};
    EXPECT_TRUE(Schedule::timingDiffers(a, b));
    // Starting again from a copy keeps each difference on its own; otherwise the days changed
    // above would already make the answer true.
    b = a;
    b.minute = 5;
    EXPECT_TRUE(Schedule::timingDiffers(a, b));
    b = a;
    b.repeat = Schedule::Repeat::daily;
    EXPECT_TRUE(Schedule::timingDiffers(a, b));
}

// ---------------------------------------------------------------- the JSON form

TEST(ScheduleCodingTests, SchedulesRoundTripWithTheirExactKeys)
{
    Schedule s = make(QStringLiteral("Morning news"));
    s.repeat = Schedule::Repeat::days;
    // The days are out of order on purpose. The file keeps the order of the list, 3 as "wed"
    // before 1 as "mon", and the full equality check after decoding depends on that.
    s.days = {3, 1};
    s.lastRun = Schedule::Run{at(2, 9), QUuid::createUuid(), Outcome::waiting};
    s.claimedAt = at(2, 9);
    const QByteArray bytes = ScheduleCoding::encode({s}, {PendingRun{*s.lastRun->conversationId, s.id, true}});
    const Json::Value root = Json::parse(bytes);
    // Sorted keys put "pending" before "schedules" and "version", which makes the bytes the same
    // for the same content.
    EXPECT_EQ(root.begin().key(), "pending"); // sorted keys
    const Json::Value &stored = root["schedules"][0];
    EXPECT_EQ(stored["days"], Json::parse("[\"wed\",\"mon\"]"));
    EXPECT_EQ(stored["createdAt"], "2026-06-01T08:00:00Z");
    EXPECT_EQ(stored["id"].get<std::string>(), s.id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(stored["lastRun"]["outcome"], "waiting");
    // No blanks between tokens (the texts keep theirs).
    EXPECT_FALSE(bytes.contains("\": ") || bytes.contains(", \"") || bytes.contains('\n'));
    const ScheduleCoding::Contents back = ScheduleCoding::decode(bytes);
    ASSERT_EQ(back.state, ScheduleCoding::Contents::State::read);
    ASSERT_EQ(back.schedules.size(), 1);
    EXPECT_EQ(back.schedules.first(), s);
    // The decoded pending list is optional, so that a file without the key can be told from one
    // with an empty list. The told flag is set here to show that it survives as well.
    EXPECT_EQ(back.pending, (QList<PendingRun>{PendingRun{*s.lastRun->conversationId, s.id, true}}));

    // Weekdays are written without days; unknown day names are dropped.
    Schedule weekdays = make(QStringLiteral("Work"));
    weekdays.repeat = Schedule::Repeat::weekdays;
    // The day is a leftover that weekdays has no use for. It must not reach the file, and a
    // missing lastRun is left out rather than written as null.
    weekdays.days = {1};
    const Json::Value written = ScheduleCoding::toJson(weekdays);
    EXPECT_FALSE(written.contains("days"));
    EXPECT_FALSE(written.contains("lastRun"));
    EXPECT_TRUE(ScheduleCoding::scheduleFromJson(written).days.isEmpty());
    Json::Value odd = ScheduleCoding::toJson(s);
    // An unknown day name costs only that day and the schedule is still read with {1}. An unknown
    // repeat or outcome, by contrast, makes the whole schedule unread.
    odd["days"] = Json::parse("[\"mon\",\"xyz\"]");
    EXPECT_EQ(ScheduleCoding::scheduleFromJson(odd).days, QList<int>{1});
}

TEST(ScheduleCodingTests, OneBadScheduleCostsOnlyItself)
{
    const Schedule good = make(QStringLiteral("Good"));
    Json::Value badDate = ScheduleCoding::toJson(make(QStringLiteral("Bad date")));
    // The stored form has whole seconds, and the fraction alone is enough to make this date
    // unreadable. Each of the four bad entries starts from a valid schedule and is spoiled in one
    // place, so each failure has a single cause.
    badDate["createdAt"] = "2026-06-01T08:00:00.250Z";
    Json::Value badRepeat = ScheduleCoding::toJson(make(QStringLiteral("Bad repeat")));
    badRepeat["repeat"] = "hourly";
    Json::Value badOutcome = ScheduleCoding::toJson(make(QStringLiteral("Bad outcome")));
    badOutcome["lastRun"] = Json::parse(R"({"at":"2026-06-01T09:00:00Z","outcome":"lost"})");
    Json::Value missingAsk = ScheduleCoding::toJson(make(QStringLiteral("No ask")));
    missingAsk.erase("ask");
    const QByteArray bytes = ScheduleCoding::encode({good}, {}, {badDate, badRepeat, badOutcome, missingAsk});
    const ScheduleCoding::Contents contents = ScheduleCoding::decode(bytes);
    EXPECT_EQ(contents.state, ScheduleCoding::Contents::State::read);
    EXPECT_EQ(contents.schedules, QList<Schedule>{good});
    // Unread schedules come back as raw JSON beside the good ones. The store needs them in that
    // form to write them into the file again at its next save.
    EXPECT_EQ(contents.unreadSchedules.size(), 4);
    EXPECT_TRUE(contents.lostSomething());
}

TEST(ScheduleCodingTests, FilesOfOtherVersionsAndShapes)
{
    using State = ScheduleCoding::Contents::State;
    // The version must be the number 1; the text "1" and the number 0 do not count. A higher
    // version gets its own state, because the store refuses to write over such a file, while it
    // replaces an unreadable one after copying it aside. A missing list of schedules makes the
    // file unreadable too, rather than empty.
    const QList<std::pair<QByteArray, State>> cases{
        {R"({"version":1,"schedules":[]})", State::read},
        {R"({"version":2,"schedules":[]})", State::newer},
        {R"({"version":0,"schedules":[]})", State::unreadable},
        {R"({"version":"1","schedules":[]})", State::unreadable},
        {R"({"version":1})", State::unreadable},
        {R"([1,2])", State::unreadable},
        {"not json", State::unreadable},
    };
    for (const auto &[bytes, state] : cases)
        EXPECT_EQ(ScheduleCoding::decode(bytes).state, state) << bytes.toStdString();
    EXPECT_FALSE(ScheduleCoding::decode(R"({"version":1,"schedules":[]})").pending.has_value());
}

// ---------------------------------------------------------------- the store

TEST_F(StoreTest, AStoreWithoutPendingRunsWritesNoPendingKey)
{
    ScheduleStore store(file());
    EXPECT_TRUE(store.schedules().isEmpty());
    EXPECT_FALSE(QFile::exists(file())); // nothing written at creation
    const Schedule s = make(QStringLiteral("News"));
    EXPECT_EQ(store.save(s), std::nullopt);
    const Json::Value root = Json::parse(readAll(file()));
    EXPECT_FALSE(root.contains("pending"));
    EXPECT_EQ(root["version"], 1);
    // A second store on the same path stands for the next launch. It reads from the disk alone, so
    // it proves what was really written and not what the first store remembers. The absent pending
    // key becomes an empty list here.
    ScheduleStore again(file());
    EXPECT_EQ(again.schedules(), QList<Schedule>{s});
    EXPECT_TRUE(again.pending().isEmpty());
}

TEST_F(StoreTest, TwentyIsTheLimitForNewSchedulesNotForChanges)
{
    ScheduleStore store(file());
    QList<Schedule> twenty;
    for (int i = 0; i < ScheduleStore::kLimit; ++i)
        twenty.append(make(QStringLiteral("S%1").arg(i)));
    // write() puts down the whole list in one go, which fills the store to the limit without
    // twenty saves.
    ASSERT_TRUE(store.write(twenty));
    EXPECT_EQ(store.save(make(QStringLiteral("One more"))), TaskScheduleSeams::fullMessage());
    // The rules come first, even at the limit.
    Schedule blank = make(QString());
    EXPECT_EQ(store.save(blank), QStringLiteral("Write a label."));
    // The copy keeps its id, and save() takes a known id as a change: it replaces the schedule in
    // its place at index 7 and does not count it against the limit.
    Schedule changed = twenty.at(7);
    changed.label = QStringLiteral("Changed");
    EXPECT_EQ(store.save(changed), std::nullopt);
    EXPECT_EQ(store.schedules().at(7).label, QStringLiteral("Changed"));
    EXPECT_EQ(store.schedules().size(), ScheduleStore::kLimit);
}

// More than twenty in the file: every one is kept, and written back; only
// the first twenty run.
TEST_F(StoreTest, SchedulesPastTheLimitInTheFileAreKeptNotDropped)
{
    QList<Schedule> all;
    for (int i = 0; i < 25; ++i)
        all.append(make(QStringLiteral("S%1").arg(i)));
    writeFile(file(), ScheduleCoding::encode(all, {}));
    ScheduleStore store(file());
    EXPECT_EQ(store.schedules(), all);
    // Runnable means the first twenty in list order. Index 19 is the twentieth and still runs;
    // index 20 is the first beyond the limit. Deleting an earlier schedule therefore moves a later
    // one into the runnable part.
    EXPECT_EQ(store.runnable(), all.mid(0, 20));
    EXPECT_FALSE(store.isBeyondLimit(all.at(19).id));
    EXPECT_TRUE(store.isBeyondLimit(all.at(20).id));
    // Changing one schedule writes the whole list again. The 25 counted by the next store show
    // that the five beyond the limit are not cut off by that write.
    EXPECT_TRUE(store.update(all.at(3).id, [](Schedule &s) { s.enabled = false; }));
    ScheduleStore again(file());
    EXPECT_EQ(again.schedules().size(), 25);
    EXPECT_FALSE(again.schedules().at(3).enabled);
    // Adding stays refused until enough are deleted.
    EXPECT_EQ(store.save(make(QStringLiteral("New"))), TaskScheduleSeams::fullMessage());
}

// One bad date used to wipe every schedule at the next save.
TEST_F(StoreTest, AScheduleThatDoesNotReadIsKeptAndACopyOfTheFileStaysBeside)
{
    const Schedule good = make(QStringLiteral("Good"));
    Json::Value bad = ScheduleCoding::toJson(make(QStringLiteral("Bad")));
    bad["armedAt"] = "yesterday";
    const QByteArray original = ScheduleCoding::encode({good}, {}, {bad});
    writeFile(file(), original);
    ScheduleStore store(file());
    EXPECT_EQ(store.schedules(), QList<Schedule>{good});
    ASSERT_FALSE(store.keptCopy().isEmpty());
    // When single schedules do not read, the copy is a JSON array of just those entries, here one.
    // A file that is unreadable as a whole is copied byte for byte instead.
    const Json::Value kept = Json::parse(readAll(store.keptCopy()));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(Json::equivalent(kept[0], bad));
    // This save rewrites the file, the moment at which an unread schedule would be lost if the
    // store did not carry it along.
    EXPECT_EQ(store.save(make(QStringLiteral("Another"))), std::nullopt);
    // The next launch meets the same unread schedule and keeps no second copy.
    ScheduleStore next(file());
    EXPECT_EQ(next.keptCopy(), store.keptCopy());
    // Two files are the schedules file and one copy. The unread entry is still in the file at
    // every launch, so without recognising it the store would add another copy each time.
    EXPECT_EQ(QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files).size(), 2);
    const Json::Value root = Json::parse(readAll(file()));
    // The order is Good, Another and then the unread entry, since unread ones are written after
    // those that read. Its bad date comes back unchanged.
    ASSERT_EQ(root["schedules"].size(), 3u);
    EXPECT_EQ(root["schedules"][2]["armedAt"], "yesterday");
    EXPECT_EQ(root["schedules"][2]["label"], "Bad");
}

TEST_F(StoreTest, AnUnreadableFileIsCopiedAsideBeforeTheFirstWriteReplacesIt)
{
    writeFile(file(), "{\"version\":1,\"schedules\":[");
    ScheduleStore store(file());
    EXPECT_TRUE(store.schedules().isEmpty());
    // The copy already exists once the store is constructed, before anything is saved. A failure
    // later in the session can then no longer cost the old bytes.
    ASSERT_FALSE(store.keptCopy().isEmpty());
    EXPECT_EQ(readAll(store.keptCopy()), QByteArray("{\"version\":1,\"schedules\":["));
    EXPECT_EQ(store.save(make(QStringLiteral("Fresh"))), std::nullopt);
    EXPECT_EQ(ScheduleStore::load(file()).schedules.size(), 1);
}

TEST_F(StoreTest, AFileOfALaterVersionIsNeverOverwritten)
{
    const QByteArray later = R"({"version":2,"schedules":[{"id":"x"}],"future":true})";
    writeFile(file(), later);
    ScheduleStore store(file());
    EXPECT_TRUE(store.isNewerFile());
    EXPECT_TRUE(store.schedules().isEmpty());
    // All three ways of changing the store are tried: save() answers with a sentence, while
    // write() and remove() return false. The bytes are compared after the last of them, so a write
    // by any one would show.
    EXPECT_EQ(store.save(make(QStringLiteral("New"))), ScheduleStore::newerFileText());
    EXPECT_FALSE(store.write({make(QStringLiteral("Direct"))}));
    EXPECT_FALSE(store.remove(QUuid::createUuid()));
    EXPECT_EQ(readAll(file()), later);
    // The wash takes it with everything else; then the store starts afresh.
    EXPECT_TRUE(store.wash());
    EXPECT_FALSE(QFile::exists(file()));
    // The wash also clears the state that blocked writing. A store that only deleted the file
    // would go on refusing every save until the next launch.
    EXPECT_EQ(store.save(make(QStringLiteral("After the wash"))), std::nullopt);
}

TEST_F(StoreTest, AFailedWriteChangesNothingInMemory)
{
    // A file where the folder should be: the folder cannot be made.
    writeFile(m_dir.filePath(QStringLiteral("Blocked")), "x");
    ScheduleStore store(m_dir.filePath(QStringLiteral("Blocked/schedules.json")));
    QSignalSpy changed(&store, &ScheduleStore::schedulesChanged);
    EXPECT_EQ(store.save(make(QStringLiteral("News"))), TaskScheduleSeams::notSavedMessage());
    // The file is written before memory changes and before the signal goes out. If the order were
    // reversed, a schedule could be shown that is gone at the next launch.
    EXPECT_TRUE(store.schedules().isEmpty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(store.update(QUuid::createUuid(), [](Schedule &) {}));
}

TEST_F(StoreTest, ClaimSettleAndReopenKeepOneRunPerConversation)
{
    ScheduleStore store(file());
    const Schedule s = make(QStringLiteral("News"));
    ASSERT_EQ(store.save(s), std::nullopt);
    const QUuid conversation = QUuid::createUuid();
    // This is what a started run records: the conversation, no outcome yet, and the fire it
    // handles. claim() applies it together with the pending run, so both reach the file in the
    // same write.
    const auto recordRun = [&](Schedule &stored) {
        stored.record({at(2, 9), conversation, std::nullopt}, at(2, 9));
    };
    // A claim for a schedule that is gone writes nothing.
    const QByteArray before = readAll(file());
    EXPECT_FALSE(store.claim({conversation, QUuid::createUuid(), false}, recordRun));
    EXPECT_EQ(readAll(file()), before);

    const QUuid other = QUuid::createUuid();
    // Another pending run stands first in the list, so the checks below can show that settling and
    // reopening touch the given conversation alone. Its change function is empty and leaves
    // lastRun unset.
    ASSERT_TRUE(store.claim({other, s.id, false}, [](Schedule &) {}));
    ASSERT_TRUE(store.claim({conversation, s.id, false}, recordRun));
    ASSERT_TRUE(store.claim({conversation, s.id, false}, recordRun));
    // The conversation was claimed twice but is listed once, because a pending run is identified
    // by its conversation. A repeated claim must not leave a second entry that nobody would
    // settle.
    EXPECT_EQ(store.pending(), (QList<PendingRun>{{other, s.id, false}, {conversation, s.id, false}}));
    EXPECT_TRUE(store.ownsConversation(conversation));

    // Waiting is not an end: the pending run stays and is marked as told, so that no second notice
    // is sent. Settling it again in the same way changes nothing.
    ASSERT_TRUE(store.settle(conversation, s.id, Outcome::waiting));
    ASSERT_TRUE(store.settle(conversation, s.id, Outcome::waiting));
    EXPECT_EQ(store.pending().last(), (PendingRun{conversation, s.id, true}));
    EXPECT_TRUE(ScheduleStore::isWaiting(*store.schedule(s.id), conversation));

    // Reopening undoes both halves of the waiting state, the outcome and the told mark. If the
    // mark stayed, the run's end would pass without a notice.
    ASSERT_TRUE(store.reopen(conversation));
    EXPECT_EQ(store.pending().last(), (PendingRun{conversation, s.id, false}));
    EXPECT_FALSE(store.schedule(s.id)->lastRun->outcome);

    ASSERT_TRUE(store.settle(conversation, s.id, Outcome::stopped));
    // A final outcome stays; the pending run still goes.
    ASSERT_TRUE(store.settle(conversation, s.id, Outcome::done));
    EXPECT_EQ(store.schedule(s.id)->lastRun->outcome, Outcome::stopped);
    EXPECT_EQ(store.pending(), (QList<PendingRun>{{other, s.id, false}}));
    // Ownership has two sources: a pending run, or a last run without an outcome. Here the pending
    // run is gone and the last run has ended as stopped, so neither holds.
    EXPECT_FALSE(store.ownsConversation(conversation));

    // The last run with no outcome owns its conversation without a pending run.
    const QUuid third = QUuid::createUuid();
    ASSERT_TRUE(store.update(s.id, [&](Schedule &stored) { stored.lastRun = Schedule::Run{at(3, 9), third, {}}; }));
    EXPECT_TRUE(store.ownsConversation(third));

    // The run claimed first was still pending. Removing the schedule has to take its pending runs
    // with it, or they would point to a schedule that no longer exists.
    ASSERT_TRUE(store.remove(s.id));
    EXPECT_TRUE(store.pending().isEmpty());
}

TEST_F(StoreTest, AssigningAnEqualListTellsNobody)
{
    ScheduleStore store(file());
    const Schedule s = make(QStringLiteral("News"));
    QSignalSpy changed(&store, &ScheduleStore::schedulesChanged);
    store.setSchedules({s});
    // The second call assigns the same value and must stay silent. The count of one comes from the
    // first call alone, which replaced the empty list.
    store.setSchedules({s});
    EXPECT_EQ(changed.count(), 1);
    Schedule other = s;
    other.ask = QStringLiteral("Something else");
    store.setSchedules({other});
    EXPECT_EQ(changed.count(), 2);
}

} // namespace ScheduleStoreTests
