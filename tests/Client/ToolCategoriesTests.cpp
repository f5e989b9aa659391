// The kind of an errand from its tools, the kinds' raw texts, and the symbol
// of one tool.
#include "oru/Client/ToolCategories.h"

#include <QSet>

#include <gtest/gtest.h>

namespace ToolCategoriesTests {

// Several tools can point to different kinds, and the kind that is tested first wins, wherever its
// tool stands in the list. The web and calendar pair is given both ways round for this reason and
// must be calendar each time.
TEST(ToolCategoriesTest, CategoryFollowsTheTestOrderNotTheNameOrder)
{
    struct Case
    {
        QStringList names;
        TaskCategory expected;
    };
    // The rows pair neighbours in the order: memory beats web, clipboard beats files, files beat
    // skill, skill beats web. Tools without a kind of their own, such as run_shell, do not hide a
    // later web_search. A bare "reminder" counts as reminders, while a bare "calendar", "memory"
    // or "file" gives general.
    const QList<Case> cases{
        {{}, TaskCategory::general},
        {{QStringLiteral("web_search"), QStringLiteral("calendar_create")}, TaskCategory::calendar},
        {{QStringLiteral("calendar_create"), QStringLiteral("web_search")}, TaskCategory::calendar},
        {{QStringLiteral("read_page"), QStringLiteral("memory_write")}, TaskCategory::memory},
        {{QStringLiteral("reminder_create")}, TaskCategory::reminders},
        {{QStringLiteral("reminders_list")}, TaskCategory::reminders},
        {{QStringLiteral("reminder")}, TaskCategory::reminders},
        {{QStringLiteral("clipboard_read"), QStringLiteral("file_write")}, TaskCategory::clipboard},
        {{QStringLiteral("deliver_file")}, TaskCategory::files},
        {{QStringLiteral("file_read"), QStringLiteral("skill_read")}, TaskCategory::files},
        {{QStringLiteral("skill_read"), QStringLiteral("web_search")}, TaskCategory::skill},
        {{QStringLiteral("read_page"), QStringLiteral("read_page")}, TaskCategory::web},
        {{QStringLiteral("run_shell")}, TaskCategory::general},
        {{QStringLiteral("ask_user")}, TaskCategory::general},
        {{QStringLiteral("speak")}, TaskCategory::general},
        {{QStringLiteral("run_shell"), QStringLiteral("ask_user"), QStringLiteral("web_search")}, TaskCategory::web},
        // Exact comparison: letter case and whole names count.
        {{QStringLiteral("Calendar_create"), QStringLiteral("WEB_SEARCH"), QStringLiteral("skill_reader")},
         TaskCategory::general},
        {{QStringLiteral("Reminder_create"), QStringLiteral("deliver_files"), QStringLiteral("web_search ")},
         TaskCategory::general},
        {{QStringLiteral("calendar"), QStringLiteral("memory"), QStringLiteral("file")}, TaskCategory::general},
        {{QStringLiteral("chats")}, TaskCategory::general},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(ToolCategories::category(c.names), c.expected);
        // forTool takes the same list but returns the raw text, so it must agree with category on
        // each row.
        EXPECT_EQ(ToolCategories::forTool(c.names), toRaw(c.expected));
    }
}

// The raw texts are also the JSON form, so renaming one would make values written under the old
// name unreadable. The order is checked as well, because names and categories are matched by index
// below.
TEST(ToolCategoriesTest, RawTextsAreTheNineNamesInOrderAndNothingElse)
{
    const QStringList names{QStringLiteral("calendar"), QStringLiteral("memory"), QStringLiteral("reminders"),
                            QStringLiteral("clipboard"), QStringLiteral("files"), QStringLiteral("skill"),
                            QStringLiteral("web"), QStringLiteral("chats"), QStringLiteral("general")};
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(ToolCategories::all().size(), names.size());
    // Putting the categories in a set shows that none is listed twice; a repeated entry would make
    // the set smaller than the nine names.
    EXPECT_EQ(QSet<TaskCategory>(ToolCategories::all().cbegin(), ToolCategories::all().cend()).size(), names.size());
    EXPECT_EQ(ToolCategories::allRaw(), names);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const TaskCategory category = ToolCategories::all().at(i);
        SCOPED_TRACE(names.at(i).toStdString());
        EXPECT_EQ(toRaw(category), names.at(i));
        EXPECT_EQ(ToolCategories::fromRaw(names.at(i)), category);
        EXPECT_EQ(ToolCategories::toJson(category), Json::Value(names.at(i).toStdString()));
        // The round trip through JSON must give back the same category, general included, so that
        // general read from JSON is told apart from a text that is not known.
        EXPECT_EQ(ToolCategories::fromJson(ToolCategories::toJson(category)), category);
    }
    // Anything that is not one of the nine texts gives no category.
    for (const char *json : {R"("Calendar")", R"("")", R"("general ")", R"("tools")", "3", "null", R"(["web"])",
                             R"({"raw": "web"})", "true"}) {
        SCOPED_TRACE(json);
        // Each input is valid JSON, so parsing succeeds and it is fromJson that has to answer with
        // nullopt. Wrong types such as a number, an array or an object must give the same answer
        // and not throw.
        EXPECT_EQ(ToolCategories::fromJson(Json::parse(json)), std::nullopt);
    }
    EXPECT_EQ(ToolCategories::fromRaw(QStringLiteral("WEB")), std::nullopt);
}

// Symbols are finer than categories: web_search and read_page are both web but have different
// symbols, and ask_user and run_shell have their own although their category is general.
TEST(ToolCategoriesTest, SymbolTriesWholeNamesBeforePrefixes)
{
    struct Case
    {
        std::optional<QString> name;
        const char *symbol;
    };
    // No name at all gives "sparkles", while a null QString is still a name that is present,
    // matches nothing and gives the wrench. The prefixes need their underscore and exact case, so
    // "calendar" and "File_read" also end at the wrench.
    const QList<Case> cases{
        {std::nullopt, "sparkles"},
        {QStringLiteral("web_search"), "globe"},
        {QStringLiteral("read_page"), "doc.text"},
        {QStringLiteral("ask_user"), "questionmark.bubble"},
        {QStringLiteral("skill_read"), "puzzlepiece"},
        {QStringLiteral("run_shell"), "terminal"},
        {QStringLiteral("deliver_file"), "arrow.down.doc"},
        {QStringLiteral("calendar_list"), "calendar"},
        {QStringLiteral("reminders_list"), "checklist"},
        {QStringLiteral("reminder_create"), "checklist"},
        {QStringLiteral("memory_read"), "brain"},
        {QStringLiteral("clipboard_write"), "doc.on.clipboard"},
        {QStringLiteral("file_read"), "doc.text.fill"},
        {QStringLiteral("screen_read"), "wrench.and.screwdriver"},
        {QStringLiteral("Web_search"), "wrench.and.screwdriver"},
        {QStringLiteral("File_read"), "wrench.and.screwdriver"},
        {QStringLiteral("calendar"), "wrench.and.screwdriver"},
        {QString(), "wrench.and.screwdriver"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(ToolCategories::toolSymbolName(c.name), QLatin1String(c.symbol));
    }
}

}  // namespace ToolCategoriesTests
