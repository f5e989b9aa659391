/*
 * Checks how an errand's tool families are merged into one tool table, and two smaller helpers:
 * the store of memory undo entries and the removal of files. The family tests build makers whose
 * tools carry the family's name as their unavailability text, run them through make, and read that
 * text back to see which maker's tool ended up in the table. Makers are handed the errand's
 * sources, to which make adds the secrets that the finished table also holds.
 */
#include "oru/Errands/Runtime/TaskToolSeams.h"

#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/Runtime/TaskSecrets.h"
#include "oru/Errands/Runtime/TaskTools.h"
#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace TaskToolSeamsTests {

using OruTest::run;

namespace {

// A tool that says which family made it through its unavailability text.
TaskTool toolFrom(const QString &family)
{
    // The body only has to exist: these tests look at the table and do not run its tools.
    TaskTool tool = TaskTool::make([](TaskArguments, TaskToolLive) -> QCoro::Task<TaskToolOutcome> {
        co_return TaskToolOutcome{};
    });
    tool.unavailable = [family] { return std::optional<QString>(family); };
    return tool;
}

// The maker ignores its sources and copies both arguments, so it can be called after the strings
// passed in here are gone.
TaskToolFamilies::Maker family(const QString &name, const QStringList &tools)
{
    return [name, tools](const TaskErrandToolSources &) {
        TaskToolFamily made;
        for (const QString &tool : tools)
            made.insert(tool, toolFrom(name));
        return made;
    };
}

QString madeBy(const TaskTools &table, const QString &tool)
{
    // A name missing from the table gives a default-made tool. Its unavailable function is then
    // empty, and calling it would throw, so the check below turns that case into empty text.
    const TaskTool found = table.tools.value(tool);
    return found.unavailable ? found.unavailable().value_or(QString()) : QString();
}

TEST(TaskToolFamiliesTest, NoFamiliesGiveAnEmptyTableWithInertSecrets)
{
    // Families that were not set are skipped, not called. The secrets and the level function are
    // filled in even so, and the secrets hold no values.
    const TaskTools table = TaskToolFamilies{}.make(TaskErrandToolSources{});
    EXPECT_TRUE(table.tools.isEmpty());
    ASSERT_TRUE(table.secrets);
    EXPECT_TRUE(table.secrets->values().isEmpty());
    EXPECT_TRUE(table.level);
}

TEST(TaskToolFamiliesTest, TheLaterFamilyReplacesAToolNamedTwice)
{
    TaskToolFamilies families;
    families.web = family(QStringLiteral("web"), {QStringLiteral("web_search"), QStringLiteral("read_page")});
    families.files = family(QStringLiteral("files"), {QStringLiteral("read_page"), QStringLiteral("file_read")});
    const TaskTools table = families.make(TaskErrandToolSources{});
    // Four names were given and read_page is one of them twice, which leaves three entries. The
    // files family comes after the web family, so its tool stays.
    EXPECT_EQ(table.tools.size(), 3);
    EXPECT_EQ(madeBy(table, QStringLiteral("read_page")), QStringLiteral("files"));
    EXPECT_EQ(madeBy(table, QStringLiteral("file_read")), QStringLiteral("files"));
}

TEST(TaskToolFamiliesTest, PhoneOnlyToolsNeverEnterATable)
{
    TaskToolFamilies families;
    families.device = family(QStringLiteral("device"), QStringList(TaskContract::phoneOnlyToolNames().cbegin(),
                                                                   TaskContract::phoneOnlyToolNames().cend())
                                                           << QStringLiteral("location_read"));
    // Screen control is reported as supported so that no tool can be missing merely for want of
    // it.
    families.screenControlSupported = [] { return true; };
    const TaskTools table = families.make(TaskErrandToolSources{});
    EXPECT_EQ(table.tools.keys(), QList<QString>{QStringLiteral("location_read")});
}

// One state of the support check: whether the function is set at all, what it returns if set, and
// whether the screen tools should stay.
struct ScreenCase
{
    const char *name;
    bool installed;
    bool supported;
    bool keeps;
};

class TaskToolFamiliesScreenTest : public ::testing::TestWithParam<ScreenCase>
{
};

TEST_P(TaskToolFamiliesScreenTest, ScreenToolsNeedScreenControl)
{
    TaskToolFamilies families;
    families.screen = family(QStringLiteral("screen"), {QStringLiteral("screen_read"), QStringLiteral("screen_tap")});
    families.files = family(QStringLiteral("files"), {QStringLiteral("file_list")});
    // When nothing is installed the function stays empty, which must count as unsupported, the
    // same as an answer of false.
    if (GetParam().installed)
        families.screenControlSupported = [supported = GetParam().supported] { return supported; };
    const TaskTools table = families.make(TaskErrandToolSources{});
    EXPECT_EQ(table.tools.contains(QStringLiteral("screen_read")), GetParam().keeps);
    EXPECT_EQ(table.tools.contains(QStringLiteral("screen_tap")), GetParam().keeps);
    // Only the screen family depends on the check; file_list stays in all three cases.
    EXPECT_TRUE(table.tools.contains(QStringLiteral("file_list")));
}

// The last argument names each test after its case. GoogleTest accepts only letters, digits and
// underscores there, so the names are single words.
INSTANTIATE_TEST_SUITE_P(Support, TaskToolFamiliesScreenTest,
                         ::testing::Values(ScreenCase{"nothingInstalled", false, false, false},
                                           ScreenCase{"unsupported", true, false, false},
                                           ScreenCase{"supported", true, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TaskToolFamiliesTest, EveryFamilyGetsTheErrandsOwnSourcesAndSecrets)
{
    TaskErrandToolSources seen;
    int calls = 0;
    TaskToolFamilies families;
    families.shell = [&](const TaskErrandToolSources &sources) {
        seen = sources;
        ++calls;
        return TaskToolFamily{};
    };
    // The copy holds the same references, so both families add to one counter and write to the
    // same record: two calls in all, with the sources of the later one left in seen.
    families.skills = families.shell;
    TaskErrandToolSources given;
    given.errandId = QUuid::createUuid();
    given.workspace = TaskWorkspace{QStringLiteral("/somewhere/workspace")};
    given.deliveries = QStringLiteral("/somewhere/deliveries");
    const TaskTools table = families.make(given);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seen.errandId, given.errandId);
    EXPECT_EQ(seen.workspace, given.workspace);
    EXPECT_EQ(seen.deliveries, given.deliveries);
    // The test sets no secrets in its own sources. What the family saw is what make put there, and
    // it has to be the object the table holds, or a secret added by a tool would not show up in
    // the table.
    EXPECT_EQ(seen.secrets, table.secrets);
}

TEST(TaskMemoryUndosTest, KeepsEntriesByStepUntilForgotten)
{
    // The store is shared by the whole process, so it is emptied first; entries left by another
    // test must not count here.
    TaskMemoryUndos &undos = TaskMemoryUndos::shared();
    undos.forgetAll();
    const QUuid step = QUuid::createUuid();
    TaskMemoryUndoEntry entry;
    entry.title = QStringLiteral("Groceries");
    entry.written = QStringLiteral("milk");
    undos.keep(step, entry);
    EXPECT_EQ(undos.entry(step), entry);
    // An unknown step gives no entry, not an empty one.
    EXPECT_FALSE(undos.entry(QUuid::createUuid()));
    undos.forgetAll();
    EXPECT_TRUE(undos.isEmpty());
    EXPECT_FALSE(undos.entry(step));
}

TEST(TaskFilesTest, RemovingCountsNothingThereAsDone)
{
    TempHome home;
    const QString folder = home.root() + QStringLiteral("/gone/inner");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder still holds "inner", so this also shows that removal takes the contents along.
    EXPECT_TRUE(TaskFiles::removeItemIfPresent(home.root() + QStringLiteral("/gone")));
    EXPECT_FALSE(QFileInfo::exists(home.root() + QStringLiteral("/gone")));
    // A path that never existed reports success, so a removal can be repeated without harm.
    EXPECT_TRUE(TaskFiles::removeItemIfPresent(home.root() + QStringLiteral("/never-there")));
}

} // namespace

}  // namespace TaskToolSeamsTests
