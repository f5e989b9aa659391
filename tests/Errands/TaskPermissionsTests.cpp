// The person's approval levels: how a stored entry reads (missing, junk,
// another type, a level the row does not offer), the writes Settings makes,
// the rows shown for a set of tools, and the Settings model that groups the
// rows and reloads after each write.
#include "oru/Errands/Contract/TaskPermissions.h"
#include "oru/Platform/UserDefaults.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace TaskPermissionsTests {

namespace {

using Level = TaskPermissionLevel;

// A function that returns a value cannot use ASSERT, which returns without one. A missing row is
// therefore recorded as a failure, and an empty row is handed back so that the caller does not
// read an empty optional.
TaskPermissionRow rowOf(const char *tool)
{
    auto row = TaskPermissionRow::forTool(QString::fromUtf8(tool));
    EXPECT_TRUE(row.has_value()) << tool;
    return row.value_or(TaskPermissionRow{});
}

// Two stores, so a test can tell where a write went. The one installed is what TaskPermissions
// uses when it is given none; a test that passes own can then check that standard stayed
// untouched.
class TaskPermissionsTest : public ::testing::Test
{
protected:
    void SetUp() override { UserDefaults::install(&standard); }
    // The installed pointer refers to a member of this fixture, so it must be withdrawn before the
    // fixture is destroyed, or later code would reach a dead store.
    void TearDown() override { UserDefaults::install(nullptr); }

