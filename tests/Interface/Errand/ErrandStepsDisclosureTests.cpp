// The steps disclosure: its count and labels, the stored list of open
// disclosures, and how it follows the runner's tool steps and running call.
#include "oru/Interface/Errand/ErrandStepsDisclosure.h"

#include "ErrandPaneTestsFixture.h"
#include "ErrandTurnFixtures.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Errands/TaskRunnerHarness.h"

#include <gtest/gtest.h>

namespace ErrandStepsDisclosureTests {

namespace {

QString key()
{
    return QString::fromLatin1(ErrandStepsDisclosure::kOpenKey);
}

// Reads the list straight from the defaults instead of asking the disclosure, so the tests see
// what was really written. A missing list reads as empty, while an entry that is not a text
// becomes a marker, which makes a comparison fail instead of quietly losing the entry.
QStringList stored(const UserDefaults &defaults)
{
    QStringList keys;
    for (const DefaultsValue &value : defaults.arrayValue(key()).value_or(DefaultsArray{}))
        keys.append(value.toString().value_or(QStringLiteral("<not a text>")));
    return keys;
}

// The call starts at the same instant the fixture's clock gives as now, so no time has passed for
// it.
TaskRunningCall runningCall()
{
    TaskRunningCall call;
    call.toolName = QStringLiteral("run_shell");
    call.title = QStringLiteral("List the folder");
    call.startedAt = RunnerTest::kStart;
    return call;
}

TEST(ErrandStepsDisclosureRules, CountTextAndAccessibilityLabel)
{
    // The count matters to the label only while folded: 3 open steps read "Hide steps", without a
    // number. The single step has its own row for the singular.
    const struct
    {
        int count;
        bool open;
        const char *text;
        const char *label;
    } cases[] = {
        {1, false, "1 step", "Show 1 step"},
        {1, true, "1 step", "Hide steps"},
        {2, false, "2 steps", "Show 2 steps"},
        {12, false, "12 steps", "Show 12 steps"},
        {3, true, "3 steps", "Hide steps"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ErrandStepsDisclosure::countText(c.count), QString::fromUtf8(c.text));
        EXPECT_EQ(ErrandStepsDisclosure::accessibilityLabel(c.count, c.open), QString::fromUtf8(c.label));
    }
}

TEST(ErrandStepsDisclosureRules, TheStoredListKeepsTheNewest200EachOnce)
{
    MemoryUserDefaults defaults;
    // The loop includes the limit itself, so it opens 201 keys, K0 to K200. That is one too many,
    // and the oldest, K0, has to go.
    for (int i = 0; i <= ErrandStepsDisclosure::kOpenLimit; ++i)
        ErrandStepsDisclosure::setOpen(QStringLiteral("K%1").arg(i), true, defaults);
    QStringList keys = stored(defaults);
    ASSERT_EQ(keys.size(), 200);
    EXPECT_EQ(keys.first(), QStringLiteral("K1"));
    EXPECT_EQ(keys.last(), QStringLiteral("K200"));
    EXPECT_FALSE(ErrandStepsDisclosure::isOpen(QStringLiteral("K0"), defaults));
    EXPECT_TRUE(ErrandStepsDisclosure::isOpen(QStringLiteral("K1"), defaults));

    // Opening, folding and opening again: once, at the end.
    ErrandStepsDisclosure::setOpen(QStringLiteral("K5"), true, defaults);
    // Folding removes the key from the list instead of storing a closed state, so 200 entries
    // become 199.
    ErrandStepsDisclosure::setOpen(QStringLiteral("K5"), false, defaults);
    EXPECT_FALSE(ErrandStepsDisclosure::isOpen(QStringLiteral("K5"), defaults));
    EXPECT_EQ(stored(defaults).size(), 199);
    // K5 comes back at the end, not in its old place, so it now counts as the newest and would be
    // dropped last.
    ErrandStepsDisclosure::setOpen(QStringLiteral("K5"), true, defaults);
    keys = stored(defaults);
    EXPECT_EQ(keys.count(QStringLiteral("K5")), 1);
    EXPECT_EQ(keys.last(), QStringLiteral("K5"));
    EXPECT_EQ(keys.size(), 200);
}

TEST(ErrandStepsDisclosureRules, AnUnreadableStoredValueReadsAsEmpty)
{
    // Two values are not lists at all, and the third is a list whose entries have the wrong type,
    // so both levels of reading are covered.
    const struct
    {
        const char *name;
        DefaultsValue value;
    } cases[] = {
        {"a text", DefaultsValue(QStringLiteral("K1"))},
        {"a number", DefaultsValue(7)},
        {"a list of numbers", DefaultsValue(DefaultsArray{DefaultsValue(1), DefaultsValue(2)})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryUserDefaults defaults;
        // Written past the disclosure's own setter, which could not produce such a value.
        defaults.set(key(), c.value);
        EXPECT_FALSE(ErrandStepsDisclosure::isOpen(QStringLiteral("K1"), defaults));
        ErrandStepsDisclosure::setOpen(QStringLiteral("K1"), true, defaults);
        // Opening replaces what could not be read: the two numbers are not carried over next to
        // K1.
        EXPECT_EQ(stored(defaults), QStringList{QStringLiteral("K1")});
    }
}

// The services hold a plain pointer to the defaults of this fixture. The disclosures are locals of
// the test bodies, so they are gone before the defaults are.
class ErrandStepsDisclosureLive : public ::testing::Test
{
protected:
    ErrandStepsDisclosure::Services services()
    {
        ErrandStepsDisclosure::Services s;
        s.defaults = &defaults;
        s.now = [] { return RunnerTest::kStart; };
        return s;
    }
    RunnerTest::Harness harness;
    MemoryUserDefaults defaults;
};

TEST_F(ErrandStepsDisclosureLive, AppearsWithTheFirstCallAndCountsTheRunningOne)
{
    OruTask task = ErrandPaneTest::record(TaskStatus::running);
    // A model step is no tool call, so the disclosure stays hidden with a count of 0 although the
    // errand has a step.
    task.steps = {ErrandTurnFixtures::textStep(TaskStep::Kind::model, QStringLiteral("Looking."))};
    TaskRunner &runner = harness.make(task);
    ErrandStepsDisclosure disclosure(&runner, QStringLiteral("FOLD"), services());
    EXPECT_FALSE(disclosure.shown());
    EXPECT_EQ(disclosure.count(), 0);

    runner.setRunningCall(runningCall());
    EXPECT_TRUE(disclosure.shown());
    EXPECT_EQ(disclosure.countText(), QStringLiteral("1 step"));
    EXPECT_EQ(disclosure.accessibilityLabel(), QStringLiteral("Show 1 step"));

    // Two recorded tool steps and a call running: three, two capsules and the running one.
    task = ErrandPaneTest::record(TaskStatus::running, 2);
    // The new record takes over the id the runner already has, so it stands for the same errand
    // with more steps.
    task.id = runner.task().id;
    runner.setTask(task);
    EXPECT_EQ(disclosure.count(), 3);
    EXPECT_EQ(disclosure.capsules()->rowCount(), 2);
    EXPECT_TRUE(disclosure.showsRunning());
    EXPECT_EQ(disclosure.running()->title(), QStringLiteral("List the folder"));

    runner.setRunningCall(std::nullopt);
    EXPECT_EQ(disclosure.count(), 2);
    EXPECT_FALSE(disclosure.showsRunning());
}

TEST_F(ErrandStepsDisclosureLive, TheRunningCapsuleStopsTheErrand)
{
    TaskRunner &runner = harness.make(ErrandPaneTest::record(TaskStatus::running, 1));
    ErrandStepsDisclosure disclosure(&runner, QStringLiteral("FOLD"), services());
    runner.setRunningCall(runningCall());
    EXPECT_EQ(disclosure.running()->title(), QStringLiteral("List the folder"));
    disclosure.running()->stop();
    // The stop may need the event loop to run before it reaches the record, so the test waits for
    // the status instead of checking it at once.
    OruTest::spinUntil([&] { return runner.task().status == TaskStatus::stopped; });
    EXPECT_EQ(runner.task().status, TaskStatus::stopped);
}

TEST_F(ErrandStepsDisclosureLive, OpenStateIsStoredByFoldKeyAndTakenWhenShown)
{
    TaskRunner &runner = harness.make(ErrandPaneTest::record(TaskStatus::done, 1));
    {
        // The inner scope destroys this disclosure, so whatever the next one knows can come only
        // from the defaults.
        ErrandStepsDisclosure disclosure(&runner, QStringLiteral("TURN-A"), services());
        disclosure.appeared();
        EXPECT_FALSE(disclosure.isOpen());
        EXPECT_EQ(disclosure.chevron(), QStringLiteral("chevron.down"));
        disclosure.toggle();
        EXPECT_TRUE(disclosure.isOpen());
        EXPECT_EQ(disclosure.chevron(), QStringLiteral("chevron.up"));
        EXPECT_EQ(disclosure.accessibilityLabel(), QStringLiteral("Hide steps"));
    }
    EXPECT_EQ(stored(defaults), QStringList{QStringLiteral("TURN-A")});

    // Made again (a relaunch): folded until it comes on screen, then open.
    ErrandStepsDisclosure again(&runner, QStringLiteral("TURN-A"), services());
    // The constructor leaves the disclosure folded even though the key is stored; appeared() is
    // the step that takes the stored state.
    EXPECT_FALSE(again.isOpen());
    again.appeared();
    EXPECT_TRUE(again.isOpen());
    // Another turn of the same errand keeps its own state.
    ErrandStepsDisclosure other(&runner, QStringLiteral("TURN-B"), services());
    other.appeared();
    EXPECT_FALSE(other.isOpen());

    // Folding TURN-A empties the list, which also shows that TURN-B wrote nothing by merely
    // appearing.
    again.toggle();
    EXPECT_FALSE(again.isOpen());
    EXPECT_TRUE(stored(defaults).isEmpty());
}

} // namespace

}  // namespace ErrandStepsDisclosureTests
