// The scroll tool's arguments, card, steps and the search for the bar to
// move, over the in-memory tree.
#include "oru/Screen/Tools/ScreenScrollTool.h"

#include "oru/Screen/Live/ScreenProcesses.h"
#include "oru/Screen/AccessibleFake.h"
#include "oru/Screen/ScreenQueries.h"

#include "Screen/LiveScreenFakes.h"
#include "Screen/ScreenTapFixture.h"

#include <gtest/gtest.h>

namespace ScreenScrollTests {

namespace {

// Runs the JSON through the same parser type the tool is given, so wrong types such as a numeric
// node reach the check as parsed values.
TaskArguments arguments(const char *json)
{
    return TaskArguments::parse(QString::fromUtf8(json));
}

// The direction is checked before the node: with "Down" and "n0" both wrong, the direction is what
// gets reported. A null node counts as no node.
TEST(ScreenScrollTests, ArgumentsNeedADirectionAndAtMostAValidNode)
{
    const QString badDirection = QStringLiteral("direction must be up, down, left or right");
    const QString badNode = QStringLiteral("node must be an id from the latest screen_read, such as n12");
    struct Case
    {
        const char *json;
        // An empty problem means the arguments are accepted.
        std::optional<QString> problem;
    };
    const Case cases[] = {
        {R"({"direction":"down"})", std::nullopt},
        {R"({"direction":"left","node":null})", std::nullopt},
        {R"({"direction":"up","node":"n12"})", std::nullopt},
        {R"({"direction":"Down"})", badDirection},
        {R"({"direction":"Down","node":"n0"})", badDirection},
        {R"({})", badDirection},
        {R"({"direction":"down","node":"n0"})", badNode},
        {R"({"direction":"down","node":"n10000"})", badNode},
        {R"({"direction":"down","node":"N12"})", badNode},
        {R"({"direction":"down","node":12})", badNode},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScreenScrollTool::checkArguments(arguments(c.json)), c.problem) << c.json;
}

// The step is the visible length divided by the length that can scroll out of view, because a bar
// runs from 0 to 1 over that hidden part. With 400 of 1,200 visible it is 400 / 800 = 0.5. With
// 400 of 500 it would be 4, so it is capped at 1. Sideways, widths are used: 300 / 900 is a third.
// A missing frame, an empty area or content smaller than the area gives no usable ratio, and the
// step is a quarter.
TEST(ScreenScrollTests, OneStepIsAVisiblePageOrAQuarter)
{
    const auto rect = [](double w, double h) { return std::optional<ScreenRect>(ScreenRect{0, 0, w, h}); };
    struct Case
    {
        std::optional<ScreenRect> area;
        std::optional<ScreenRect> content;
        bool vertical;
        double step;
    };
    const Case cases[] = {
        {rect(100, 400), rect(100, 1200), true, 0.5},
        {rect(100, 400), rect(100, 500), true, 1.0},
        {rect(100, 500), rect(100, 400), true, 0.25},
        {rect(100, 0), rect(100, 400), true, 0.25},
        {rect(300, 10), rect(1200, 10), false, 1.0 / 3.0},
        {std::nullopt, rect(100, 1200), true, 0.25},
        {rect(100, 400), std::nullopt, true, 0.25},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(ScreenScrollFind::step(c.area, c.content, c.vertical), c.step);
}

// A move is cut off at the ends: 0.9 plus 0.25 gives 1.0, and 0.1 minus 0.25 gives 0.0. A bar
// already at or beyond the end it is asked to move towards has no next position, which tells the
// caller there is nothing to scroll.
TEST(ScreenScrollTests, TheBarMovesWithinItsEnds)
{
    struct Case
    {
        double position;
        bool forward;
        std::optional<double> next;
    };
    const Case cases[] = {
        {0.9, true, 1.0}, {0.1, false, 0.0}, {0.5, true, 0.75}, {0.5, false, 0.25},
        {1.0, true, std::nullopt}, {1.2, true, std::nullopt}, {0.0, false, std::nullopt}, {-0.1, false, std::nullopt},
    };
    // Plain equality is enough here, as quarters and halves are exact in a double.
    for (const Case &c : cases)
        EXPECT_EQ(ScreenScrollFind::next(c.position, 0.25, c.forward), c.next) << c.position;

    // A flag reads as an end of the range, but text is refused even when it spells a number. The
    // null pointer stands for an attribute the bar does not have.
    const AccessibleValue yes = AccessibleValue::ofBool(true);
    const AccessibleValue text = AccessibleValue::ofString(QStringLiteral("0.5"));
    const AccessibleValue half = AccessibleValue::ofNumber(0.5);
    EXPECT_EQ(ScreenScrollFind::barPosition(&yes), 1.0);
    EXPECT_EQ(ScreenScrollFind::barPosition(&half), 0.5);
    EXPECT_EQ(ScreenScrollFind::barPosition(&text), std::nullopt);
    EXPECT_EQ(ScreenScrollFind::barPosition(nullptr), std::nullopt);
}

TEST(ScreenScrollTests, TheCardNamesTheDirectionAndTheApp)
{
    // The direction is capitalised for the card, and the app is named by its bundle id until it
    // has a name.
    ScreenApp app;
    app.bundle = QStringLiteral("org.example.Files");
    EXPECT_EQ(ScreenScrollTool::detail(app, QStringLiteral("down")), QStringLiteral("Down in org.example.Files"));
    app.name = QStringLiteral("Files");
    EXPECT_EQ(ScreenScrollTool::detail(app, QStringLiteral("left")), QStringLiteral("Left in Files"));
}

// Two scroll areas, one nested in the other, each with its own vertical bar, so the tests can tell
// which one a search settles on.
class ScreenScrollFindTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = tree.add(tree.app(), QStringLiteral("frame"), QStringLiteral("Main"), QStringLiteral("windows"));
        outer = tree.add(window, QStringLiteral("scroll pane"));
        list = tree.add(outer, QStringLiteral("list"));
        inner = tree.add(list, QStringLiteral("scroll pane"));
        row = tree.add(inner, QStringLiteral("label"), QStringLiteral("Row 1"));
        // The sizes feed the step. The inner pane shows 400 of the 1,200 its contents measure,
        // which gives 0.5. The outer pane gets a frame but no "contents" link, so its step stays
        // at a quarter.
        place(outer, 400, 800);
        place(inner, 100, 400);
        // The inner bar starts in the middle so it can move both ways. The outer one starts at 0
        // and can move down but not up.
        bar = barOf(inner, 0.5);
        barOf(outer, 0.0);
        const auto content = tree.add(inner, QStringLiteral("panel"), {}, QStringLiteral("contents"));
        place(content, 100, 1200);
        app = liveApp(tree.pid(), QStringLiteral("org.example.Files"), vouched("org.example.Files", "team"));
        // Registered under the pid that the nodes and bars carry, so a bar can be matched to the
        // app in front.
        system.apps.insert(tree.pid(), app);
    }

