/*
 * Checks the journal that notes a tool call on the errand and saves it before the call is made, so
 * that a restart can tell what may already have happened. A tool with a price goes to inFlight and
 * adds its price to unconfirmedMicro; one without goes to startedCall. Settling a charged call
 * takes the price off again, while a call cut short by a crash is dropped with its money left
 * unconfirmed. The tests share a fixed errand and a save hook that can fail, and the journal's
 * whole state lives on the errand.
 */
#include "oru/Errands/Runtime/TaskPaidCallJournal.h"

#include "oru/Platform/Async.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace TaskPaidCallJournalTests {

using namespace TaskPaidCallJournal;

namespace {

// The price list of the paid web tools.
const QMap<QString, qint64> kPrices{{QStringLiteral("web_search"), 24'600}, {QStringLiteral("read_page"), 10'250}};

// The id is fixed because the call key test at the end spells it out; it is written in lower case
// here and expected in upper case there.
OruTask errand()
{
    OruTask task;
    task.id = QUuid(QStringLiteral("{6f1c2a4e-9b3d-4c5a-8e7f-0a1b2c3d4e5f}"));
    task.ask = QStringLiteral("Find flights");
    task.title = task.ask;
    task.createdAt = task.updatedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    return task;
}

// A save that writes the record as the store would and keeps the last copy.
struct RecordingSave
{
    bool succeeds = true;
    int calls = 0;
    std::optional<OruTask> onDisk;

