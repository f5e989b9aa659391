// The permission table: its 30 rows and the tools each governs, the rules
// the table keeps, the lookup by tool name, and the detail line of the
// generic approval card.
#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/Contract/TaskPermission.h"

#include <gtest/gtest.h>

#include <QSet>

#include <set>

namespace TaskPermissionTableTests {

namespace {

using Level = TaskPermissionLevel;

// The texts are plain literals, turned into QString with fromUtf8 when a row is compared.
// offersAlways stands for the whole list of levels: true means always, ask, never and false means
// ask, never, so a table row with any other list fails the comparison.
struct ExpectedRow
{
    const char *id;
    const char *source;
    const char *action;
    QStringList tools;
    Level defaultLevel;
    bool offersAlways;
};

// The table as the person and the model know it, row by row in order.
const std::vector<ExpectedRow> &expectedRows()
{
    // Built on the first call and kept, so the references the tests take into it stay valid. The
    // order of entries matters: the test pairs them with the table by index, and a row moved in
    // one place only fails from there on.
    static const std::vector<ExpectedRow> rows{
        {"web", "Web", "Search and read pages", {"web_search", "read_page"}, Level::always, true},
        {"calendar.read", "Calendar", "Read events", {"calendar_events"}, Level::always, true},
        {"calendar.write", "Calendar", "Add and change events", {"calendar_create", "calendar_update", "calendar_delete"}, Level::ask, true},
        {"reminders.read", "Reminders", "Read reminders", {"reminders_list"}, Level::always, true},
        {"reminders.write", "Reminders", "Add reminders", {"reminder_create"}, Level::ask, true},
        {"memory.read", "Memory", "Read notes and skills", {"memory_search", "memory_read", "skill_read"}, Level::always, true},
        {"memory.write", "Memory", "Write notes", {"memory_write"}, Level::ask, true},
        {"clipboard.read", "Clipboard", "Read the clipboard", {"clipboard_read"}, Level::ask, true},
        {"clipboard.write", "Clipboard", "Put text on the clipboard", {"clipboard_write"}, Level::ask, true},
        {"files", "Workspace files", "Read and write the errand's files", {"file_list", "file_read", "file_write"}, Level::always, true},
        {"shell", "Sandbox", "Run commands", {"run_shell"}, Level::ask, false},
        {"location", "Location", "Read where you are", {"location_current"}, Level::ask, true},
        {"contacts", "Contacts", "Look up people", {"contacts_search"}, Level::ask, true},
        {"photos", "Photos", "Find photos by date and place", {"photos_search"}, Level::ask, true},
        {"maps", "Maps", "Find places and routes", {"maps_search", "maps_route"}, Level::always, true},
        {"health", "Health", "Read health data", {"health_read"}, Level::ask, false},
        {"home.read", "Home", "Read accessories", {"home_list"}, Level::ask, true},
        {"home.write", "Home", "Control accessories", {"home_set"}, Level::ask, true},
        {"bluetooth", "Bluetooth", "Scan for nearby devices", {"bluetooth_scan"}, Level::ask, true},
        {"alarms", "Alarms", "Set alarms", {"alarm_create"}, Level::ask, true},
        {"schedules.read", "Schedules", "Read schedules", {"schedule_list"}, Level::always, true},
        {"schedules.write", "Schedules", "Add and remove schedules", {"schedule_create", "schedule_delete"}, Level::ask, true},
        {"shizuku.shell", "Shizuku", "Run commands on the phone", {"device_shell"}, Level::ask, false},
        {"shizuku.apps.read", "Shizuku", "List installed apps", {"package_list"}, Level::ask, true},
        {"shizuku.apps.write", "Shizuku", "Install and remove apps", {"package_install", "package_uninstall"}, Level::ask, false},
        {"shizuku.settings.read", "Shizuku", "Read system settings", {"settings_read"}, Level::ask, false},
        {"shizuku.settings.write", "Shizuku", "Change system settings", {"settings_write"}, Level::ask, false},
        {"shizuku.open", "Shizuku", "Open apps", {"app_open"}, Level::always, true},
        {"screen.read", "Screen", "Read the screen", {"screen_read", "screen_wait", "screen_look"}, Level::ask, false},
        {"screen.act", "Screen", "Tap, type and scroll", {"screen_tap", "screen_type", "screen_scroll", "screen_key"}, Level::ask, false},
    };
    return rows;
}

// Walks the table and the expected rows side by side. Adding, removing or moving a permission
// means changing both, along with the counts in the tests below.
TEST(TaskPermissionTable, HoldsEveryRowWithItsToolsDefaultAndLevelsInOrder)
{
    const QList<TaskPermissionRow> &table = TaskContract::permissionTable();
    // Both sizes are asserted before the loop because one index runs through both lists. If the
    // expected list were shorter, at() would throw instead of giving a readable failure.
    ASSERT_EQ(table.size(), 30);
    ASSERT_EQ(size_t(table.size()), expectedRows().size());
    for (qsizetype i = 0; i < table.size(); ++i) {
        const ExpectedRow &want = expectedRows().at(size_t(i));
        const TaskPermissionRow &row = table.at(i);
        // Puts the expected id into each failure message, since the index alone would not tell
        // which permission differs.
        SCOPED_TRACE(want.id);
        EXPECT_EQ(row.id, QString::fromUtf8(want.id));
        EXPECT_EQ(row.source, QString::fromUtf8(want.source));
        EXPECT_EQ(row.action, QString::fromUtf8(want.action));
        EXPECT_EQ(row.tools, want.tools);
        EXPECT_EQ(row.defaultLevel, want.defaultLevel);
        // QList compares element by element, so the order of the levels is checked along with
        // their presence. For shell, offersAlways is false and the row must hold exactly ask, then
        // never.
        const QList<Level> levels = want.offersAlways ? QList<Level>{Level::always, Level::ask, Level::never}
                                                      : QList<Level>{Level::ask, Level::never};
        EXPECT_EQ(row.levels, levels);
        // Every tool of the row finds this row, and no other.
        for (const QString &tool : row.tools) {
            // The lookup goes back from the tool to its row. A tool listed under two rows would
            // find one row from both places, and the id check would fail for the other. The assert
            // stops the test before an empty optional is read.
            const auto found = TaskPermissionRow::forTool(tool);
            ASSERT_TRUE(found.has_value()) << tool.toStdString();
            EXPECT_EQ(found->id, row.id) << tool.toStdString();
        }
    }
}

// Checks rules that hold for the table as a whole and do not depend on the wording of a row, so
// they still guard the table when the expected rows are edited along with it.
TEST(TaskPermissionTable, KeepsItsRules)
{
    // std::set reports a duplicate through the bool that insert returns. QSet's insert returns an
    // iterator instead, so the tools need the contains check before they are added.
    std::set<QString> ids;
    QSet<QString> tools;
    int askOrNeverRows = 0, alwaysDefaults = 0;
    for (const TaskPermissionRow &row : TaskContract::permissionTable()) {
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_TRUE(ids.insert(row.id).second) << "id listed twice";
        for (const QString &tool : row.tools) {
            EXPECT_FALSE(tools.contains(tool)) << tool.toStdString() << " in two rows";
            tools.insert(tool);
        }
        // A default outside the row's own levels would be in force on a fresh store and yet be
        // refused when somebody tried to choose it. Ask and never must be on offer in every row,
        // so any permission can be tightened.
        EXPECT_TRUE(row.allows(row.defaultLevel));
        EXPECT_TRUE(row.allows(Level::ask));
        EXPECT_TRUE(row.allows(Level::never));
        askOrNeverRows += row.allows(Level::always) ? 0 : 1;
        alwaysDefaults += row.defaultLevel == Level::always ? 1 : 0;
    }
    // Both counts are 8 but they concern different rows. Those without always are shell, health,
    // four shizuku rows and two screen rows; those that default to always include web, files and
    // maps. No row can be in both groups, because a default must be one of the row's levels.
    EXPECT_EQ(askOrNeverRows, 8);
    EXPECT_EQ(alwaysDefaults, 8);
}

TEST(TaskPermissionTable, CarriesTheNotesAndThisDesktopsWordsOnlyWhereGiven)
{
    // These are the same eight rows that do not offer always, so a row that loses that level is
    // expected to gain a note.
    const QSet<QString> withNote{"shell", "health", "shizuku.shell", "shizuku.apps.write", "shizuku.settings.read",
                                 "shizuku.settings.write", "screen.read", "screen.act"};
    for (const TaskPermissionRow &row : TaskContract::permissionTable()) {
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(row.note.has_value(), withNote.contains(row.id));
        // The prefix covers screen.read and screen.act. The other wording of the action exists for
        // screen.act alone.
        EXPECT_EQ(row.noteMac.has_value(), row.id.startsWith(QLatin1String("screen.")));
        EXPECT_EQ(row.actionMac.has_value(), row.id == QLatin1String("screen.act"));
    }
    // The plain action of this row is "Tap, type and scroll", so the expected text shows that
    // shownAction prefers actionMac, and shownNote prefers noteMac, when they are set.
    const auto act = TaskPermissionRow::forTool(QStringLiteral("screen_tap"));
    ASSERT_TRUE(act);
    EXPECT_EQ(act->shownAction(), QStringLiteral("Click, type and scroll"));
    EXPECT_EQ(act->shownNote(), act->noteMac);
    // With neither a note nor wording of its own for the desktop, the row falls back to its plain
    // action and has no note to show.
    const auto web = TaskPermissionRow::forTool(QStringLiteral("web_search"));
    ASSERT_TRUE(web);
    EXPECT_EQ(web->shownAction(), QStringLiteral("Search and read pages"));
    EXPECT_FALSE(web->shownNote().has_value());
    // The middle case: note is set and noteMac is not, so shownNote falls back to note.
    const auto shell = TaskPermissionRow::forTool(QStringLiteral("run_shell"));
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->shownNote(), shell->note);
}

// The table and the catalogue name the same tools: every catalogue tool but
// four has a row, and the rows' other names are the phone's tools.
TEST(TaskPermissionTable, AgreesWithTheCatalogue)
{
    // The two sets check opposite directions. withoutRow collects catalogue tools that no
    // permission governs, and phoneOnly collects governed names the catalogue lacks. A new tool
    // added on one side alone lands in one of them.
    QSet<QString> catalogued;
    QSet<QString> withoutRow;
    for (const TaskToolSpec &spec : TaskContract::catalogue()) {
        catalogued.insert(spec.name);
        if (!TaskPermissionRow::forTool(spec.name))
            withoutRow.insert(spec.name);
    }
    // These tools have no level at all, so code that asks for one must cope with an empty answer.
    // Comparing the whole set means that a fifth tool without a row fails here instead of going
    // unnoticed.
    EXPECT_EQ(withoutRow, (QSet<QString>{"ask_user", "speak", "device_status", "deliver_file"}));
    QSet<QString> phoneOnly;
    for (const TaskPermissionRow &row : TaskContract::permissionTable()) {
        for (const QString &tool : row.tools) {
            if (!catalogued.contains(tool))
                phoneOnly.insert(tool);
        }
    }
    // One row can mix both kinds: screen.read governs screen_read and screen_wait, which are in
    // the catalogue, and screen_look, which is not.
    EXPECT_EQ(phoneOnly, (QSet<QString>{"device_shell", "package_list", "package_install", "package_uninstall",
                                        "settings_read", "settings_write", "app_open", "screen_look", "screen_key"}));
}

TEST(TaskPermissionTable, FindsARowOnlyForTheExactToolName)
{
    // The last entries pin down the exact match: a capital letter, a trailing space and an empty
    // name find nothing, so the lookup neither trims nor folds case.
    const struct
    {
        const char *tool;
        const char *row; // null: no row
    } cases[] = {
        {"screen_wait", "screen.read"}, {"screen_scroll", "screen.act"}, {"skill_read", "memory.read"},
        {"read_page", "web"},           {"ask_user", nullptr},          {"speak", nullptr},
        {"device_status", nullptr},     {"deliver_file", nullptr},      {"Web_search", nullptr},
        {"web_search ", nullptr},       {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tool);
        const auto row = TaskPermissionRow::forTool(QString::fromUtf8(c.tool));
        // Asserted, not just expected, because the line that reads the row's id needs the optional
        // to be filled whenever a row is wanted.
        ASSERT_EQ(row.has_value(), c.row != nullptr);
        if (c.row) {
            EXPECT_EQ(row->id, QString::fromUtf8(c.row));
        }
    }
}

TEST(TaskPermissionTable, LevelsReadOnlyFromTheirExactTexts)
{
    // fromRaw returns an optional, and an empty one never equals a level, so a level whose text
    // cannot be read back fails here.
    for (Level level : TaskPermissionLevels::all())
        EXPECT_EQ(TaskPermissionLevels::fromRaw(TaskPermissionLevels::toRaw(level)), level);
    // The texts are spelled out because they are what the settings store holds. The round trip
    // above would still pass if a text were renamed, while entries already stored would stop being
    // read.
    EXPECT_EQ(TaskPermissionLevels::toRaw(Level::always), QStringLiteral("always"));
    EXPECT_EQ(TaskPermissionLevels::toRaw(Level::ask), QStringLiteral("ask"));
    EXPECT_EQ(TaskPermissionLevels::toRaw(Level::never), QStringLiteral("never"));
    for (const char *junk : {"Always", "ASK", " never", "sometimes", ""})
        EXPECT_FALSE(TaskPermissionLevels::fromRaw(QString::fromUtf8(junk))) << junk;
}

TEST(TaskPermissionTable, SummarisesArgumentsOneLinePerKeyInKeyOrder)
{
    // The title is dropped and whole numbers lose their fraction, so 3.0 gives 3. 9007199254740993
    // is 2^53 + 1, which a double cannot hold, so it shows that integers do not pass through one.
    // Texts appear without quotes, while lists and objects stay compact JSON with sorted keys.
    // Keys sort by code, which puts B before a. A text with a line break spans two lines, and
    // anything but an object gives an empty summary.
    const struct
    {
        const char *arguments;
        const char *summary;
    } cases[] = {
        {R"({"tool_title":"Find coffee","query":"coffee","limit":5})", "limit: 5\nquery: coffee"},
        {R"({"n":3.0})", "n: 3"},
        {R"({"n":-3.0})", "n: -3"},
        {R"({"n":2.5})", "n: 2.5"},
        {R"({"n":1e2})", "n: 100"},
        {R"({"n":0.1})", "n: 0.1"},
        {R"({"n":1e300})", "n: 1e+300"},
        {R"({"n":9007199254740993})", "n: 9007199254740993"},
        {R"({"n":18446744073709551615})", "n: 18446744073709551615"},
        {R"({"on":true,"off":false,"none":null})", "none: null\noff: false\non: true"},
        {R"({"list":["a","b/c"]})", R"(list: ["a","b/c"])"},
        {R"({"place":{"z":1,"a":{"y":2,"b":3}}})", R"(place: {"a":{"b":3,"y":2},"z":1})"},
        {R"({"text":"two\nlines \"quoted\""})", "text: two\nlines \"quoted\""},
        {R"({"b":"1","a":"2","B":"3","é":"4"})", "B: 3\na: 2\nb: 1\n\xC3\xA9: 4"},
        {R"({"tool_title":"Only a title"})", ""},
        {R"({})", ""},
        {R"([1,2])", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        // Compared as UTF-8 bytes, which is why the expected é is written as C3 A9.
        EXPECT_EQ(TaskContract::argumentSummary(Json::parse(c.arguments)).toStdString(), std::string(c.summary));
    }
}

} // namespace

}  // namespace TaskPermissionTableTests