    // Both areas sit at the origin, since the step depends on sizes and not on positions.
    static void place(const AccessibleFakeNodeRef &node, double width, double height)
    {
        node->attributes.insert(QStringLiteral("position"), AccessibleValue::ofPoint(0, 0));
        node->attributes.insert(QStringLiteral("size"), AccessibleValue::ofSize(width, height));
    }
    // The bar is not a child of the area; it hangs on the "vertical scroll bar" link, which is
    // where the search has to look. No horizontal link is made, so sideways scrolling has nothing
    // to use.
    AccessibleFakeNodeRef barOf(const AccessibleFakeNodeRef &area, double position)
    {
        auto made = tree.detached(QStringLiteral("scroll bar"), tree.pid());
        made->attributes.insert(QStringLiteral("value"), AccessibleValue::ofNumber(position));
        area->links.insert(QStringLiteral("vertical scroll bar"), made);
        return made;
    }
    // Fills in just the element, pid and role, the parts these tests set for the search; the other
    // fields keep their defaults.
    ScreenNode nodeOf(const AccessibleFakeNodeRef &node, const QString &role)
    {
        ScreenNode made;
        made.element = tree.element(node);
        made.pid = tree.pid();
        made.role = role;
        return made;
    }
    // Nearest ancestor first. The order matters: reversed, the row would scroll the outer pane.
    AccessibleElementList ancestorsOfRow() { return {tree.element(inner), tree.element(list), tree.element(outer)}; }

