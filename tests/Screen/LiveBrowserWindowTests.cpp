/*
 * Checks how far a browser window may be read, using a fake accessibility tree and a fake process
 * table. Each test builds a window, hangs groups or a web area below it, and passes it to
 * safariWindowReach through reachOf. The title and the search for a web area together decide
 * between ordinary, protected and ask every time.
 */
#include "Screen/ScreenReadFixture.h"

#include "OruMac/Platform/Async.h"

namespace {

class LiveBrowserWindow : public ScreenReadFixture
{
protected:
    LiveBrowserWindow()
    {
        app = liveApp(kAppPid, QStringLiteral("firefox-esr"), vouched("firefox-esr", "deb:firefox-esr"));
        system.apps.insert(kAppPid, app);
    }
    MacScreenReach reachOf(const MacAXFakeNodeRef &node)
    {
        MacScreenProcesses p = processes();
        const MacScreenQueries q = queries();
        return p.safariWindowReach(*fake.element(node), q);
    }
    // A chain of `depth` groups below `parent`; the last one.
    MacAXFakeNodeRef nested(MacAXFakeNodeRef parent, int depth)
    {
        for (int i = 0; i < depth; ++i)
            parent = fake.add(parent, QStringLiteral("AXGroup"));
        return parent;
    }
};

} // namespace

TEST_F(LiveBrowserWindow, OnlyAWebPageThatIsNotThePasswordPageIsOrdinary)
{
    // Firefox has to pass isSafari().
    EXPECT_TRUE(app.isSafari());
    auto page = window(QStringLiteral("News — Mozilla Firefox"));
    fake.add(nested(page, 3), QStringLiteral("AXWebArea"));
    EXPECT_EQ(reachOf(page), MacScreenReach::ordinary);

    for (const char *title : {"Passwords", "  Passwords\t", "Passwords — Mozilla Firefox", "Password Manager - Chromium",
                              "Logins and Passwords"}) {
        // Each of these windows also holds a web area, so the title alone makes it protected.
        // Padding and a browser suffix must not hide the match.
        auto passwords = window(QString::fromUtf8(title));
        fake.add(passwords, QStringLiteral("AXWebArea"));
        EXPECT_EQ(reachOf(passwords), MacScreenReach::protected_) << title;
    }
    // With no title to check, the password page can't be ruled out, so the window is protected
    // despite its web area.
    auto untitled = fake.add(fake.app(), QStringLiteral("AXWindow"), {}, QStringLiteral("AXWindows"));
    fake.add(untitled, QStringLiteral("AXWebArea"));
    EXPECT_EQ(reachOf(untitled), MacScreenReach::protected_);
}

TEST_F(LiveBrowserWindow, ASearchThatFindsNoPageOrCannotTellAsksEveryTime)
{
    // The two windows pin the depth limit: below 99 groups the web area sits 100 levels under the
    // window and is found, below 100 groups it sits at 101 and is not.
    auto deep = window(QStringLiteral("Deep"));
    fake.add(nested(deep, 100), QStringLiteral("AXWebArea"));
    EXPECT_EQ(reachOf(deep), MacScreenReach::askEveryTime);
    auto shallow = window(QStringLiteral("Shallow"));
    fake.add(nested(shallow, 99), QStringLiteral("AXWebArea"));
    EXPECT_EQ(reachOf(shallow), MacScreenReach::ordinary);

    auto settings = window(QStringLiteral("Settings"));
    fake.add(settings, QStringLiteral("AXButton"));
    EXPECT_EQ(reachOf(settings), MacScreenReach::askEveryTime);

    auto unreadable = window(QStringLiteral("Odd"));
    // A role that times out might be a web area, so the result must not be ordinary.
    fake.add(unreadable, QStringLiteral("AXGroup"))->faults.insert(QStringLiteral("AXRole"), MacAXFakeFault::timeout);
    EXPECT_EQ(reachOf(unreadable), MacScreenReach::askEveryTime);

    auto wide = window(QStringLiteral("Wide"));
    // However far the search gets through 5000 siblings, it finds no page and must ask.
    for (int i = 0; i < 5000; ++i)
        fake.add(wide, QStringLiteral("AXGroup"));
    EXPECT_EQ(reachOf(wide), MacScreenReach::askEveryTime);

    // A web area that belongs to another app's process is not this page.
    auto foreign = window(QStringLiteral("Foreign"));
    auto other = fake.add(foreign, QStringLiteral("AXWebArea"));
    other->pid = kStrangerPid;
    EXPECT_EQ(reachOf(foreign), MacScreenReach::askEveryTime);
}

TEST_F(LiveBrowserWindow, AStoppedCallEndsTheSearch)
{
    auto page = window(QStringLiteral("News"));
    fake.add(page, QStringLiteral("AXWebArea"));
    // Stopped before the search starts, so even a window that would be ordinary must throw instead
    // of returning a reach.
    stop->stop();
    EXPECT_THROW(reachOf(page), Cancelled);
}
