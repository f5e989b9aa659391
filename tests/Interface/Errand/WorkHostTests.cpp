// How errand views open their work: the request and its equality, the host's
// notifications, the presentation with and without a host (sheet or hand-over,
// the work's model made once per opening), the host an item sees through the
// tree, and the sheet drawn offscreen over a window.
// The drawn scenes are kept with the run's artifacts.
#include "oru/Interface/Errand/OruWorkHost.h"
#include "oru/Interface/Errand/OruWorkPresentation.h"
#include "oru/Interface/Errand/OruWorkRequest.h"
#include "oru/Interface/Errand/StepCapsule.h"
#include "oru/Interface/Errand/StepStrip.h"
#include "oru/Interface/Kit/KitRegistration.h"

#include "ErrandStepFixtures.h"
#include "ErrandSeamsTestsScene.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace WorkHostTests {

namespace {

// Each call draws a fresh id, so two calls with the same title do not give the same errand. A test
// that compares tasks has to keep one value and copy it.
OruTask errand(const char *title)
{
    OruTask task;
    task.id = QUuid::createUuid();
    task.title = QString::fromUtf8(title);
    task.ask = QStringLiteral("Find three flights");
    return task;
}

// Starts from a request with every field set, then changes one field of a copy at a time and
// expects inequality.
TEST(OruWorkRequestTest, EqualOnlyWhenEveryFieldIs)
{
    const OruWorkRequest first{errand("Flights"), 2, true, QUuid::createUuid()};
    EXPECT_EQ(first, first);

    // Every variant is taken again from `first`, so a single field differs and the inequality can
    // come from nothing else.
    OruWorkRequest other = first;
    other.opened = QUuid::createUuid();
    EXPECT_NE(first, other) << "a new opening is a new request";

    other = first;
    other.task.title = QStringLiteral("Trains");
    EXPECT_NE(first, other) << "errands compare field by field";

    other = first;
    other.followsRunningCall = false;
    EXPECT_NE(first, other);
}

// The host compares a new request with the one it holds and signals only when they differ, so
// observers can treat each signal as a new opening.
TEST(OruWorkHostTest, TellsObserversOnlyOfADifferentRequest)
{
    OruWorkHost host;
    QSignalSpy changed(&host, &OruWorkHost::requestChanged);
    // A new host holds no request, so setting none is not a change and must stay silent.
    host.setRequest(std::nullopt);
    EXPECT_EQ(changed.count(), 0) << "none equals none";

    // The opening id is drawn once and kept in this value. Setting the same value twice is
    // therefore equal; a second id would make it a different request.
    const OruWorkRequest request{errand("Flights"), 0, false, QUuid::createUuid()};
    host.setRequest(request);
    EXPECT_EQ(changed.count(), 1);
    host.setRequest(request);
    EXPECT_EQ(changed.count(), 1) << "an equal value is stored silently";
    // Stops here when nothing is stored, because the next line dereferences the optional.
    ASSERT_TRUE(host.hasRequest());
    EXPECT_EQ(*host.request(), request);
}

// An opener with its own flag, as the strip and the capsules keep one.
struct Opener
{
    // Read and written by the presentation through the two lambdas below. It is declared before
    // `presentation` so that it is initialised first: a presentation built over a true flag shows
    // its sheet from the start.
    bool presented = false;
    // Counts calls of the model factory, which lets the tests tell a kept model from a rebuilt
    // one.
    int built = 0;
    OruWorkPresentation presentation;

    // The presentation gets a getter and setter for the flag, a factory for the request and a
    // factory for the work's model. The request leaves its opening id null, so a non-null id seen
    // at a host was put there by the presentation. The lambdas capture `this`, so an opener must
    // stay where it was built.
    explicit Opener(bool startsPresented = false)
        : presented(startsPresented),
          presentation({[this] { return presented; }, [this](bool value) { presented = value; }},
                       [] { return OruWorkRequest{errand("Flights"), 3, true, QUuid()}; },
                       [this] {
                           ++built;
                           return std::make_unique<QObject>();
                       })
    {
    }

