// The checks every screen step makes before it trusts what it saw: the app
// in front, whether it is still the same process on the screen, the item the
// model named, stricter parts met during a read, and the ancestors of an
// element.
#include "Screen/ScreenGateFixture.h"

namespace ScreenChecksTests {

namespace {

// Adds to the gate fixture what most of these tests need: a call that holds an errand token, and a
// read kept under that errand. Refusals arrive as exceptions, which failureOf() turns into values
// to compare.
class ScreenChecksTests : public ScreenGateFixture
{
protected:
    static constexpr qint32 kHelperPid = 5151;

    // Kept reads and raised reaches belong to an errand, so the call needs a token before access
    // can remember anything for it.
    ScreenCall tokenCall()
    {
        ScreenCall call(arguments(), liveFor(std::make_shared<LiveRecord>()));
        const auto held = errands.hold();
        call.token = errands.token(held, call.errand);
        return call;
    }
    // Gives nullptr when the step ran through, so one result tells both whether it was refused
    // and, through refusalText(), with which words.
    static std::exception_ptr failureOf(const std::function<void()> &step)
    {
        try {
            step();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    // Reads the app within the ordinary reach and keeps the result for the call's errand. Only
    // with seen are the errands told that the model was shown this JSON, and item() refuses to
    // hand out items until then.
    ScreenRead readAndKeep(ScreenCall &call, bool seen)
    {
        ScreenRead read = access->keep(access->readFront(call, app, true, ScreenReach::ordinary), call);
        if (seen)
            errands.noteSeen(call.errand, {read.json()}, {});
        return read;
    }
};

TEST_F(ScreenChecksTests, TheFrontAppIsTheFirstOrdinaryWindowOfAnotherRegularApp)
{
    const qint32 accessory = 300;
    const qint32 ownHelper = 301;
    system->list.apps.insert(accessory, ScreenAppEntry{QStringLiteral("org.example.Dock"), false});
    system->list.apps.insert(ownHelper, ScreenAppEntry{QStringLiteral("ai.quoril.oru.helper"), true});
    system->list.apps.insert(kOwnPid, ScreenAppEntry{QStringLiteral("ai.quoril.oru"), true});
    const ScreenWindowEntry mail{kAppPid, 0, true};
    // A window counts only with 0 in its second field and true in its third: the second row fails
    // on the third field, the third row on the 3. The first row puts the own process, an app not
    // marked regular and a helper with the own id prefix in front of mail, and all have to be
    // passed over.
    const struct
    {
        QList<ScreenWindowEntry> windows;
        bool found;
    } cases[] = {
        {{{kOwnPid, 0, true}, {accessory, 0, true}, {ownHelper, 0, true}, {kAppPid, 20, true}, mail}, true},
        {{{kAppPid, 0, false}, {kOwnPid, 0, true}}, false},
        {{{kOwnPid, 0, true}, {kAppPid, 3, true}}, false},
        {{{999, 0, true}, mail}, true}, // a window of no running app is passed over
    };
    for (const auto &row : cases) {
        system->list.windows = row.windows;
        // If frontApp() throws, the expectation inside never runs, and the branches below judge
        // the failure instead.
        const auto failure = failureOf([this] { EXPECT_EQ(access->frontApp().pid, kAppPid); });
        if (row.found)
            EXPECT_FALSE(failure) << OruTest::whatOf(failure);
        else
            EXPECT_EQ(refusalText(failure), refused(ScreenAccess::noAppText()));
    }
    // The window that was found above is put back, so only the lock can cause the refusal.
    system->list.windows = {mail};
    system->isLocked = true;
    EXPECT_EQ(refusalText(failureOf([this] { access->frontApp(); })), refused(ScreenAccess::lockedText()));
    // Unlocked again first, otherwise the locked text would come up in place of the one for a
    // protected app.
    system->isLocked = false;
    system->apps[kAppPid].bundle.reset(); // an app in front that says nothing of itself
    EXPECT_EQ(refusalText(failureOf([this] { access->frontApp(); })), refused(ScreenApproval::protectedText()));
}

TEST_F(ScreenChecksTests, AnAppRestartedUnderTheSamePidIsNoLongerTheSameApp)
{
    EXPECT_TRUE(access->appStillValid(app));
    // The flag says whether the app must also have a window on the screen; the process check is
    // made either way.
    EXPECT_FALSE(failureOf([this] { access->checkOnScreen(app, true); }));
    system->apps[kAppPid].started = 2000;
    EXPECT_FALSE(access->appStillValid(app));
    // Refused even without asking for a window, because the start time no longer matches the one
    // held in app.
    EXPECT_EQ(refusalText(failureOf([this] { access->checkOnScreen(app, false); })),
              refused(ScreenAccess::notOnScreenText()));
    system->apps[kAppPid].started = app.started;
    // The process is the right one again, but its window is not on the screen. That passes without
    // the flag and is refused with it.
    system->list.windows = {ScreenWindowEntry{kAppPid, 0, false}};
    EXPECT_FALSE(failureOf([this] { access->checkOnScreen(app, false); }));
    EXPECT_EQ(refusalText(failureOf([this] { access->checkOnScreen(app, true); })),
              refused(ScreenAccess::notOnScreenText()));
}

TEST_F(ScreenChecksTests, ItemsComeOnlyFromAKeptReadTheModelHasSeen)
{
    ScreenCall call = tokenCall();
    EXPECT_EQ(refusalText(failureOf([&] { access->item(call, QStringLiteral("n1")); })),
              refused(ScreenAccess::noItemText()));
    // Now there is a read, but the model has not seen it, so the refusal changes from no such item
    // to a changed screen.
    readAndKeep(call, false);
    EXPECT_EQ(refusalText(failureOf([&] { access->item(call, QStringLiteral("n1")); })),
              refused(ScreenQueries::screenChangedReason()));
    readAndKeep(call, true);
    std::optional<ScreenItem> found;
    ASSERT_FALSE(failureOf([&] { found = access->item(call, QStringLiteral("n1")); }));
    EXPECT_EQ(found->node.title, QStringLiteral("Send"));
    // The read is kept and seen, so an id it does not contain is simply no item.
    EXPECT_EQ(refusalText(failureOf([&] { access->item(call, QStringLiteral("n99")); })),
              refused(ScreenAccess::noItemText()));
    // The kept read still names n1, but it came from the earlier process, so the item must not be
    // used.
    system->apps[kAppPid].started = 2000; // the app was started again
    EXPECT_EQ(refusalText(failureOf([&] { access->item(call, QStringLiteral("n1")); })),
              refused(ScreenQueries::screenChangedReason()));
}

TEST_F(ScreenChecksTests, AHelperWorkingForAnotherProcessMakesItsItemsInvalid)
{
    // An item whose element belongs to a helper process while the app in front is another. The
    // helper's own description stays the same in all rows, so only its owner decides.
    ScreenItem item;
    item.app = app;
    item.process = liveApp(kHelperPid, QStringLiteral("org.example.Viewer"), vouched("org.example.Viewer", "deb:v"));
    system->apps.insert(kHelperPid, item.process);
    const struct
    {
        std::optional<qint32> responsible;
        bool valid;
    } cases[] = {{kAppPid, true}, {77, false}, {std::nullopt, false}, {0, false}};
    for (const auto &row : cases) {
        // Only the app's own pid as owner keeps the item valid. An unknown owner and 0 count as a
        // change, just like another process.
        system->bosses[kHelperPid] = row.responsible;
        EXPECT_EQ(access->itemStillValid(item), row.valid);
    }
}

TEST_F(ScreenChecksTests, AStricterPartMetDuringAReadMakesTheErrandAskEveryTimeInThatApp)
{
    // The panel sits in the app's window but belongs to the helper process, so reading the window
    // leads into it.
    auto viewer = fake.add(window, QStringLiteral("panel"), QStringLiteral("Viewer"));
    viewer->pid = kHelperPid;
    // Nobody vouches for the helper: it asks before each step.
    system->apps.insert(kHelperPid, liveApp(kHelperPid, QStringLiteral("org.example.Viewer"), std::nullopt));
    system->bosses.insert(kHelperPid, kAppPid);
    ScreenCall call = tokenCall();
    // Before the read only the app itself counts, and that is ordinary.
    EXPECT_EQ(access->reach(call, app), ScreenReach::ordinary);
    EXPECT_EQ(refusalText(failureOf([&] { access->readFront(call, app, true, ScreenReach::ordinary); })),
              refused(ScreenAccess::partAsksText()));
    // The refused read has still raised the reach for this errand and app, so the next call can be
    // planned as askEveryTime and will get through.
    EXPECT_EQ(access->reach(call, app), ScreenReach::askEveryTime);
    // A call planned for every-time steps may read it.
    EXPECT_FALSE(failureOf([&] { access->readFront(call, app, true, ScreenReach::askEveryTime); }));
}

TEST_F(ScreenChecksTests, ManualAccessibilityIsSwitchedOnOncePerErrandAndApp)
{
    ScreenCall call = tokenCall();
    const AccessibleElementRef element = fake.element(fake.app());
    // True means this call did the switching. The second call gets false, and the fake's count of
    // 1 shows that the app was not asked again.
    EXPECT_TRUE(access->enableManualAccessibility(element, app, call));
    EXPECT_FALSE(access->enableManualAccessibility(element, app, call));
    EXPECT_EQ(fake.app()->manualAccessibilityAsks, 1);
    // Built without tokenCall(), so it has no errand under which the switch could be remembered,
    // and the answer is false.
    ScreenCall tokenless(arguments(), liveFor(std::make_shared<LiveRecord>()));
    errands.forgetAll();
    EXPECT_FALSE(access->enableManualAccessibility(element, app, tokenless));
}

TEST_F(ScreenChecksTests, AncestorsRunNearestFirstUpToTheItemsWindowOnly)
{
    auto group = fake.add(window, QStringLiteral("panel"));
    auto inner = fake.add(group, QStringLiteral("push button"), QStringLiteral("Inner"));
    // Hangs directly under the application, so the way up from it never meets a window.
    auto loose = fake.add(fake.app(), QStringLiteral("push button"), QStringLiteral("Loose"));
    auto queries = ScreenQueries::make(ScreenQueries::cannotSeeReason(), std::make_shared<ScreenStop>(),
                                          10'000, clock);
    ScreenProcesses processes(app, kOwnPid, *system, ScreenReach::ordinary);
    const AccessibleElementRef windowElement = fake.element(window);

    const auto chain = access->ancestors(fake.element(inner), windowElement, queries, processes);
    ASSERT_TRUE(chain);
    // The chain holds neither the element nor the window: from inner the way up is group, then
    // window, which leaves group alone.
    ASSERT_EQ(chain->size(), 1u);
    EXPECT_EQ(AccessibleFake::nodeOf(*chain->front()), group);
    // A direct child of the window gives an empty chain. That is a success, unlike the missing
    // chain on the next line, where the window is never reached.
    EXPECT_TRUE(access->ancestors(fake.element(send), windowElement, queries, processes)->empty());
    EXPECT_FALSE(access->ancestors(fake.element(loose), windowElement, queries, processes));
    // inner does sit in a window, but not in the one given, so there is no chain for it either.
    auto other = fake.add(fake.app(), QStringLiteral("frame"), QStringLiteral("Other"), QStringLiteral("windows"));
    EXPECT_FALSE(access->ancestors(fake.element(inner), fake.element(other), queries, processes));
}

TEST_F(ScreenChecksTests, ALiveNodeIsGivenOnlyWhileTheElementIsStillTheOneRead)
{
    ScreenCall call = tokenCall();
    readAndKeep(call, true);
    // The item holds the node as it was read, and liveNode() compares the element on the screen
    // with that copy.
    const ScreenItem item = access->item(call, QStringLiteral("n1"));
    auto queries = ScreenQueries::make(ScreenQueries::cannotSeeReason(), std::make_shared<ScreenStop>(),
                                          10'000, clock);
    ScreenProcesses processes(app, kOwnPid, *system, ScreenReach::ordinary);
    EXPECT_TRUE(access->liveNode(item, queries, processes));
    // The element is still there under the same process, but its name went from Send to Delete.
    // Acting on it now would press something the model did not choose.
    send->attributes.insert(QStringLiteral("name"), AccessibleValue::ofString(QStringLiteral("Delete")));
    EXPECT_FALSE(access->liveNode(item, queries, processes));
}

TEST(ScreenStoppedTests, AStoppedActionIsReportedSkippedWithItsText)
{
    // A stop by the person counts as skipped and not as interrupted, and the text says plainly
    // that nothing was done.
    const TaskToolOutcome &stopped = ScreenAccess::stoppedOutcome();
    EXPECT_EQ(stopped.content, QStringLiteral("Not done: the person stopped the task."));
    EXPECT_EQ(stopped.status, TaskStepOutcome::skipped);
    EXPECT_FALSE(stopped.interrupted);
}

} // namespace

}  // namespace ScreenChecksTests