    MemoryUserDefaults standard;
    MemoryUserDefaults own;
};

// Nothing has been written to own, so each level comes from the table itself and not from a copy
// of the defaults laid down in the store.
TEST_F(TaskPermissionsTest, AFreshStoreGivesEveryRowItsDefault)
{
    const TaskPermissions permissions{&own};
    for (const TaskPermissionRow &row : TaskContract::permissionTable())
        EXPECT_EQ(permissions.level(row), row.defaultLevel) << row.id.toStdString();
}

TEST_F(TaskPermissionsTest, ReadsAStoredEntryOnlyWhenItIsALevelTheRowOffers)
{
    // An empty stored means that there is no entry, which is different from an entry holding an
    // empty text, although both end in the default. What counts is the pair of text and row:
    // "always" is valid for clipboard.read but falls back to ask for shell.
    const struct
    {
        const char *tool;
        std::optional<DefaultsValue> stored;
        Level expected;
    } cases[] = {
        // web: always, ask, never; default always.
        {"web_search", std::nullopt, Level::always},
        {"web_search", DefaultsValue("never"), Level::never},
        {"web_search", DefaultsValue("ask"), Level::ask},
        {"web_search", DefaultsValue("sometimes"), Level::always},
        {"web_search", DefaultsValue("Never"), Level::always},
        {"web_search", DefaultsValue(""), Level::always},
        {"web_search", DefaultsValue(true), Level::always},
        {"web_search", DefaultsValue(2), Level::always},
        // shell: ask, never only; default ask.
        {"run_shell", DefaultsValue("always"), Level::ask},
        {"run_shell", DefaultsValue("never"), Level::never},
        // screen.act: ask, never; default ask.
        {"screen_tap", DefaultsValue("always"), Level::ask},
        {"screen_tap", DefaultsValue("never"), Level::never},
        // clipboard.read: all three; default ask.
        {"clipboard_read", DefaultsValue("always"), Level::always},
        {"clipboard_read", DefaultsValue("ASK"), Level::ask},
    };
    // One object serves all the cases and is made before any entry is written, so a level cached
    // inside it would give wrong answers from the second case on.
    const TaskPermissions permissions{&own};
    for (const auto &c : cases) {
        const TaskPermissionRow row = rowOf(c.tool);
        SCOPED_TRACE(row.id.toStdString() + " / " + (c.stored ? c.stored->toString().value_or("(not text)").toStdString() : "(none)"));
        // Several cases share a tool and thus a key. The entry is replaced or removed each time so
        // that the case before it cannot show through.
        if (c.stored)
            own.set(TaskPermissions::key(row), *c.stored);
        else
            own.remove(TaskPermissions::key(row));
        // The two ways in, by row and by tool name, must agree, or the settings could show one
        // level while a tool call obeys another.
        EXPECT_EQ(permissions.level(row), c.expected);
        EXPECT_EQ(permissions.levelOfTool(QString::fromUtf8(c.tool)), c.expected);
        // A bad entry stays until something writes over it.
        EXPECT_EQ(own.value(TaskPermissions::key(row)), c.stored);
    }
}

// The key comes from the row id and not from the tool's name, so the tools of one row share an
// entry: a choice made for screen.act holds for screen_tap and screen_type alike. Changing the
// prefix or an id would orphan the entries already stored.
TEST_F(TaskPermissionsTest, KeysAreThePrefixAndTheRowId)
{
    EXPECT_EQ(TaskPermissions::key(rowOf("screen_tap")), QStringLiteral("oru-permission-screen.act"));
    EXPECT_EQ(TaskPermissions::key(rowOf("web_search")), QStringLiteral("oru-permission-web"));
}

TEST_F(TaskPermissionsTest, EachReadSeesTheStoreAsItIsNow)
{
    // The standard store when none is given: a change in Settings reaches the
    // next call of a running errand.
    const TaskPermissions permissions;
    EXPECT_EQ(permissions.levelOfTool(QStringLiteral("memory_write")), Level::ask);
    // The key is written out by hand, past TaskPermissions, as another holder of the same store
    // would write it.
    standard.set(QStringLiteral("oru-permission-memory.write"), QStringLiteral("never"));
    EXPECT_EQ(permissions.levelOfTool(QStringLiteral("memory_write")), Level::never);
    standard.set(QStringLiteral("oru-permission-memory.write"), QStringLiteral("always"));
    EXPECT_EQ(permissions.levelOfTool(QStringLiteral("memory_write")), Level::always);
    // A tool that has no row gets no level, not even ask; the caller has to decide what that
    // means.
    EXPECT_FALSE(permissions.levelOfTool(QStringLiteral("ask_user")).has_value());
}

// set checks the row before it writes. A refused level leaves the store as it was, whether there
// is no entry yet or an earlier choice.
TEST_F(TaskPermissionsTest, StoresOnlyALevelTheRowOffers)
{
    // The object is const and can still set levels, because the state lives in the store it points
    // to and not in the object.
    const TaskPermissions permissions{&own};
    const TaskPermissionRow shell = rowOf("run_shell");
    permissions.set(Level::always, shell);
    EXPECT_FALSE(own.contains(TaskPermissions::key(shell)));
    permissions.set(Level::never, shell);
    EXPECT_EQ(own.stringValue(TaskPermissions::key(shell)), QStringLiteral("never"));
    permissions.set(Level::always, shell); // ignored: the entry stays as it was
    EXPECT_EQ(own.stringValue(TaskPermissions::key(shell)), QStringLiteral("never"));
    EXPECT_FALSE(standard.contains(TaskPermissions::key(shell)));
}

TEST_F(TaskPermissionsTest, SetAllAndResetTouchOnlyTheRowsGiven)
{
    const TaskPermissions permissions{&own};
    // The list mixes rows that offer always (web, clipboard.read) with rows that do not (shell,
    // screen.read), so one call shows both outcomes.
    const QList<TaskPermissionRow> shown{rowOf("web_search"), rowOf("run_shell"), rowOf("clipboard_read"),
                                         rowOf("screen_read")};
    const TaskPermissionRow notShown = rowOf("health_read");
    // The row outside the list needs an entry of its own, otherwise a change that touched too many
    // rows would not be noticed.
    own.set(TaskPermissions::key(notShown), QStringLiteral("never"));
    // Web already defaults to always, so it starts from never here; without that, the check after
    // setAllToAlways would pass even if nothing had been written.
    own.set(TaskPermissions::key(shown.at(0)), QStringLiteral("never"));

    permissions.setAllToAlways(shown);
    EXPECT_EQ(permissions.level(shown.at(0)), Level::always);
    EXPECT_EQ(permissions.level(shown.at(1)), Level::ask);
    EXPECT_EQ(permissions.level(shown.at(2)), Level::always);
    EXPECT_EQ(permissions.level(shown.at(3)), Level::ask);
    EXPECT_EQ(own.stringValue(TaskPermissions::key(notShown)), QStringLiteral("never"));

    // A reset removes the entries and does not store the defaults, so a row that has been reset
    // will follow its default in the table if that changes.
    permissions.resetAll(shown);
    for (const TaskPermissionRow &row : shown) {
        EXPECT_FALSE(own.contains(TaskPermissions::key(row))) << row.id.toStdString();
        EXPECT_EQ(permissions.level(row), row.defaultLevel);
    }
    EXPECT_EQ(own.stringValue(TaskPermissions::key(notShown)), QStringLiteral("never"));
}

// The tools come as a set, which has no order of its own, so the order can only come from the
// table. In the third case five names give four rows: memory_read and skill_read share
// memory.read, and web comes first although it is named last. Names without a row are skipped.
TEST_F(TaskPermissionsTest, RowsForToolsAreInTableOrderEachOnce)
{
    const struct
    {
        QSet<QString> tools;
        QStringList rows;
    } cases[] = {
        {{}, {}},
        {{"read_page", "web_search", "ask_user"}, {"web"}},
        {{"screen_tap", "run_shell", "memory_read", "skill_read", "web_search"}, {"web", "memory.read", "shell", "screen.act"}},
        {{"screen_look", "screen_key"}, {"screen.read", "screen.act"}},
        {{"speak", "deliver_file"}, {}},
    };
    for (const auto &c : cases) {
        QStringList ids;
        for (const TaskPermissionRow &row : TaskPermissions::rowsForTools(c.tools))
            ids.append(row.id);
        EXPECT_EQ(ids, c.rows);
    }
}

// ---------------------------------------------------------------- the model

TEST_F(TaskPermissionsTest, ModelGroupsRowsBySourceInOrderOfFirstAppearance)
{
    // Deliberately not in table order, where web comes before calendar, and with the two Calendar
    // and the two Screen rows apart. This separates order of first appearance from table order and
    // shows that rows which are not neighbours still join one group.
    const QList<TaskPermissionRow> rows{rowOf("calendar_events"), rowOf("web_search"), rowOf("calendar_create"),
                                        rowOf("screen_read"), rowOf("reminders_list"), rowOf("screen_tap")};
    const QList<TaskPermissionsModel::Group> groups = TaskPermissionsModel::group(rows);
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups.at(0), (TaskPermissionsModel::Group{"Calendar", {rows.at(0), rows.at(2)}}));
    EXPECT_EQ(groups.at(1), (TaskPermissionsModel::Group{"Web", {rows.at(1)}}));
    EXPECT_EQ(groups.at(2), (TaskPermissionsModel::Group{"Screen", {rows.at(3), rows.at(5)}}));
    EXPECT_EQ(groups.at(3), (TaskPermissionsModel::Group{"Reminders", {rows.at(4)}}));

