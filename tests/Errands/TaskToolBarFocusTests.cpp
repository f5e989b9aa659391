/*
 * Pins the short caption that tells what Oru is doing for a given tool name, and the equality of a
 * picked step. The captions are a table of cases run through one parameterised test, so a new
 * caption needs only a new row. A pick is compared by its step and its time together.
 */
#include "oru/Errands/Runtime/TaskToolBarFocus.h"

#include <gtest/gtest.h>

#include <string>

namespace TaskToolBarFocusTests {

namespace {

// One row: a tool name and the caption expected for it. No tool at all and a tool with an empty
// name are separate cases.
struct CaptionCase
{
    std::optional<QString> tool;
    const char *caption;
};

// GoogleTest prints a parameter through this operator, found by its argument's namespace. An
// absent tool needs a text of its own, as there is no name to print.
std::ostream &operator<<(std::ostream &out, const CaptionCase &c)
{
    return out << (c.tool ? c.tool->toStdString() : std::string("<none>"));
}

class TaskToolBarFocusCaption : public testing::TestWithParam<CaptionCase>
{
};

TEST_P(TaskToolBarFocusCaption, SaysWhatTheToolDoes)
{
    EXPECT_EQ(TaskToolBarFocus::caption(GetParam().tool), QString::fromUtf8(GetParam().caption));
}

// Names are matched with their case, so "Run_Shell" gets the bare "Oru", as do the absent name,
// the empty one and tools without a caption of their own, such as ask_user.
INSTANTIATE_TEST_SUITE_P(
    Focus, TaskToolBarFocusCaption,
    testing::Values(CaptionCase{std::nullopt, "Oru"},
                    CaptionCase{QStringLiteral("run_shell"), "Oru runs a command"},
                    CaptionCase{QStringLiteral("deliver_file"), "Oru hands you a file"},
                    CaptionCase{QStringLiteral("file_read"), "Oru uses its workspace"},
                    CaptionCase{QStringLiteral("calendar_create"), "Oru uses Calendar"},
                    CaptionCase{QStringLiteral("memory_write"), "Oru uses Memory"},
                    CaptionCase{QStringLiteral("reminders_list"), "Oru uses Reminders"},
                    CaptionCase{QStringLiteral("clipboard_read"), "Oru uses the clipboard"},
                    CaptionCase{QStringLiteral("skill_read"), "Oru reads a skill"},
                    CaptionCase{QStringLiteral("read_page"), "Oru reads a page"},
                    CaptionCase{QStringLiteral("web_search"), "Oru searches the web"},
                    CaptionCase{QStringLiteral("schedule_create"), "Oru"},
                    CaptionCase{QStringLiteral("screen_read"), "Oru"},
                    CaptionCase{QStringLiteral("ask_user"), "Oru"},
                    CaptionCase{QStringLiteral("Run_Shell"), "Oru"},
                    CaptionCase{QString(), "Oru"}));

TEST(TaskToolBarFocusTest, PickingTheSameStepAgainMakesANewPick)
{
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const TaskToolBarFocus::Pick pick{3, first};
    EXPECT_EQ(pick, (TaskToolBarFocus::Pick{3, first}));
    // One millisecond is enough to tell two picks of step 3 apart, so picking it again counts as a
    // change.
    EXPECT_NE(pick, (TaskToolBarFocus::Pick{3, first.addMSecs(1)}));
    EXPECT_NE(pick, (TaskToolBarFocus::Pick{4, first}));
}

} // namespace

}  // namespace TaskToolBarFocusTests
