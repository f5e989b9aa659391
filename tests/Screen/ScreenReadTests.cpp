/*
 * Checks the way from an app's windows to the JSON document. The walker collects windows and their
 * nodes, the browser check judges how far a browser window may be read, and ScreenRead picks the
 * nodes worth showing, numbers them and keeps the text within its limits. readFront() runs the
 * whole way, while walk() ends with the walker's raw result. Tree, app and message callbacks have
 * to be set up before either is called. The second group of tests swaps the app for a browser,
 * where the title and the page decide what is read.
 */
#include "oru/Platform/Async.h"
#include "oru/Screen/Read/ScreenBrowserWindow.h"
#include "oru/Screen/Read/ScreenRead.h"
#include "oru/Screen/Read/ScreenWalker.h"

#include "Screen/ScreenReadFixture.h"

#include "oru/Platform/Json.h"

namespace ScreenReadTests {

namespace {

class ScreenReadTests : public ScreenReadFixture
{
protected:
    ScreenRead readFront(ScreenReach within = ScreenReach::ordinary)
    {
        auto q = queries();
        return ScreenRead::readFront(fake.element(fake.app()), app, system, q, within);
    }
    // Shows what the walker found before ScreenRead filters it, so elements with nothing to show
    // are still among the nodes. Passing false is the reading without texts that a search for
    // scroll areas uses.
    std::vector<ScreenWindow> walk(bool withText = true)
    {
        auto q = queries();
        auto p = processes();
        ScreenWalker walker(p, q, kOwnPid, withText);
        return walker.windows(fake.element(fake.app()));
    }
    // Keeps one entry per item: an item without text adds an empty string, so an unexpected item
    // still changes the list.
    static QStringList texts(const ScreenRead &read)
    {
        QStringList found;
        for (const ScreenItem &item : read.items())
            found.append(item.node.shownText().value_or(QString()));
        return found;
    }
};

TEST_F(ScreenReadTests, AppWithoutWindowsGivesAnEmptyDocument)
{
    EXPECT_EQ(readFront().json(),
              QStringLiteral("{\"front\":{\"app\":\"Mail\",\"package\":\"org.example.Mail\"},\"windows\":[],\"more\":0}"));
    // The window list now fails, so the window added next cannot be reached. The read must give an
    // empty document instead of throwing.
    fake.app()->faults.insert(QStringLiteral("windows"), AccessibleFakeFault::error);
    window();
    EXPECT_TRUE(readFront().items().empty());
}

TEST_F(ScreenReadTests, DocumentListsWindowsNodesInOrderWithIds)
{
    auto inbox = window();
    // Has no title and is not listed itself, yet it counts as a level: its button gets depth 2,
    // the label directly in the window depth 1.
    auto toolbar = fake.add(inbox, QStringLiteral("tool bar"));
    button(toolbar, QStringLiteral("Send"));
    fake.add(toolbar, QStringLiteral("panel")); // nothing to show: not listed
    auto text = fake.add(inbox, QStringLiteral("label"));
    text->attributes.insert(QStringLiteral("value"), AccessibleValue::ofString(QStringLiteral("Hello")));
    auto minimized = window(QStringLiteral("Hidden"));
    // An iconified window is left out with all its content, and its button does not count in
    // "more".
    minimized->attributes.insert(QStringLiteral("iconified"), AccessibleValue::ofBool(true));
    button(minimized, QStringLiteral("Never"));
    // A window that ends up without a single listed node does not appear at all.
    auto empty = window(QStringLiteral("Empty"));
    fake.add(empty, QStringLiteral("panel"));

    const ScreenRead read = readFront();
    EXPECT_EQ(read.json(),
              QStringLiteral("{\"front\":{\"app\":\"Mail\",\"package\":\"org.example.Mail\"},\"windows\":[{\"app\":"
                             "\"Mail\",\"package\":\"org.example.Mail\",\"title\":\"Inbox\",\"nodes\":[{\"id\":\"n1\","
                             "\"role\":\"button\",\"text\":\"Send\",\"actions\":[\"tap\"],\"depth\":2},{\"id\":\"n2\","
                             "\"role\":\"text\",\"text\":\"Hello\",\"actions\":[],\"depth\":1}]}],\"more\":0}"));
    ASSERT_EQ(read.items().size(), 2u);
    EXPECT_TRUE(read.items()[0].window->isSameElement(*fake.element(inbox)));
    EXPECT_EQ(read.items()[0].process.pid, kAppPid);
    EXPECT_NO_THROW(Json::parse(read.json().toUtf8()));
}

TEST_F(ScreenReadTests, ItemLookupAcceptsOnlyListedIds)
{
    auto inbox = window();
    for (int i = 0; i < 3; ++i)
        button(inbox, QStringLiteral("B%1").arg(i));
    const ScreenRead read = readFront();
    struct Case
    {
        const char *id;
        std::optional<const char *> text;
    };
    // Ids count from 1, so "n3" is the third button, "B2". The part after the "n" is read as a
    // number, which is why "n+2" finds the second one. Zero, negative numbers, inner spaces,
    // numbers past the end and one too large for any integer give no item.
    const Case cases[] = {{"n1", "B0"},   {"n3", "B2"},          {"n+2", "B1"},        {"n0", std::nullopt},
                          {"n4", std::nullopt}, {"x1", std::nullopt}, {"n", std::nullopt}, {"n-1", std::nullopt},
                          {"n 1", std::nullopt}, {"n99999999999999999999", std::nullopt}};
    for (const Case &c : cases) {
        const auto item = read.item(QString::fromLatin1(c.id));
        EXPECT_EQ(item.has_value(), c.text.has_value()) << c.id;
        if (item && c.text) {
            EXPECT_EQ(item->node.shownText(), QString::fromLatin1(*c.text)) << c.id;
        }
    }
}

TEST_F(ScreenReadTests, ItemLimitStopsListingAndMoreCountsTheRest)
{
    auto inbox = window();
    for (int i = 0; i < 450; ++i)
        button(inbox, QString::number(i));
    // One walk serves both documents below, so their difference comes from the item limit alone.
    auto q = queries();
    auto p = processes();
    ScreenWalker walker(p, q, kOwnPid, true);
    const auto windows = walker.windows(fake.element(fake.app()));
    // With five items allowed, 450 - 5 = 445 are left for "more". The fifth has the id n5 but the
    // title "4", because the titles count from 0.
    const ScreenRead few = ScreenRead::make(app, windows, &p, 5);
    ASSERT_EQ(few.items().size(), 5u);
    EXPECT_EQ(few.items().back().node.title, QStringLiteral("4"));
    EXPECT_TRUE(few.json().endsWith(QStringLiteral("\"id\":\"n5\",\"role\":\"button\",\"text\":\"4\",\"actions\":[\"tap\"],"
                                                   "\"depth\":1}]}],\"more\":445}")));
    // At the full limit a node costs more than 40 units, so the unit budget
    // ends a read of 450 buttons first; "more" still counts every one left.
    const ScreenRead all = ScreenRead::make(app, windows, &p);
    EXPECT_LT(all.items().size(), 400u);
    EXPECT_TRUE(all.json().endsWith(QStringLiteral("\"more\":%1}").arg(450 - all.items().size())));
}

TEST_F(ScreenReadTests, UnitLimitClosesTheWindowAndDropsLaterOnes)
{
    auto first = window(QStringLiteral("First"));
    // Each title has 181 or 182 units, and with its keys a node takes about 250. The é is one
    // UTF-16 unit but two bytes in UTF-8, so this also tells a budget in units from one in bytes.
    for (int i = 0; i < 100; ++i)
        button(first, QString(180, QChar(0x00E9)) + QString::number(i));
    auto second = window(QStringLiteral("Second"));
    button(second, QStringLiteral("Later"));
    const ScreenRead read = readFront();
    EXPECT_LE(read.json().size(), ScreenRead::kMaxUnits);
    // The slack of 400 is more than one node needs, so the listing must have gone on until hardly
    // any room was left.
    EXPECT_GT(read.json().size(), ScreenRead::kMaxUnits - 400);
    EXPECT_LT(read.items().size(), 100u);
    EXPECT_FALSE(read.json().contains(QStringLiteral("Second")));
    // Parsing proves that the cut came between nodes and that the open lists were closed. "more"
    // counts from 101: the 100 buttons here and the one in the dropped window.
    const Json::Value parsed = Json::parse(read.json().toUtf8());
    EXPECT_EQ(parsed["windows"].size(), 1u);
    EXPECT_EQ(parsed["more"].get<qint64>(), 101 - qint64(read.items().size()));
}

TEST_F(ScreenReadTests, TitlesInFullUpTo2000AndNamesCutAt300)
{
    // Two limits at once: the name of 400 characters is cut to 300, the window title of 2500 to
    // 2000.
    app.name = QString(400, QChar('m'));
    auto inbox = window(QString(2500, QChar('t')));
    button(inbox, QStringLiteral("OK"));
    const ScreenRead read = readFront();
    const Json::Value parsed = Json::parse(read.json().toUtf8());
    EXPECT_EQ(Json::toQString(parsed["front"]["app"]).size(), 300);
    EXPECT_EQ(Json::toQString(parsed["windows"][0]["title"]).size(), 2000);
    app.name.clear();
    EXPECT_EQ(ScreenRead::displayName(app), QStringLiteral("org.example.Mail"));
    app.bundle.reset();
    EXPECT_EQ(ScreenRead::displayName(app), QString());
}

TEST_F(ScreenReadTests, TablesWalkVisibleRowsAndVisibleChildrenWin)
{
    auto inbox = window();
    auto table = fake.add(inbox, QStringLiteral("table"));
    // Listed under "showing rows", while the other row is an ordinary child. Where the table names
    // its visible rows, only those are walked.
    auto shownRow = fake.add(table, QStringLiteral("table row"), {}, QStringLiteral("showing rows"));
    auto hiddenRow = fake.add(table, QStringLiteral("table row"));
    button(shownRow, QStringLiteral("Shown"));
    button(hiddenRow, QStringLiteral("Scrolled away"));
    auto group = fake.add(inbox, QStringLiteral("panel"));
    // The list is present but empty, which says that nothing in the group is visible. It must win
    // over the ordinary children instead of being taken for missing.
    group->lists[QStringLiteral("showing children")] = {};
    button(group, QStringLiteral("Offscreen"));
    EXPECT_EQ(texts(readFront()), QStringList{QStringLiteral("Shown")});
}

TEST_F(ScreenReadTests, DepthLimitAndPasswordFieldsStopTheWalk)
{
    auto inbox = window();
    AccessibleFakeNodeRef parent = inbox;
    // The window has depth 0, so the last panel lies at depth 100, the deepest one still read. The
    // button below it would be at 101.
    for (int depth = 1; depth <= 100; ++depth)
        parent = fake.add(parent, QStringLiteral("panel"));
    // Without a description the panel would have nothing to show and would not be listed, leaving
    // the depth limit untested.
    parent->attributes.insert(QStringLiteral("description"), AccessibleValue::ofString(QStringLiteral("deepest")));
    button(parent, QStringLiteral("Too deep"));
    auto secret = fake.add(inbox, QStringLiteral("password text"));
    // A password field is listed, but nothing below it is visited.
    button(secret, QStringLiteral("Inside a password field"));
    const ScreenRead read = readFront();
    ASSERT_EQ(read.items().size(), 2u);
    EXPECT_EQ(read.items()[0].node.depth, 100);
    EXPECT_EQ(read.items()[0].node.label(), QStringLiteral("deepest"));
    EXPECT_TRUE(read.items()[1].node.secure);
    EXPECT_TRUE(read.json().contains(QStringLiteral("\"password\":true")));
}

TEST_F(ScreenReadTests, OtherProcessesAreSkippedAndHelpersKept)
{
    auto inbox = window();
    auto own = fake.add(inbox, QStringLiteral("panel"));
    own->pid = kOwnPid;
    button(own, QStringLiteral("Ours"))->pid = kOwnPid;
    auto stranger = fake.add(inbox, QStringLiteral("panel"));
    stranger->pid = kStrangerPid;
    // The button claims the app's pid but hangs below a stranger's panel. It must stay out as
    // well: the walk does not go on beneath an element that it skips.
    button(stranger, QStringLiteral("Stranger"))->pid = kAppPid;
    auto helper = fake.add(inbox, QStringLiteral("panel"));
    helper->pid = kHelperPid;
    button(helper, QStringLiteral("Viewer button"))->pid = kHelperPid;
    const ScreenRead read = readFront();
    ASSERT_EQ(texts(read), QStringList{QStringLiteral("Viewer button")});
    // The item keeps both sides: the process that owns the element, here the helper, and the app
    // it was read for.
    EXPECT_EQ(read.items()[0].process.pid, kHelperPid);
    EXPECT_EQ(read.items()[0].app.pid, kAppPid);
    // Two elements carry the helper's pid, yet the system is asked to describe it once; the answer
    // is kept for the rest of the read.
    EXPECT_EQ(system.described.value(kHelperPid), 1);
    EXPECT_EQ(read.items()[0].reach(kOwnPid), ScreenReach::ordinary);
}

TEST_F(ScreenReadTests, OwnAppAndOtherAppsAreNeverRead)
{
    button(window(), QStringLiteral("OK"));
    // Both cases are refused by pid before a single message goes out: first the app would be our
    // own process, then the tree belongs to a different pid from the app asked for.
    app.pid = kOwnPid;
    EXPECT_TRUE(walk().empty());
    app.pid = kHelperPid;
    EXPECT_TRUE(walk().empty());
    EXPECT_EQ(fake.messages(), 0);
}

TEST_F(ScreenReadTests, BrowserWindowsAreLeftOutWithoutTheWebPageRule)
{
    app = liveApp(kAppPid, QStringLiteral("org.mozilla.firefox"), vouched("org.mozilla.firefox", "mozilla"));
    ASSERT_TRUE(app.isBrowser());
    button(window(), QStringLiteral("OK"));
    // A walk without texts gives nothing for a browser and sends no message, so the decision rests
    // on what is known about the app and not on its windows.
    EXPECT_TRUE(walk(false).empty());
    EXPECT_EQ(fake.messages(), 0);
}

TEST_F(ScreenReadTests, ScrollSearchReadsNoTexts)
{
    auto inbox = window(QStringLiteral("Inbox"));
    auto area = fake.add(inbox, QStringLiteral("scroll pane"));
    area->links.insert(QStringLiteral("vertical scroll bar"), fake.detached(QStringLiteral("scroll bar")));
    const auto windows = walk(false);
    ASSERT_EQ(windows.size(), 1u);
    // The window has a title in the fake, but no texts are read here. The pane is found to scroll
    // all the same, and has no frame because the fake gives it neither position nor size.
    EXPECT_FALSE(windows[0].title.has_value());
    ASSERT_EQ(windows[0].nodes.size(), 1u);
    EXPECT_TRUE(windows[0].nodes[0].scrolls);
    EXPECT_EQ(windows[0].nodes[0].frame, std::nullopt);
}

TEST_F(ScreenReadTests, BudgetOfFetchedElementsEndsOpening)
{
    auto inbox = window();
    auto list = fake.add(inbox, QStringLiteral("list"));
    // With the two children added below, the list has 4,999, one more than the budget leaves room
    // for.
    for (int i = 0; i < 4997; ++i)
        fake.add(list, QStringLiteral("panel"));
    auto last = fake.add(list, QStringLiteral("panel"));
    button(last, QStringLiteral("Past the budget"));
    button(list, QStringLiteral("Never fetched"));
    auto q = queries();
    auto p = processes();
    ScreenWalker walker(p, q, kOwnPid, true);
    const auto windows = walker.windows(fake.element(fake.app()));
    ASSERT_EQ(windows.size(), 1u);
    // The window and the list take 2; the list's first 4,998 children the rest.
    EXPECT_EQ(walker.budget(), 0);
    // The list itself plus its 4,998 fetched children; the window is not among its own nodes. The
    // last fetched panel is read, but its button is not, since no budget is left to open it.
    EXPECT_EQ(windows[0].nodes.size(), 1u + 4998u);
}

TEST_F(ScreenReadTests, StopDuringAHungRequestEndsTheWalkWithNothing)
{
    auto inbox = window();
    for (int i = 0; i < 20; ++i)
        button(inbox, QStringLiteral("B%1").arg(i));
    // Raises the stop in the middle of the walk, at the twelfth message. No thirteenth may follow,
    // and the buttons already read are given up with the exception instead of being returned as a
    // partial document.
    int count = 0;
    fake.setOnMessage([&](const QString &) {
        if (++count == 12)
            stop->stop();
    });
    EXPECT_THROW(readFront(), Cancelled);
    EXPECT_EQ(fake.messages(), 12);
}

} // namespace

namespace {

class ScreenBrowserTests : public ScreenReadFixture
{
protected:
    // Runs after the base constructor and replaces only app, so the tree and its pids stay as they
    // were. The bundle is what makes the app count as a browser.
    ScreenBrowserTests()
    {
        app = liveApp(kAppPid, QStringLiteral("org.mozilla.firefox"), vouched("org.mozilla.firefox", "mozilla"));
        app.name = QStringLiteral("Firefox");
    }
    ScreenReach reach(const AccessibleFakeNodeRef &window)
    {
        auto q = queries();
        auto p = processes();
        return ScreenBrowserWindow::reach(p, *fake.element(window), q);
    }
    // A browser window whose page lies `depth` levels below it.
    AccessibleFakeNodeRef browserWindow(const QString &title, int depth = 2)
    {
        auto made = window(title);
        AccessibleFakeNodeRef parent = made;
        // Adds depth - 1 panels, so the page itself ends up exactly depth levels below the window:
        // one panel for 2, ninety-nine for 100.
        for (int level = 1; level < depth; ++level)
            parent = fake.add(parent, QStringLiteral("panel"));
        // Overwritten by each call, so page refers to the window made last.
        page = fake.add(parent, QStringLiteral("document web"));
        button(page, QStringLiteral("Search"));
        return made;
    }
    AccessibleFakeNodeRef page;
};

TEST_F(ScreenBrowserTests, OnlyWebPagesThatAreNotPasswordPagesAreOrdinary)
{
    struct Case
    {
        QString title;
        ScreenReach reach;
    };
    // Every window here has a page, so the title alone decides. Spaces, tabs and no-break spaces
    // around it are ignored, and so is the browser's name at the end, but a line break is not.
    // "Passwordsafe" merely starts like the password page and stays ordinary.
    const Case cases[] = {
        {QStringLiteral("News — Mozilla Firefox"), ScreenReach::ordinary},
        {QStringLiteral("Passwords"), ScreenReach::protected_},
        {QStringLiteral(" \tPasswords ") + QChar(0x00A0), ScreenReach::protected_},
        {QStringLiteral("Passwords — Mozilla Firefox"), ScreenReach::protected_},
        {QStringLiteral("Password Manager - Chromium"), ScreenReach::protected_},
        {QStringLiteral("Passwords\n"), ScreenReach::ordinary},
        {QStringLiteral("Passwordsafe — Mozilla Firefox"), ScreenReach::ordinary},
    };
    for (const Case &c : cases) {
        auto made = browserWindow(c.title);
        EXPECT_EQ(reach(made), c.reach) << c.title.toStdString();
    }
    auto untitled = browserWindow(QStringLiteral("x"));
    // A window without a title cannot be told from the password page, so it is protected too.
    untitled->attributes.remove(QStringLiteral("name"));
    EXPECT_EQ(reach(untitled), ScreenReach::protected_);
}

TEST_F(ScreenBrowserTests, WhatTheSearchCannotTellNeedsThePerson)
{
    // A page at level 100 is still found, one at 101 is not. A search that finds no page does not
    // refuse the window but leaves it to be asked about every time, as in the cases below.
    EXPECT_EQ(reach(browserWindow(QStringLiteral("Deep"), 100)), ScreenReach::ordinary);
    EXPECT_EQ(reach(browserWindow(QStringLiteral("Deeper"), 101)), ScreenReach::askEveryTime);

    auto noPage = window(QStringLiteral("Blank"));
    fake.add(noPage, QStringLiteral("panel"));
    EXPECT_EQ(reach(noPage), ScreenReach::askEveryTime);

    auto unreadable = window(QStringLiteral("Odd"));
    // The panel might be anything once its role cannot be read, so the search cannot vouch for the
    // window.
    fake.add(unreadable, QStringLiteral("panel"))->faults.insert(QStringLiteral("role"), AccessibleFakeFault::timeout);
    EXPECT_EQ(reach(unreadable), ScreenReach::askEveryTime);

    auto crowded = window(QStringLiteral("Crowded"));
    // Counting the window, the panels make 5,000 elements and the page would be number 5,001, past
    // the point where the search gives up.
    for (int i = 0; i < 4999; ++i)
        fake.add(crowded, QStringLiteral("panel"));
    fake.add(crowded, QStringLiteral("document web"));
    EXPECT_EQ(reach(crowded), ScreenReach::askEveryTime);

    auto foreign = browserWindow(QStringLiteral("Framed"));
    // The page now belongs to a process outside the app, so it does not count as the window's own
    // page.
    page->pid = kStrangerPid;
    EXPECT_EQ(reach(foreign), ScreenReach::askEveryTime);
}

TEST_F(ScreenBrowserTests, WalkReadsWebPagesAndDropsAPageThatTurnsIntoPasswords)
{
    browserWindow(QStringLiteral("News — Mozilla Firefox"));
    auto settings = browserWindow(QStringLiteral("Passwords — Mozilla Firefox"));
    // Lies directly in the window, outside the page, and must be missing as well: the window is
    // dropped as a whole. What remains is the "Search" button of the news window.
    button(settings, QStringLiteral("Copy password"));
    auto read = [this] {
        auto q = queries();
        return ScreenRead::readFront(fake.element(fake.app()), app, system, q, ScreenReach::ordinary);
    };
    EXPECT_EQ(read().items().size(), 1u);

    auto changing = browserWindow(QStringLiteral("Shop — Mozilla Firefox"));
    auto savedLogins = button(page, QStringLiteral("Saved logins"));
    // The page navigates to the password page while the walk reads it.
    fake.setOnNodeMessage([changing, savedLogins](const QString &operation, const AccessibleFakeNode &node) {
        // Renames the window when the action names of this one button are requested, which is
        // after the window was found to be ordinary. The title therefore has to be judged again
        // once the content has been read.
        if (&node == savedLogins.get() && operation == QLatin1String("actionNames"))
            changing->attributes.insert(QStringLiteral("name"), AccessibleValue::ofString(QStringLiteral("Passwords")));
    });
    const ScreenRead after = read();
    // Makes sure that the button kept its own name, so the window's new title is what caused the
    // drop.
    EXPECT_EQ(savedLogins->attributes.value(QStringLiteral("name")), AccessibleValue::ofString(QStringLiteral("Saved logins")));
    // The nodes already collected from the changed window are thrown away, its own "Search" button
    // included; the one left comes from the news window.
    ASSERT_EQ(after.items().size(), 1u);
    EXPECT_EQ(after.items()[0].node.shownText(), QStringLiteral("Search"));
}

} // namespace

}  // namespace ScreenReadTests