    // Goes the way of a scroll in two steps: find the area for the node, then the bar and its new
    // value. An empty result can come from either step. Queries and processes are built afresh on
    // every call, so a test may change the tree between calls and see the change.
    std::optional<ScreenScrollTarget> targetFor(const ScreenNode &node, const QString &direction)
    {
        auto queries = ScreenQueries::make(ScreenQueries::screenChangedReason(), stop, 10000);
        ScreenProcesses processes(app, system.ownPid, system, ScreenReach::askEveryTime);
        const auto area = ScreenScrollFind::scrollArea(node, ancestorsOfRow(), queries);
        if (!area)
            return std::nullopt;
        return ScreenScrollFind::target(*area, direction, queries, processes);
    }

    AccessibleFake tree;
    LiveFakeSystem system;
    ScreenApp app;
    // Shared with the queries, so a test can stop a search while it is running.
    std::shared_ptr<ScreenStop> stop = std::make_shared<ScreenStop>();
    AccessibleFakeNodeRef window, outer, list, inner, row, bar;
};

TEST_F(ScreenScrollFindTests, ANamedNodeScrollsItsNearestScrollArea)
{
    // The row itself does not scroll, so the search climbs to the inner pane and stops there,
    // although the outer pane could move down too.
    const auto found = targetFor(nodeOf(row, QStringLiteral("label")), QStringLiteral("down"));
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->bar->isSameElement(*tree.element(bar)));
    // 400 of 1,200 visible: a step of half the range.
    EXPECT_DOUBLE_EQ(found->value, 1.0);
    // The search writes nothing, so the bar is still at 0.5 and one step up ends at 0.0.
    const auto back = targetFor(nodeOf(row, QStringLiteral("label")), QStringLiteral("up"));
    ASSERT_TRUE(back.has_value());
    EXPECT_DOUBLE_EQ(back->value, 0.0);
}

TEST_F(ScreenScrollFindTests, AScrollAreaScrollsItself)
{
    // The node is a scroll area, so it is used directly and the ancestors are not consulted for a
    // nearer one.
    const auto found = targetFor(nodeOf(outer, QStringLiteral("scroll pane")), QStringLiteral("down"));
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->bar->isSameElement(*tree.element(bar)));
    // No content frame known: a quarter.
    EXPECT_DOUBLE_EQ(found->value, 0.25);
    // The outer bar is at 0, its start, so there is no target upwards.
    EXPECT_FALSE(targetFor(nodeOf(outer, QStringLiteral("scroll pane")), QStringLiteral("up")).has_value());
}

