// Where windows open: wholly inside the screen's free area, centred on the
// window they belong to or on the screen, made smaller only when allowed and
// never below their least size.
#include "oru/App/WindowPlacement.h"

#include <gtest/gtest.h>

namespace WindowPlacementTests {

namespace {

const QRect kScreen(0, 0, 1280, 800);
// A desktop panel at the top and a dock at the bottom leave this free.
const QRect kFree(0, 28, 1280, 720);
const QMargins kFrame(4, 30, 4, 4);

TEST(WindowPlacement, AWindowOpensCentredAndWhollyInTheFreeArea)
{
    struct Case
    {
        const char *what;
        QSize size;
        std::optional<QRect> over;
        bool shrink;
        QSize least;
        QRect expected;
    };
    const Case cases[] = {
        {"centred on the screen", {480, 300}, std::nullopt, true, {}, QRect(400, 238, 480, 300)},
        {"centred on the main window", {480, 300}, QRect(100, 100, 800, 600), true, {}, QRect(260, 250, 480, 300)},
        {"over a main window low on the screen: lifted to the bottom edge", {560, 600}, QRect(0, 300, 960, 700),
         true, {}, QRect(200, 144, 560, 600)},
        {"over a main window at the left edge: moved right of the frame", {560, 400}, QRect(-300, 100, 500, 500),
         true, {}, QRect(4, 150, 560, 400)},
        {"taller than the free area: made smaller", {560, 900}, std::nullopt, true, {}, QRect(360, 58, 560, 686)},
        {"taller but its least size is taller still: top left kept", {560, 900}, std::nullopt, true, {520, 800},
         QRect(360, 58, 560, 800)},
        {"taller and may not shrink: top left kept", {560, 900}, std::nullopt, false, {}, QRect(360, 58, 560, 900)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QRect got = WindowPlacement::placed(c.size, kFrame, c.over, kFree, c.shrink, c.least);
        EXPECT_EQ(got, c.expected) << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
        // Whenever the window can fit, its frame lies in the free area.
        if (c.expected.size().height() + kFrame.top() + kFrame.bottom() <= kFree.height()) {
            EXPECT_TRUE(kFree.contains(got.marginsAdded(kFrame)));
        }
    }
}

TEST(WindowPlacement, AShownWindowIsMovedOnlyAsFarAsItTakes)
{
    struct Case
    {
        const char *what;
        QRect content;
        QRect expected;
    };
    const Case cases[] = {
        {"inside: stays", QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},
        {"below the bottom edge: up to it", QRect(100, 600, 400, 300), QRect(100, 444, 400, 300)},
        {"past the right edge: left to it", QRect(1100, 100, 400, 300), QRect(876, 100, 400, 300)},
        {"title bar under the top panel: down", QRect(100, 20, 400, 300), QRect(100, 58, 400, 300)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WindowPlacement::fitted(c.content, kFrame, kFree, false), c.expected);
    }
    // No screen to go by: nothing moves.
    EXPECT_EQ(WindowPlacement::fitted(QRect(5, 5, 10, 10), kFrame, QRect(), true), QRect(5, 5, 10, 10));
    EXPECT_TRUE(kScreen.contains(kFree));
}

} // namespace

} // namespace WindowPlacementTests
