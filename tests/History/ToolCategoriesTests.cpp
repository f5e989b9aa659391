// The kind of an errand from its tools, and the symbol of one tool.
#include "OruMac/History/ToolCategories.h"

#include <gtest/gtest.h>

// Checks two lookups on tool names: one reduces all the tools of an errand to a single category,
// the other gives one tool its symbol. Both are tables of cases run through a loop, with a trace
// naming the case that failed. In the first, the order in which categories are tested decides, not
// the order of the names, so a web search listed before a calendar call still gives "calendar".
TEST(ToolCategoriesTest, CategoryFollowsTheTestOrderNotTheNameOrder)
{
    struct Case
    {
        QStringList names;
        const char *expected;
    };
    // The mixed lists fix the precedence: calendar and memory come before web, clipboard before
    // files, files before skill, and skill before web. An empty list and tools without a category
    // both give "general".
    const QList<Case> cases{
        {{}, "general"},
        {{QStringLiteral("web_search"), QStringLiteral("calendar_create")}, "calendar"},
        {{QStringLiteral("read_page"), QStringLiteral("memory_write")}, "memory"},
        {{QStringLiteral("reminder_create")}, "reminders"},
        {{QStringLiteral("reminders_list")}, "reminders"},
        {{QStringLiteral("clipboard_read"), QStringLiteral("file_write")}, "clipboard"},
        {{QStringLiteral("deliver_file")}, "files"},
        {{QStringLiteral("file_read"), QStringLiteral("skill_read")}, "files"},
        {{QStringLiteral("skill_read"), QStringLiteral("web_search")}, "skill"},
        {{QStringLiteral("read_page"), QStringLiteral("read_page")}, "web"},
        {{QStringLiteral("run_shell")}, "general"},
        {{QStringLiteral("ask_user")}, "general"},
        {{QStringLiteral("speak")}, "general"},
        // Exact comparison: letter case and whole names count.
        {{QStringLiteral("Calendar_create"), QStringLiteral("WEB_SEARCH"), QStringLiteral("skill_reader")}, "general"},
        {{QStringLiteral("calendar")}, "general"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(ToolCategories::forTool(c.names), QLatin1String(c.expected));
    }
    // "chats" is a plain conversation's and never comes from tools.
    EXPECT_TRUE(ToolCategories::allRaw().contains(QStringLiteral("chats")));
    // Nine is the eight categories that appear in the table, "general" among them, plus "chats". A
    // new category has to change this number.
    EXPECT_EQ(ToolCategories::allRaw().size(), 9);
}

TEST(ToolCategoriesTest, SymbolTriesWholeNamesBeforePrefixes)
{
    struct Case
    {
        // No name and an empty name are different cases: the first gives "sparkles", the second
        // the same fallback symbol as an unknown tool.
        std::optional<QString> name;
        const char *symbol;
    };
    // "calendar_list" and "memory_read" get their symbols by prefix, while names such as
    // "web_search" are matched whole.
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
        {QStringLiteral("memory_read"), "brain"},
        {QStringLiteral("clipboard_write"), "doc.on.clipboard"},
        {QStringLiteral("file_read"), "doc.text.fill"},
        {QStringLiteral("bluetooth_scan"), "wrench.and.screwdriver"},
        {QString(), "wrench.and.screwdriver"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(ToolCategories::toolSymbolName(c.name), QLatin1String(c.symbol));
    }
}