TEST_F(ScreenScrollFindTests, NothingScrollsWithoutAUsableBar)
{
    const ScreenNode rowNode = nodeOf(row, QStringLiteral("label"));
    // No horizontal bar.
    EXPECT_FALSE(targetFor(rowNode, QStringLiteral("right")).has_value());
    // A bar position that is not a number.
    bar->attributes.insert(QStringLiteral("value"), AccessibleValue::ofString(QStringLiteral("half")));
    EXPECT_FALSE(targetFor(rowNode, QStringLiteral("down")).has_value());
    // A bar flag counts as an end: true is the end, so only up moves.
    bar->attributes.insert(QStringLiteral("value"), AccessibleValue::ofBool(true));
    EXPECT_FALSE(targetFor(rowNode, QStringLiteral("down")).has_value());
    // From 1.0 the half step up is still possible, which shows the flag was read as a position and
    // not thrown away.
    EXPECT_TRUE(targetFor(rowNode, QStringLiteral("up")).has_value());
    // A bar of another process is never moved.
    auto foreign = tree.detached(QStringLiteral("scroll bar"), 9999);
    // At 0.5 the foreign bar has room to move, so its position cannot be the reason it is refused.
    foreign->attributes.insert(QStringLiteral("value"), AccessibleValue::ofNumber(0.5));
    // Inserting under the same key replaces the app's own bar, leaving the foreign one as the
    // area's vertical bar.
    inner->links.insert(QStringLiteral("vertical scroll bar"), foreign);
    // The other process is known to the system as an app, so the refusal is about whose bar it is
    // and not about an unknown pid.
    system.apps.insert(9999, liveApp(9999, QStringLiteral("org.example.Other"), std::nullopt));
    EXPECT_FALSE(targetFor(rowNode, QStringLiteral("down")).has_value());
}

TEST_F(ScreenScrollFindTests, AStopDuringTheSearchEndsIt)
{
    // The stop is raised from inside a message to the tree, when the search has already begun. It
    // must end in an exception, because an empty result would read as "nothing scrolls".
    tree.setOnMessage([this](const QString &) { stop->stop(); });
    EXPECT_ANY_THROW(targetFor(nodeOf(row, QStringLiteral("label")), QStringLiteral("down")));
}

} // namespace