    TaskPermissionsModel model(rows, &own);
    EXPECT_EQ(model.groups(), groups);
    // allRows follows the groups, so the input positions come out as 0, 2, 1, 3, 5, 4. That is why
    // index 1 holds the second Calendar row and not Web.
    const QList<TaskPermissionRow> all = model.allRows();
    ASSERT_EQ(all.size(), rows.size());
    EXPECT_EQ(all.at(1), rows.at(2)); // group after group
}

TEST_F(TaskPermissionsTest, ModelShowsWhatTheStoreHoldsAndTellsOnlyOfChanges)
{
    // rowsForTools puts these in table order: web, memory.write, shell. Index 2 below is therefore
    // the shell row, although run_shell is named second.
    const QList<TaskPermissionRow> rows = TaskPermissions::rowsForTools({"web_search", "run_shell", "memory_write"});
    own.set(QStringLiteral("oru-permission-shell"), QStringLiteral("always")); // not offered: reads as ask
    TaskPermissionsModel model(rows, &own);
    // The spy is attached after the model is built, so the first load is not counted and the
    // counts below belong to the calls made here.
    QSignalSpy changed(&model, &TaskPermissionsModel::levelsChanged);
    ASSERT_EQ(model.levels().size(), 3);
    EXPECT_EQ(model.levels().value("web"), Level::always);
    EXPECT_EQ(model.levels().value("shell"), Level::ask);
    EXPECT_EQ(model.levelOf(rows.at(2)), Level::ask);
    // The property carries the same levels as levels(), but as their raw texts in a map keyed by
    // row id.
    EXPECT_EQ(model.property("levels").toMap().value("shell").toString(), QStringLiteral("ask"));

    // Picking a level writes it and shows it.
    model.choose(rowOf("memory_write"), Level::never);
    EXPECT_EQ(own.stringValue(QStringLiteral("oru-permission-memory.write")), QStringLiteral("never"));
    EXPECT_EQ(model.levels().value("memory.write"), Level::never);
    EXPECT_EQ(changed.count(), 1);

    // The level it already has: written again, nobody told.
    model.choose(rowOf("memory_write"), Level::never);
    EXPECT_EQ(changed.count(), 1);
    // A level the row does not offer: nothing written, nothing told.
    model.choose(rowOf("run_shell"), Level::always);
    // This is the entry planted at the start of the test, not one written by choose. A refused
    // choice leaves even an entry the row does not offer in place.
    EXPECT_EQ(own.stringValue(QStringLiteral("oru-permission-shell")), QStringLiteral("always"));
    EXPECT_EQ(changed.count(), 1);

    // Two rows are written but a single signal follows, since the model compares the levels as a
    // whole after the batch. Only memory.write really changes, from never to always.
    model.setAllToAlways();
    EXPECT_EQ(model.levels().value("web"), Level::always);
    EXPECT_EQ(model.levels().value("memory.write"), Level::always);
    EXPECT_EQ(model.levels().value("shell"), Level::ask);
    EXPECT_EQ(changed.count(), 2);

    // The reset takes memory.write from always back to ask, which accounts for the third signal.
    // It also clears the shell entry that was not on offer, which neither reading nor choosing had
    // removed.
    model.resetAll();
    for (const TaskPermissionRow &row : rows) {
        EXPECT_EQ(model.levels().value(row.id), row.defaultLevel);
        EXPECT_FALSE(own.contains(TaskPermissions::key(row)));
    }
    EXPECT_EQ(changed.count(), 3);
    // A model that was given a store must not write to the installed one as well.
    EXPECT_TRUE(standard.keys().isEmpty());
}

} // namespace

}  // namespace TaskPermissionsTests
