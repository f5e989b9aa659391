// Pinning and renaming an errand: the command's words and when it can act,
// the rename field's text, and what the person sees when a change could not
// be saved.
#include "oru/Interface/Errand/ErrandPin.h"
#include "oru/Interface/Errand/ErrandRename.h"

#include "tests/Interface/Errand/ErrandPaneTestsFixture.h"

#include <gtest/gtest.h>

namespace PinRenameTests {

using ErrandPaneTest::record;
using ErrandPaneTest::Registry;

namespace {

// One record and the words the pin command must show for it. `pinned` and `version` may be absent,
// as in a record that does not carry those fields.
struct PinCase
{
    // Becomes the last part of the test's name, so it must be unique and hold only characters that
    // GoogleTest accepts there.
    const char *name;
    std::optional<bool> pinned;
    std::optional<qint64> version;
    const char *title;
    const char *symbol;
    bool enabled;
};

class PinRenamePinWords : public ::testing::TestWithParam<PinCase>
{
};

TEST_P(PinRenamePinWords, FollowTheRecord)
{
    const PinCase c = GetParam();
    Registry r;
    OruTask task = record(TaskStatus::done);
    task.pinned = c.pinned;
    task.version = c.version;
    // The button asks this callback for the record, so the errand need not be in the store.
    // Nothing is toggled, so the callback for problems can stay empty.
    TaskPinButton pin(*r.runners, [task] { return task; }, {});
    EXPECT_EQ(pin.title(), QString::fromLatin1(c.title));
    EXPECT_EQ(pin.symbol(), QString::fromLatin1(c.symbol));
    EXPECT_EQ(pin.enabled(), c.enabled);
}

// An absent pin reads as unpinned and an absent version is accepted like version 1. Version 2
// keeps its words but disables the command.
INSTANTIATE_TEST_SUITE_P(Records, PinRenamePinWords,
                         ::testing::Values(PinCase{"absent", std::nullopt, 1, "Pin", "pin", true},
                                           PinCase{"unpinned", false, std::nullopt, "Pin", "pin", true},
                                           PinCase{"pinned", true, 1, "Unpin", "pin.slash", true},
                                           PinCase{"laterFormat", std::nullopt, 2, "Pin", "pin", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PinRename, PinningAnUnpinnedErrandPinsIt)
{
    Registry r;
    const OruTask task = r.stored(record(TaskStatus::done));
    QStringList reports;
    // The record is read from the runner on every call, not copied once. That is how the second
    // toggle sees the pin set by the first and takes it off.
    TaskPinButton pin(
        *r.runners, [&] { return r.runner(task.id)->task(); }, [&](const QString &p) { reports.append(p); });
    pin.toggle();
    // The change has to arrive before the next toggle, which would otherwise still start from the
    // unpinned record.
    ASSERT_TRUE(OruTest::spinUntil([&] { return r.current(task.id).pinned == true; }));
    pin.toggle();
    // Unpinning leaves an explicit false; an absent value would not equal false here and the wait
    // would fail.
    ASSERT_TRUE(OruTest::spinUntil([&] { return r.current(task.id).pinned == false; }));
    EXPECT_TRUE(reports.isEmpty());
}

TEST(PinRename, APinThatCannotBeSavedIsReported)
{
    Registry r;
    const OruTask task = r.stored(record(TaskStatus::done));
    // The runner is fetched before the folder is blocked, so the errand is already loaded and only
    // the saving can fail.
    std::shared_ptr<TaskRunner> runner = r.runner(task.id);
    r.blockFolder(task.id);
    QStringList reports;
    TaskPinButton pin(*r.runners, [&] { return runner->task(); }, [&](const QString &p) { reports.append(p); });
    pin.toggle();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(reports, QStringList{TaskRunners::saveFailureText()});
    EXPECT_FALSE(runner->task().pinned.value_or(false));
}

// The limit applies as the text is set: of 100 characters the first 80 stay. Cancelling closes the
// field and empties it.
TEST(PinRename, OpeningFillsTheFieldAndItKeepsEightyCharacters)
{
    Registry r;
    TaskRenameAlert alert(*r.runners);
    OruTask task = record(TaskStatus::done);
    task.title = QStringLiteral("Weekly plan");
    alert.setTask(task);
    EXPECT_TRUE(alert.isOpen());
    EXPECT_EQ(alert.text(), QStringLiteral("Weekly plan"));
    alert.setText(QString(100, u'x'));
    EXPECT_EQ(alert.text(), QString(80, u'x'));
    alert.cancel();
    EXPECT_FALSE(alert.isOpen());
    EXPECT_TRUE(alert.text().isEmpty());
}

struct RenameCase
{
    const char *name;
    const char *typed;
    const char *title; // the errand's title afterwards
};

class PinRenameSave : public ::testing::TestWithParam<RenameCase>
{
};

// Saving closes the field at once, while the new title may reach the runner later.
TEST_P(PinRenameSave, CleansTheTitleAndClosesTheField)
{
    const RenameCase c = GetParam();
    Registry r;
    OruTask task = record(TaskStatus::done);
    task.title = QStringLiteral("Old title");
    task = r.stored(task);
    std::shared_ptr<TaskRunner> runner = r.runner(task.id);
    TaskRenameAlert alert(*r.runners);
    alert.setTask(runner->task());
    alert.setText(QString::fromUtf8(c.typed));
    alert.save();
    EXPECT_FALSE(alert.isOpen());
    ASSERT_TRUE(OruTest::spinUntil([&] { return runner->task().title == QString::fromUtf8(c.title); }));
    // For the blank and empty texts the title is right from the start, so the wait above ends at
    // once. Handling the remaining events gives a late problem the chance to show before it is
    // ruled out.
    OruTest::drainEvents();
    EXPECT_FALSE(alert.problemShown());
}

// In the first text the outer spaces go and the two line breaks become one space. Text with
// nothing but white space leaves the old title in place.
INSTANTIATE_TEST_SUITE_P(Texts, PinRenameSave,
                         ::testing::Values(RenameCase{"twoLines", "  Plan the week\n\nand the trip  ",
                                                      "Plan the week and the trip"},
                                           RenameCase{"blank", " \n \n", "Old title"},
                                           RenameCase{"empty", "", "Old title"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The field closes before the result is known, so a failure is told separately afterwards. The
// typed title is kept for this errand alone, and the runner's title stays as it was.
TEST(PinRename, AFailedRenameSaysSoAndKeepsWhatWasTyped)
{
    Registry r;
    OruTask task = record(TaskStatus::done);
    task.title = QStringLiteral("Old title");
    task = r.stored(task);
    std::shared_ptr<TaskRunner> runner = r.runner(task.id);
    r.blockFolder(task.id);
    TaskRenameAlert alert(*r.runners);
    alert.setTask(runner->task());
    alert.setText(QStringLiteral("New title"));
    alert.save();
    EXPECT_FALSE(alert.isOpen());
    ASSERT_TRUE(OruTest::spinUntil([&] { return alert.problemShown(); }));
    EXPECT_EQ(alert.problemText(), TaskRunners::saveFailureText());
    EXPECT_EQ(runner->task().title, QStringLiteral("Old title"));
    // Dismissing hides the message only; the unsaved title has to survive it, as the reopened
    // field shows.
    alert.dismissProblem();
    EXPECT_FALSE(alert.problemShown());

    // Opened again for the same errand, the field holds what could not be saved.
    alert.setTask(runner->task());
    EXPECT_EQ(alert.text(), QStringLiteral("New title"));
    alert.cancel();
    // Another errand starts from its own title.
    OruTask other = record(TaskStatus::done);
    other.title = QStringLiteral("Other");
    alert.setTask(other);
    EXPECT_EQ(alert.text(), QStringLiteral("Other"));
}

} // namespace

}  // namespace PinRenameTests