namespace {

class ScreenScrollRunTests : public ScreenToolsFixture
{
protected:
    // The same note goes with a successful and a failed move, since in both cases the last read
    // may no longer match the screen.
    const QString kNote = QStringLiteral("Use screen_read to see the screen now.");
    const QString kNothing = QStringLiteral("nothing here scrolls that way");
};

TEST_F(ScreenScrollRunTests, ANamedRowScrollsItsListByOnePage)
{
    // A node id has meaning only after a read, so the read comes first and the id is looked up in
    // it by label.
    const auto read = readSeen();
    const auto moved = call(scroller, QStringLiteral(R"({"direction":"down","node":"%1"})").arg(idOf(read, QStringLiteral("Row 1"))));
    EXPECT_EQ(moved.content(), QStringLiteral("{\"moved\":true,\"note\":\"%1\"}").arg(kNote));
    // 100 of 500 visible: a quarter of the range per page.
    EXPECT_EQ(bar->numbersSet, QList<double>{0.25});
    EXPECT_EQ(record->cards.last().detail, QStringLiteral("Down in Mail"));
}

TEST_F(ScreenScrollRunTests, WithoutANodeTheLargestAreaThatMovesIsScrolled)
{
    // No read comes first here: without a node the tool searches for the area itself.
    const auto moved = call(scroller, QStringLiteral(R"({"direction":"down"})"));
    EXPECT_EQ(moved.content(), QStringLiteral("{\"moved\":true,\"note\":\"%1\"}").arg(kNote));
    EXPECT_EQ(bar->numbersSet, QList<double>{0.25});

    // At its start nothing moves up.
    bar->attributes.insert(QStringLiteral("value"), AccessibleValue::ofNumber(0));
    EXPECT_EQ(call(scroller, QStringLiteral(R"({"direction":"up"})")).content(), refused(kNothing));
    // Reading turned off: the tool may not look for the area itself.
    levels.insert(QStringLiteral("screen_read"), TaskPermissionLevel::never);
    // Searching for an area counts as reading the screen, so turning reading off blocks a scroll
    // that names no node.
    EXPECT_TRUE(OruTest::errorAs<TaskLevelRefusal>(call(scroller, QStringLiteral(R"({"direction":"down"})")).failure)
                    .has_value());
    // Still the single write from the first call: neither refused call touched the bar.
    EXPECT_EQ(bar->numbersSet.size(), 1);
}

TEST_F(ScreenScrollRunTests, TheStepIsAppliedWhereTheBarIsWhenActing)
{
    const auto read = readSeen();
    // The bar moves while the card is waiting for its answer. The expected 0.75 is 0.5 plus the
    // quarter step; a value worked out before the card would have been 0.25 and would have thrown
    // the list back.
    record->whileAsking = [this] { bar->attributes.insert(QStringLiteral("value"), AccessibleValue::ofNumber(0.5)); };
    call(scroller, QStringLiteral(R"({"direction":"down","node":"%1"})").arg(idOf(read, QStringLiteral("Row 1"))));
    EXPECT_EQ(bar->numbersSet, QList<double>{0.75});
}

TEST_F(ScreenScrollRunTests, ABarReplacedAfterTheCardIsNotMoved)
{
    const auto read = readSeen();
    // The new bar has the same pid and room to move down, so the refusal can only come from it
    // being a different element than the one the card was shown for.
    auto other = fake.detached(QStringLiteral("scroll bar"), kAppPid);
    other->attributes.insert(QStringLiteral("value"), AccessibleValue::ofNumber(0.0));
    record->whileAsking = [this, other] { list->links.insert(QStringLiteral("vertical scroll bar"), other); };
    EXPECT_EQ(call(scroller, QStringLiteral(R"({"direction":"down","node":"%1"})").arg(idOf(read, QStringLiteral("Row 1")))).content(),
              refused(QStringLiteral("The screen changed after screen_read. Read it again.")));
    // Neither bar may be written: the old one is no longer attached, and the new one was never
    // approved.
    EXPECT_TRUE(bar->numbersSet.isEmpty());
    EXPECT_TRUE(other->numbersSet.isEmpty());
}

TEST_F(ScreenScrollRunTests, TheWriteOutcomeDecidesTheResult)
{
    // A write known to have failed is an ordinary answer with moved set to false, not an error.
    bar->setValueResult = AccessibleActionResult::failed;
    EXPECT_EQ(call(scroller, QStringLiteral(R"({"direction":"down"})")).content(),
              QStringLiteral("{\"moved\":false,\"note\":\"%1\"}").arg(kNote));
    // When the outcome is unknown, the step is marked failed but the text warns that the change
    // may have happened, so the scroll is not taken as certainly undone.
    bar->setValueResult = AccessibleActionResult::unknown;
    const auto late = call(scroller, QStringLiteral(R"({"direction":"down"})"));
    ASSERT_TRUE(late.outcome.has_value());
    EXPECT_EQ(late.outcome->status, TaskStepOutcome::failed);
    EXPECT_TRUE(late.outcome->content.contains(QStringLiteral("The change may have happened")));
}

} // namespace

namespace {

TEST_F(ScreenScrollRunTests, APanelHoldingAScrollBarScrollsLikeAScrollArea)
{
    // Qt publishes scrolling views as panels.
    list->attributes.insert(QStringLiteral("role"), AccessibleValue::ofString(QStringLiteral("panel")));
    // The role is changed before this read, so the id comes from a tree in which the list is
    // already a panel.
    const auto read = readSeen();
    call(scroller, QStringLiteral(R"({"direction":"down","node":"%1"})").arg(idOf(read, QStringLiteral("Row 1"))));
    EXPECT_EQ(bar->numbersSet, QList<double>{0.25});
    // A panel without a bar is passed over.
    list->links.remove(QStringLiteral("vertical scroll bar"));
    // Without its bar the panel no longer qualifies, and the fixture has no other area that moves,
    // so the search comes back empty.
    EXPECT_EQ(call(scroller, QStringLiteral(R"({"direction":"down"})")).content(), refused(kNothing));
}

} // namespace

}  // namespace ScreenScrollTests