    // Writes the flag first and then reports the change, since the presentation reads the flag
    // back through the getter. In the other order it would see the old value.
    void set(bool value)
    {
        presented = value;
        presentation.presentedChanged();
    }
};

// Follows one opening from the flag to the sheet and back: the model appears with the sheet,
// survives repeated reports of the same value, and is gone after closing.
TEST(OruWorkPresentationTest, WithoutAHostTheWorkShowsAsASheetUntilClosed)
{
    Opener opener;
    // Expected to count 2 at the first closing: one signal for showing and one for hiding. The
    // repeated reports in between must add none.
    QSignalSpy shown(&opener.presentation, &OruWorkPresentation::sheetShownChanged);
    EXPECT_FALSE(opener.presentation.sheetShown());
    EXPECT_EQ(opener.presentation.work(), nullptr);

    opener.set(true);
    EXPECT_TRUE(opener.presentation.sheetShown());
    EXPECT_TRUE(opener.presented) << "the flag stays true while the sheet is open";
    ASSERT_NE(opener.presentation.work(), nullptr);
    // Kept to compare identity later; an equal build count alone would not show that the same
    // object is still handed out.
    QObject *work = opener.presentation.work();

    // The opener ticks and pages while the sheet is open: the work stays.
    opener.set(true);
    opener.set(true);
    EXPECT_EQ(opener.built, 1);
    EXPECT_EQ(opener.presentation.work(), work);

    // Closing runs the other way round: the presentation writes false through the setter, so the
    // opener does not have to report anything itself.
    opener.presentation.dismiss();
    EXPECT_FALSE(opener.presented) << "closing the sheet closes the opener";
    EXPECT_FALSE(opener.presentation.sheetShown());
    EXPECT_EQ(opener.presentation.work(), nullptr);
    EXPECT_EQ(shown.count(), 2);

    opener.set(true); // a second opening makes a fresh model
    EXPECT_EQ(opener.built, 2);
    // No event loop runs in this test, so deletions that were put off have to be carried out by
    // hand before it ends.
    kitRunDeferredDeletes();
}

// With a host in place the flag acts as a push button: each change to true hands over one request
// and the flag drops back, so the next ask is a change again.
TEST(OruWorkPresentationTest, WithAHostEveryAskIsAFreshRequestAndNoSheet)
{
    Opener opener;
    OruWorkHost host;
    opener.presentation.setHost(&host);
    QSignalSpy handed(&host, &OruWorkHost::requestChanged);
    QSignalSpy shown(&opener.presentation, &OruWorkPresentation::sheetShownChanged);

    opener.set(true);
    EXPECT_FALSE(opener.presented) << "the flag falls back at once";
    EXPECT_FALSE(opener.presentation.sheetShown());
    ASSERT_TRUE(host.hasRequest());
    // A copy, because the second opening replaces the request that the host holds.
    const OruWorkRequest first = *host.request();
    EXPECT_EQ(first.start, 3);
    EXPECT_TRUE(first.followsRunningCall);
    // The opener's factory supplies a null id, so this shows that the presentation stamps each
    // opening.
    EXPECT_FALSE(first.opened.isNull());

    opener.set(true); // the same step of the same errand again
    EXPECT_EQ(handed.count(), 2);
    // The factory also makes a new errand with a new id on every call, so whole requests would
    // differ anyway. Comparing the opening ids is what proves that each ask is stamped afresh.
    EXPECT_NE(host.request()->opened, first.opened);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(opener.built, 0) << "the work's model is made only for a sheet";

    // The flag is already false after the hand-over. Reporting false must not produce a third
    // request.
    opener.set(false); // closing finds nothing to hand over
    EXPECT_EQ(handed.count(), 2);
}

// A hand-over needs a reported change, whereas the sheet follows the current value of the flag.
// This test sets the flag at construction and never calls `presentedChanged`, which separates the
// two.
TEST(OruWorkPresentationTest, TheStartingValueIsNotAnAsk)
{
    OruWorkHost host;
    Opener openAtStart(true);
    EXPECT_TRUE(openAtStart.presentation.sheetShown()) << "no host: the sheet follows the flag";
    // Installing a host hides the open sheet but does not turn it into a request.
    openAtStart.presentation.setHost(&host);
    EXPECT_FALSE(openAtStart.presentation.sheetShown()) << "a host never lets the sheet show";
    EXPECT_FALSE(host.hasRequest()) << "nothing is handed for a value that did not change";
    // The flag was not reset while the host was there, as no ask was handed over, so the sheet
    // comes back once the host is removed.
    openAtStart.presentation.setHost(nullptr);
    EXPECT_TRUE(openAtStart.presentation.sheetShown());
    kitRunDeferredDeletes();
}

// The two openers of work: the strip asks for its live last page, a capsule
// does not; both go through their presentation.
TEST(OruWorkOpenersTest, TheStripAndTheCapsulesOpenTheirSheetThroughThePresentation)
{
    using namespace ErrandStepFixtures;
    TaskStepDetailSheet::Services services;
    QList<TaskStep> steps{step(QStringLiteral("web_search"), QStringLiteral("Search"), TaskStepOutcome::done, 0),
                          step(QStringLiteral("read_page"), QStringLiteral("Read"), TaskStepOutcome::done, 1)};
    OruTask task = errand("Tides");
    task.steps = steps;

    // The last argument returns a fixed time from the fixtures, so the outcome does not depend on
    // when the test runs.
    TaskStepStrip strip([] {}, services, [] { return epoch(); });
    strip.update(TaskStepStrip::Values{task, steps, true, shellCall(), std::nullopt});
    strip.openSheet();
    ASSERT_NE(strip.sheet(), nullptr) << "no host: the sheet shows";
    strip.closeSheet();
    EXPECT_EQ(strip.sheet(), nullptr);
    // Closing clears the index as well as the sheet; a leftover index would mean the strip still
    // counts itself as open.
    EXPECT_FALSE(strip.sheetIndex().has_value());

    OruWorkHost host;
    strip.work()->setHost(&host);
    strip.openSheet();
    EXPECT_EQ(strip.sheet(), nullptr) << "a host takes the work instead";
    // No call to `closeSheet` is needed here: the hand-over itself resets the strip's opening
    // state.
    EXPECT_FALSE(strip.sheetIndex().has_value());
    ASSERT_TRUE(host.hasRequest());
    EXPECT_TRUE(host.request()->followsRunningCall);
    // The strip keeps its focus after handing over, and the request starts at that same page.
    EXPECT_EQ(host.request()->start, *strip.focus());
    EXPECT_EQ(host.request()->task, task);

    TaskStepCapsules capsules(StepCapsuleUndo{}, services);
    capsules.update(task, steps);
    capsules.openDetails(1);
    ASSERT_NE(capsules.sheet(), nullptr);
    capsules.closeDetails();
    EXPECT_EQ(capsules.sheet(), nullptr);
    // The same host still holds the strip's request, which follows the running call. The false
    // value checked below can therefore only come from the capsules' own request.
    capsules.work()->setHost(&host);
    capsules.openDetails(1);
    EXPECT_EQ(capsules.sheet(), nullptr);
    EXPECT_FALSE(host.request()->followsRunningCall);
    EXPECT_EQ(host.request()->start, 1);
    kitRunDeferredDeletes();
}

using WorkSceneTest = ErrandSceneTest;

// The root installs the host and an item two levels down reads it, with nothing set on the items
// between them.
TEST_F(WorkSceneTest, ItemsSeeTheHostInstalledAboveThem)
{
    const QUrl url = scene(QStringLiteral("Tree.qml"), R"(
import QtQuick
import Oru.Interface.Errand
Item {
    id: root
    property OruWorkHost screenHost
    OruWork.installed: screenHost
    Item { Item { objectName: "deep" } }
})");
    QQmlEngine engine;
    // Has to come before the component is created, otherwise the scene's import of the interface
    // module cannot be resolved.
    registerKitEngine(engine);
    QQmlComponent component(&engine, url);
    // Declared before `root`, so the item tree is destroyed first and never outlives the host it
    // points to.
    OruWorkHost host;
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{QStringLiteral("screenHost"), QVariant::fromValue<QObject *>(nullptr)}}));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *deep = root->findChild<QQuickItem *>(QStringLiteral("deep"));
    ASSERT_NE(deep, nullptr);
    // The scene does not use the attached type on the deep item, so the second argument asks for
    // the attached object to be created.
    auto *seen = qobject_cast<OruWorkAttached *>(qmlAttachedPropertiesObject<OruWork>(deep, true));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->host(), nullptr) << "no screen installs a host";

    // Attached after the first check, so it counts only the three changes that follow: to `host`,
    // to `gone`, and to none.
    QSignalSpy moved(seen, &OruWorkAttached::hostChanged);
    root->setProperty("screenHost", QVariant::fromValue<QObject *>(&host));
    EXPECT_EQ(seen->host(), &host);

    auto gone = std::make_unique<OruWorkHost>();
    root->setProperty("screenHost", QVariant::fromValue<QObject *>(gone.get()));
    EXPECT_EQ(seen->host(), gone.get());
    // The property is not reset by hand. Destroying the host must clear what the item sees and
    // also signal it, or the item would keep a dangling pointer.
    gone.reset();
    EXPECT_EQ(seen->host(), nullptr) << "a destroyed host is seen by no one";
    EXPECT_EQ(moved.count(), 3);
}

