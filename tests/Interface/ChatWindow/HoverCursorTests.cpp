// The pointing hand over clickable things: one push per entry, one pop per
// exit, and a pop when the hovered element goes away.
#include "oru/Interface/ChatWindow/Rows/HoverHandCursor.h"

#include <gtest/gtest.h>

namespace HoverCursorTests {

namespace {

class CountingCursorStack : public CursorStack
{
public:
    void pushPointingHand() override
    {
        ++pushes;
        ++depth;
    }
    void pop() override
    {
        ++pops;
        --depth;
    }
    int pushes = 0;
    int pops = 0;
    int depth = 0;
};

class HoverCursor : public ::testing::Test
{
protected:
    void SetUp() override { CursorStack::install(&stack); }
    void TearDown() override { CursorStack::install(nullptr); }
    CountingCursorStack stack;
};

TEST_F(HoverCursor, RepeatedReportsPushOnce)
{
    HoverHandCursorModel cursor;
    cursor.hover(true);
    cursor.hover(true);
    EXPECT_EQ(stack.pushes, 1);
    EXPECT_TRUE(cursor.hovering());
    cursor.hover(false);
    cursor.hover(false);
    EXPECT_EQ(stack.pops, 1);
    EXPECT_EQ(stack.depth, 0);
}

TEST_F(HoverCursor, GoingAwayWhileHoveredPopsItsCursor)
{
    {
        HoverHandCursorModel cursor;
        cursor.hover(true);
        cursor.disappear();
        EXPECT_FALSE(cursor.hovering());
        cursor.disappear(); // a second disappearance pops nothing
    }
    EXPECT_EQ(stack.pops, 1);
    {
        // Destroyed under the pointer without a disappearance report.
        HoverHandCursorModel cursor;
        cursor.hover(true);
    }
    EXPECT_EQ(stack.pushes, 2);
    EXPECT_EQ(stack.depth, 0);
}

TEST_F(HoverCursor, GoingAwayUnhoveredPopsNothing)
{
    {
        HoverHandCursorModel cursor;
        cursor.disappear();
        cursor.hover(false);
    }
    EXPECT_EQ(stack.pushes, 0);
    EXPECT_EQ(stack.pops, 0);
}

} // namespace

}  // namespace HoverCursorTests
