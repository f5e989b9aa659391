// The bus's role numbers read as AT-SPI names, and the role sets and press
// actions the screen tools decide by.
#include "oru/Screen/Live/AtspiRoles.h"
#include "oru/Screen/ScreenRoles.h"

#include <gtest/gtest.h>

namespace ScreenRolesTests {

namespace {

TEST(AtspiRolesTests, RoleNumbersReadAsTheirAtspiNames)
{
    // The number is streamed into the failure message, since the loop would otherwise not say
    // which row broke. Of the named rows 129 is the highest, and 130 below is the first to fall
    // back. Number 70 carries the name "extended" in its own right, so the fallback cannot be told
    // apart from it.
    struct Case
    {
        quint32 number;
        const char *name;
    };
    const Case cases[] = {
        {0, "invalid"},         {7, "check box"},        {11, "combo box"},       {23, "frame"},
        {40, "password text"},  {43, "push button"},     {49, "scroll pane"},     {61, "text"},
        {62, "toggle button"},  {67, "unknown"},         {70, "extended"},        {79, "entry"},
        {95, "document web"},   {116, "static"},         {129, "push button menu"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AtspiRoles::roleName(c.number), QString::fromLatin1(c.name)) << c.number;
    // A role newer than the table is one the app knows and we do not.
    EXPECT_EQ(AtspiRoles::roleName(130), QStringLiteral("extended"));
    // The largest 32-bit value guards against indexing past the end of the names.
    EXPECT_EQ(AtspiRoles::roleName(0xFFFFFFFFU), QStringLiteral("extended"));
}

TEST(ScreenRolesTests, TextEntriesIncludeAComboBoxOnlyWhileEditable)
{
    // These roles take text whatever the editable flag says, so both values are tried. For a combo
    // box the flag decides.
    for (const char *role : {"text", "entry", "password text", "spin button"}) {
        EXPECT_TRUE(ScreenRoles::isTextEntry(QString::fromLatin1(role), false)) << role;
        EXPECT_TRUE(ScreenRoles::isTextEntry(QString::fromLatin1(role), true)) << role;
    }
    EXPECT_FALSE(ScreenRoles::isTextEntry(QStringLiteral("combo box"), false));
    EXPECT_TRUE(ScreenRoles::isTextEntry(QStringLiteral("combo box"), true));
    // The flag alone does not make a text entry: an editable label still is not one.
    EXPECT_FALSE(ScreenRoles::isTextEntry(QStringLiteral("label"), true));
    // Role names match by exact case. "entry" with the same flag passes above, so the capital
    // letter is the sole reason for the refusal.
    EXPECT_FALSE(ScreenRoles::isTextEntry(QStringLiteral("Entry"), false));
}

TEST(ScreenRolesTests, PlainRolesAreThoseWithNoMeaningOfTheirOwn)
{
    // "extended" is plain, so a role number newer than the table is treated as plain too.
    // "unknown", "invalid" and an empty role are not, although they say just as little.
    for (const char *role : {"panel", "section", "filler", "grouping", "list item", "viewport", "extended"})
        EXPECT_TRUE(ScreenRoles::isPlain(QString::fromLatin1(role))) << role;
    for (const char *role : {"", "invalid", "unknown", "scroll pane", "push button", "frame", "application",
                             "document web", "table", "table row", "menu", "tool bar", "switch"})
        EXPECT_FALSE(ScreenRoles::isPlain(QString::fromLatin1(role))) << role;
}

TEST(ScreenRolesTests, WindowsAndRowContainers)
{
    for (const char *role : {"frame", "window", "dialog", "alert"})
        EXPECT_TRUE(ScreenRoles::isWindow(QString::fromLatin1(role))) << role;
    EXPECT_FALSE(ScreenRoles::isWindow(QStringLiteral("application")));
    EXPECT_FALSE(ScreenRoles::isWindow(QStringLiteral("panel")));
    // The whole set is compared, so adding or dropping a container fails here. "table row" is a
    // row and not a container.
    EXPECT_EQ(ScreenRoles::rowContainers(),
              (QSet<QString>{QStringLiteral("table"), QStringLiteral("tree"), QStringLiteral("tree table")}));
}

TEST(ScreenRolesTests, PressActionsRankInAnyCase)
{
    // Ranks start at 0, and an action that does not press has no rank at all, so callers must test
    // for an empty result and not for zero.
    EXPECT_EQ(ScreenRoles::pressRank(QStringLiteral("press")), 0);
    EXPECT_EQ(ScreenRoles::pressRank(QStringLiteral("Click")), 1);
    EXPECT_EQ(ScreenRoles::pressRank(QStringLiteral("activate")), 2);
    EXPECT_EQ(ScreenRoles::pressRank(QStringLiteral("open")), 5);
    EXPECT_EQ(ScreenRoles::pressRank(QStringLiteral("increase")), std::nullopt);
    EXPECT_EQ(ScreenRoles::pressRank(QStringLiteral("showMenu")), std::nullopt);
    // One pressing action in the list is enough: "showMenu" has no rank, but "Toggle" counts
    // despite its capital.
    EXPECT_TRUE(ScreenRoles::presses({QStringLiteral("showMenu"), QStringLiteral("Toggle")}));
    EXPECT_FALSE(ScreenRoles::presses({QStringLiteral("increase"), QStringLiteral("decrease")}));
    EXPECT_FALSE(ScreenRoles::presses({}));
}

} // namespace

} // namespace ScreenRolesTests