// The sheet as the strip opens it, light and dark: the work over a dimmed window.
TEST_F(WorkSceneTest, TheSheetShowsTheWorkOverTheWindow)
{
    const QUrl url = scene(QStringLiteral("Opening.qml"), R"(
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand
Rectangle {
    id: root
    required property OruWorkPresentation presentation
    width: 520; height: 360
    color: KitPalette.kitWindowBackground
    Text { x: 20; y: 20; text: "Errand transcript"; color: KitPalette.kitLabel; font: KitType.brand(15, KitType.Semibold) }
    OruWorkSheet {
        presentation: root.presentation
        workSource: Qt.resolvedUrl("Work.qml")
        workProperty: "work"
    }
})");
    // The sheet loads this by a URL relative to the opening scene, so both have to lie in the same
    // folder. The required `work` property is the one named by `workProperty`; the item cannot be
    // created unless the sheet fills it.
    scene(QStringLiteral("Work.qml"), R"(
import QtQuick
import Oru.Interface.Kit
Column {
    required property QtObject work
    objectName: "work"
    padding: 24
    spacing: 8
    Text { text: parent.work.objectName; color: KitPalette.kitLabel; font: KitType.brand(17, KitType.Semibold) }
    Text { text: "Step 4 of 4"; color: KitPalette.kitSecondaryLabel; font: KitType.brand(13, KitType.Regular) }
})");
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        // Captured by reference and declared before the presentation, so it is still alive
        // whenever the presentation reads or writes it.
        bool presented = false;
        OruWorkPresentation presentation(
            {[&] { return presented; }, [&](bool value) { presented = value; }},
            [] { return OruWorkRequest{}; },
            [] {
                auto work = std::make_unique<QObject>();
                // The work scene prints the object's name, which makes this particular model
                // recognisable in the drawn text.
                work->setObjectName(QStringLiteral("Oru searches the web"));
                return work;
            });
        // Opened before any scene exists, so the sheet has to pick up a presentation that is
        // already showing.
        presented = true;
        presentation.presentedChanged();

        int shownWork = 0;
        QStringList texts;
        // The search begins at the window's content item and not at the scene's root, so it also
        // finds items that a sheet places beside the root.
        const KitSnapshotResult shot = kitRenderQml(
            url, {{QStringLiteral("presentation"), QVariant::fromValue<QObject *>(&presentation)}}, QSize(520, 360),
            [&](QQuickItem &root) {
                shownWork = visibleItemsNamed(root.window()->contentItem(), QStringLiteral("work"));
                texts = kitVisibleTexts(*root.window()->contentItem());
            });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_EQ(shownWork, 1);
        // The work made for this opening is what the sheet shows.
        EXPECT_TRUE(texts.contains(QStringLiteral("Oru searches the web"))) << texts.join(u'|').toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image));
        keep(shot.image, QStringLiteral("work-sheet"), dark);
    }
}