    // The returned function holds references to this object and to the errand, so both must
    // outlive it. It has to be given the same errand that is being journaled: it then writes the
    // state as changed by the journal, not a copy from before.
    SaveWithRollBack hook(const OruTask &task)
    {
        return [this, &task](const std::function<void()> &rollBack) {
            ++calls;
            if (!succeeds) {
                // On failure the save itself runs the roll back before returning false, so the
                // errand is already restored when the journal learns that the save failed.
                rollBack();
                return false;
            }
            // Going through JSON text and back means that a journal field missing from the stored
            // form would fail the tests, which copying the errand would hide.
            onDisk = OruTask::fromJson(Json::parse(Json::write(task.toJson())));
            return true;
        };
    }
};

// The errand's three journal fields before and after one start. An absent value is distinct from 0
// in these comparisons.
struct StartCase
{
    std::string name;
    QString tool;
    std::optional<QString> startedBefore;
    std::optional<TaskPaidCall> inFlightBefore;
    std::optional<qint64> unconfirmedBefore;
    std::optional<QString> startedAfter;
    std::optional<TaskPaidCall> inFlightAfter;
    std::optional<qint64> unconfirmedAfter;
};

// Lets GoogleTest print a failing case by its name instead of as raw bytes.
std::ostream &operator<<(std::ostream &out, const StartCase &c) { return out << c.name; }

class TaskPaidCallJournalStart : public testing::TestWithParam<StartCase>
{
};

TEST_P(TaskPaidCallJournalStart, JournalsTheCallAndSavesItBeforeItTakesEffect)
{
    const StartCase &c = GetParam();
    OruTask task = errand();
    task.startedCall = c.startedBefore;
    task.inFlight = c.inFlightBefore;
    task.unconfirmedMicro = c.unconfirmedBefore;
    RecordingSave save;

    journalCallStart(task, QStringLiteral("call-2"), c.tool, kPrices, false, save.hook(task));

    EXPECT_EQ(task.startedCall, c.startedAfter);
    EXPECT_EQ(task.inFlight, c.inFlightAfter);
    EXPECT_EQ(task.unconfirmedMicro, c.unconfirmedAfter);
    ASSERT_EQ(save.calls, 1);
    ASSERT_TRUE(save.onDisk);
    EXPECT_EQ(save.onDisk->startedCall, c.startedAfter) << "the journal is on disk before the call goes on";
    EXPECT_EQ(save.onDisk->inFlight, c.inFlightAfter);
    EXPECT_EQ(save.onDisk->unconfirmedMicro, c.unconfirmedAfter);
}

const QString kCall2 = QStringLiteral("call-2");
const QString kCall1 = QStringLiteral("call-1");

// A start changes just the fields of its own kind. Reading a page with 5,000 already unconfirmed
// gives 5,000 + 10,250 = 15,250 and leaves the earlier startedCall alone; an unpriced start
// replaces startedCall and leaves the paid call and its money alone.
INSTANTIATE_TEST_SUITE_P(
    Journal, TaskPaidCallJournalStart,
    testing::Values(
        StartCase{"CommandGoesToStartedCall", QStringLiteral("run_shell"), {}, {}, {}, kCall2, {}, {}},
        StartCase{"LaterStartReplacesStartedCall", QStringLiteral("file_write"), kCall1, {}, {}, kCall2, {}, {}},
        StartCase{"UnpricedStartKeepsThePaidCall", QStringLiteral("file_write"), {}, TaskPaidCall{kCall1, 10'250},
                  10'250, kCall2, TaskPaidCall{kCall1, 10'250}, 10'250},
        StartCase{"PaidCallCountsItsPriceUnconfirmed", QStringLiteral("web_search"), {}, {}, {}, {},
                  TaskPaidCall{kCall2, 24'600}, 24'600},
        StartCase{"PaidCallAddsToEarlierUnconfirmedMoney", QStringLiteral("read_page"), kCall1, {}, 5'000, kCall1,
                  TaskPaidCall{kCall2, 10'250}, 15'250}),
    [](const testing::TestParamInfo<StartCase> &info) { return info.param.name; });

TEST(TaskPaidCallJournalTest, StoppedRunnerWritesNothingAndCancelsTheCall)
{
    OruTask task = errand();
    const OruTask before = task;
    RecordingSave save;
    // The true argument says that the runner has been stopped. The exception has to come before
    // the errand is touched and before the save runs, so there is nothing to roll back.
    EXPECT_THROW(journalCallStart(task, kCall2, QStringLiteral("web_search"), kPrices, true, save.hook(task)),
                 Cancelled);
    EXPECT_EQ(task, before);
    EXPECT_EQ(save.calls, 0);
}

TEST(TaskPaidCallJournalTest, FailedSaveLeavesTheJournalExactlyAsItWas)
{
    // Both kinds of tool are tried because they change different fields. These are filled
    // beforehand, so a roll back that merely cleared them would fail: the paid start raises 10,250
    // to 34,850 and must return to 10,250.
    for (const QString &tool : {QStringLiteral("web_search"), QStringLiteral("run_shell")}) {
        OruTask task = errand();
        task.startedCall = kCall1;
        task.inFlight = TaskPaidCall{QStringLiteral("call-0"), 10'250};
        task.unconfirmedMicro = 10'250;
        const OruTask before = task;
        RecordingSave save;
        save.succeeds = false;

        EXPECT_THROW(journalCallStart(task, kCall2, tool, kPrices, false, save.hook(task)), Cancelled) << tool.toStdString();
        EXPECT_EQ(task, before) << tool.toStdString();
        EXPECT_EQ(save.calls, 1);
    }
}

TEST(TaskPaidCallJournalTest, PaidCallInterruptedByACrashIsNotMadeAgainAndStaysUnconfirmed)
{
    OruTask task = errand();
    RecordingSave save;
    journalCallStart(task, kCall2, QStringLiteral("web_search"), kPrices, false, save.hook(task));

    // The app dies here; the next run reads what was saved.
    OruTask restarted = *save.onDisk;
    ASSERT_TRUE(callWasStarted(restarted, kCall2));
    // The note has to be read before the call is dropped. Afterwards the journal no longer knows
    // the call and would report it as not run.
    EXPECT_EQ(interruptedCallNote(restarted, kCall2), QString::fromLatin1(kPaidCallNote));

    dropInterruptedPaidCall(restarted);
    EXPECT_FALSE(restarted.inFlight);
    // The price stays counted because the crash left it unknown whether the call was charged.
    EXPECT_EQ(restarted.unconfirmedMicro, 24'600);
    EXPECT_FALSE(callWasStarted(restarted, kCall2));
}

struct SettleCase
{
    std::string name;
    std::optional<qint64> unconfirmedBefore;
    QString settledCall;
    std::optional<qint64> unconfirmedAfter;
    bool inFlightAfter;
};

std::ostream &operator<<(std::ostream &out, const SettleCase &c) { return out << c.name; }

class TaskPaidCallJournalSettle : public testing::TestWithParam<SettleCase>
{
};

// Settling 10,250 against 15,250 leaves 5,000. An exact match, or a smaller amount such as 3,000,
// gives an absent value rather than zero or -7,250. An id that is not the one in flight changes
// neither field.
TEST_P(TaskPaidCallJournalSettle, TakesThePriceOffWithoutGoingNegative)
{
    const SettleCase &c = GetParam();
    OruTask task = errand();
    task.inFlight = TaskPaidCall{kCall2, 10'250};
    task.unconfirmedMicro = c.unconfirmedBefore;

    settleChargedCall(task, c.settledCall);

    EXPECT_EQ(task.unconfirmedMicro, c.unconfirmedAfter);
    EXPECT_EQ(task.inFlight.has_value(), c.inFlightAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Journal, TaskPaidCallJournalSettle,
    testing::Values(SettleCase{"BackToAbsent", 10'250, kCall2, {}, false},
                    SettleCase{"BackToTheEarlierAmount", 15'250, kCall2, 5'000, false},
                    SettleCase{"LessThanThePriceGivesAbsent", 3'000, kCall2, {}, false},
                    SettleCase{"AbsentStaysAbsent", {}, kCall2, {}, false},
                    SettleCase{"AnotherCallChangesNothing", 10'250, kCall1, 10'250, true}),
    [](const testing::TestParamInfo<SettleCase> &info) { return info.param.name; });

// Signed overflow is undefined in C++, so sums are held at the ends of the range, while ordinary
// negative results such as 20 - 30 = -10 pass through. The journal uses the same rule: adding
// 24,600 to a total 100 below the maximum gives the maximum.
TEST(TaskPaidCallJournalTest, UnconfirmedMoneyNeverWrapsAround)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    EXPECT_EQ(addMicro(kMax - 5, 10), kMax);
    EXPECT_EQ(addMicro(kMin + 5, -10), kMin);
    EXPECT_EQ(addMicro(20, -30), -10);

    OruTask task = errand();
    task.unconfirmedMicro = kMax - 100;
    RecordingSave save;
    journalCallStart(task, kCall2, QStringLiteral("web_search"), kPrices, false, save.hook(task));
    EXPECT_EQ(task.unconfirmedMicro, kMax);
}

TEST(TaskPaidCallJournalTest, InterruptedCallNotes)
{
    OruTask task = errand();
    task.startedCall = kCall1;
    task.inFlight = TaskPaidCall{kCall2, 24'600};
    EXPECT_EQ(interruptedCallNote(task, kCall2), QString::fromLatin1(kPaidCallNote));
    EXPECT_EQ(interruptedCallNote(task, kCall1), QString::fromLatin1(kStartedCallNote));
    EXPECT_EQ(interruptedCallNote(task, QStringLiteral("call-9")), QString::fromLatin1(kNotRunNote));
    EXPECT_FALSE(callWasStarted(task, QStringLiteral("call-9")));

    // A call that is both the started call and the paid call in flight.
    task.startedCall = kCall2;
    EXPECT_EQ(interruptedCallNote(task, kCall2), QString::fromLatin1(kPaidCallNote));

    clearJournal(task);
    EXPECT_FALSE(task.startedCall);
    EXPECT_FALSE(task.inFlight);
    EXPECT_EQ(interruptedCallNote(task, kCall2), QString::fromLatin1(kNotRunNote));
}

// The key is the id in upper case without braces, then the position of the latest assistant
// message, then the call id. With assistants at positions 1 and 3 the middle part is 3, and the
// tool message after it does not change that. With no assistant message it is 0.
TEST(TaskPaidCallJournalTest, CallKeyNamesTheErrandTheLatestAssistantMessageAndTheCall)
{
    OruTask task = errand();
    const QString prefix = QStringLiteral("6F1C2A4E-9B3D-4C5A-8E7F-0A1B2C3D4E5F/");
    EXPECT_EQ(callKey(task, QStringLiteral("c")), prefix + QStringLiteral("0/c"));

    auto message = [](const char *role) {
        TaskMessage m;
        m.role = QString::fromLatin1(role);
        return m;
    };
    task.transcript = {message("user"), message("assistant"), message("tool"), message("assistant"), message("tool")};
    EXPECT_EQ(callKey(task, QStringLiteral("c")), prefix + QStringLiteral("3/c"));

    // The same call dealt with again after a restart gets the same key.
    const OruTask restarted = OruTask::fromJson(Json::parse(Json::write(task.toJson())));
    EXPECT_EQ(callKey(restarted, QStringLiteral("c")), callKey(task, QStringLiteral("c")));
}

} // namespace

}  // namespace TaskPaidCallJournalTests