// Escape closes the sheet, and the opener's flag with it.
TEST_F(WorkSceneTest, EscapeClosesTheSheetAndTheOpener)
{
    scene(QStringLiteral("Work.qml"), R"(
import QtQuick
Rectangle { required property QtObject work; objectName: "work"; width: 200; height: 120; color: "white" }
)");
    const QUrl url = scene(QStringLiteral("Escape.qml"), R"(
import QtQuick
import Oru.Interface.Errand
Item {
    id: root
    required property OruWorkPresentation presentation
    width: 400; height: 300
    OruWorkSheet { presentation: root.presentation; workSource: Qt.resolvedUrl("Work.qml"); workProperty: "work" }
})");
    // The flag and the presentation come before the window, because the scene in the window refers
    // to them until it is destroyed.
    bool presented = false;
    OruWorkPresentation presentation({[&] { return presented; }, [&](bool value) { presented = value; }},
                                     [] { return OruWorkRequest{}; }, [] { return std::make_unique<QObject>(); });
    // Placed between the presentation and the window: on leaving, the window goes first, then the
    // postponed deletions run while the presentation still exists. This holds for an early exit
    // through an assertion too.
    const auto releaseScene = qScopeGuard([] { kitRunDeferredDeletes(); });
    QQuickView window;
    registerKitEngine(*window.engine());
    // The scene declares `presentation` as required, so it must be supplied before the source is
    // loaded.
    window.setInitialProperties({{QStringLiteral("presentation"), QVariant::fromValue<QObject *>(&presentation)}});
    window.setSource(url);
    ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    presented = true;
    presentation.presentedChanged();
    // The key press must not arrive before the sheet's content is there, so the test waits for the
    // work item instead of assuming that it appears at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleItemsNamed(window.contentItem(), QStringLiteral("work")) == 1; }));
    QTest::keyClick(&window, Qt::Key_Escape);
    // Waits on the opener's flag, the last thing the key press has to reach; the sheet and the
    // model are checked after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !presented; }));
    EXPECT_FALSE(presentation.sheetShown());
    EXPECT_EQ(presentation.work(), nullptr);
}

// The strip's sheet as a person opens it: the step detail sheet over the
// errand, through the work presentation, light and dark.
TEST_F(WorkSceneTest, TheStripOpensTheStepDetailSheetOverTheWindow)
{
    using namespace ErrandStepFixtures;
    const QUrl url = scene(QStringLiteral("StripOpen.qml"), R"(
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand
Rectangle {
    id: root
    required property TaskStepStrip strip
    width: 560; height: 640
    color: KitPalette.kitWindowBackground
    StepStrip { x: 20; y: 20; width: root.width - 40; strip: root.strip }
})");
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        TaskStepDetailSheet::Services services;
        // A fixed time 1000 seconds after the fixtures' epoch keeps the pictures the same from run
        // to run.
        TaskStepStrip strip([] {}, services, [] { return epoch().addSecs(1000); });
        TaskStepStrip::Values values;
        values.steps = {step(QStringLiteral("web_search"), QStringLiteral("Search tide tables"), TaskStepOutcome::done),
                        step(QStringLiteral("read_page"), QStringLiteral("Read the harbour page"), TaskStepOutcome::done, 1)};
        values.task = errand("Tides");
        // The task carries the same steps as the values beside it, so the strip and the sheet
        // describe one errand.
        values.task.steps = values.steps;
        values.running = true;
        values.runningCall = shellCall(QStringLiteral("$ wc -l notes/*.md\n  52 total"));
        strip.update(values);
        // The sheet is opened on the strip object before anything is drawn; the scene then has to
        // show it without a click.
        strip.openSheet();
        ASSERT_NE(strip.sheet(), nullptr);

        int sheets = 0;
        // Nothing in this scene carries the name `workSheetContent`, so a match comes from the
        // sheet that the strip brings with it.
        const KitSnapshotResult shot = kitRenderQml(
            url, {{QStringLiteral("strip"), QVariant::fromValue<QObject *>(&strip)}}, QSize(560, 640),
            [&](QQuickItem &root) { sheets = visibleItemsNamed(root.window()->contentItem(), QStringLiteral("workSheetContent")); });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_EQ(sheets, 1);
        keep(shot.image, QStringLiteral("strip-opens-sheet"), dark);
    }
}

} // namespace

}  // namespace WorkHostTests
