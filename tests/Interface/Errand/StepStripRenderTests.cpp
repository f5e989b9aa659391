// The step strip drawn offscreen, light and dark: a running errand with a
// live shell step, and a finished errand on its last step.
#include "oru/Interface/Errand/StepStrip.h"
#include "oru/Interface/Kit/KitRegistration.h"

#include "ErrandStepFixtures.h"
#include "ErrandStepRender.h"

#include <QQuickView>
#include <QScopeGuard>
#include <QTest>

namespace StepStripRenderTests {

using namespace ErrandStepFixtures;
using namespace ErrandStepRender;

namespace {

// Checks the strip's QML in two ways: offscreen snapshots over both themes and both running
// states, and a real window that takes mouse clicks. In both, a strip built on the stack is filled
// through update() and handed to the scene as the "strip" property, so it has to outlive that
// scene. The first test reads texts and visibility while the snapshot's items exist; the second
// waits for the sheet to come and go, then checks that the C++ state agrees. The strip's clock is
// a lambda over a local, so no expected value hangs on the wall clock.
class StepStripRenderTest : public RenderTest
{
};

TEST_F(StepStripRenderTest, RunningShellStepAndFinishedErrand)
{
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const bool live : {true, false}) {
            SCOPED_TRACE(live ? "live" : "finished");
            // By second 1000 the finished steps no longer hold the strip, so a live strip stands
            // on the running call and not on the last step.
            QDateTime now = epoch().addSecs(1000);
            TaskStepStrip strip({}, {}, [&] { return now; });
            TaskStepStrip::Values v;
            v.steps = {step(QStringLiteral("web_search"), QStringLiteral("Search tide tables"), TaskStepOutcome::done),
                       step(QStringLiteral("read_page"), QStringLiteral("Read the harbour page"),
                            TaskStepOutcome::done, 1)};
            v.task.steps = v.steps;
            v.running = live;
            // The running call takes a slot of its own after the two steps: live gives slot 3 of 3
            // and the call's title, finished gives 2 of 2 and the last step's title.
            if (live)
                v.runningCall = shellCall(QStringLiteral("$ wc -l notes/*.md\n  12 notes/a.md\n  40 notes/b.md\n  52 total"));
            strip.update(v);
            QString title, counter;
            bool stopShown = false, thumbShown = false;
            const KitSnapshotResult shot = kitRenderQml(
                errandComponentUrl(QStringLiteral("StepStrip")),
                {{QStringLiteral("strip"), QVariant::fromValue<QObject *>(&strip)}}, QSize(420, 0),
                [&](QQuickItem &root) {
                    // The items are reached through the root passed to this callback, so what the
                    // checks need is copied out into locals here.
                    title = textOf(root, QStringLiteral("stripTitle"));
                    counter = textOf(root, QStringLiteral("counter"));
                    stopShown = !visibleNamed(root, QStringLiteral("stopButton")).isEmpty();
                    thumbShown = !visibleNamed(root, QStringLiteral("thumbnail")).isEmpty();
                });
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            EXPECT_EQ(title, live ? QStringLiteral("Count the lines") : QStringLiteral("Read the harbour page"));
            EXPECT_EQ(counter, live ? QStringLiteral("3/3") : QStringLiteral("2/2"));
            EXPECT_EQ(stopShown, live);
            EXPECT_TRUE(thumbShown);
            keep(shot.image, QStringLiteral("strip-%1-%2").arg(live ? "live-shell" : "finished", dark ? "dark" : "light"));
        }
    }
}

} // namespace

namespace {

TEST_F(StepStripRenderTest, ClickingTheStepOpensTheSheetOverTheWindowAndCloseShutsIt)
{
    QDateTime now = epoch().addSecs(1000);
    TaskStepStrip strip({}, {}, [&] { return now; });
    TaskStepStrip::Values v;
    v.steps = {step(QStringLiteral("web_search"), QStringLiteral("Search tide tables"), TaskStepOutcome::done)};
    v.task.steps = v.steps;
    strip.update(v);
    // Locals go in reverse order: the items are released while the window still exists, then the
    // window goes, then this guard runs the deferred deletes, and the strip, declared first, goes
    // last.
    const auto releaseScene = qScopeGuard([] { kitRunDeferredDeletes(); });
    QQuickView window;
    registerKitEngine(*window.engine());
    window.setInitialProperties({{QStringLiteral("strip"), QVariant::fromValue<QObject *>(&strip)}});
    window.setSource(errandComponentUrl(QStringLiteral("StepStrip")));
    ASSERT_EQ(window.status(), QQuickView::Ready);
    window.resize(600, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto releaseItems = qScopeGuard([&] { kitReleaseWindowItems(window); });
    auto click = [&](const QString &name) {
        const auto found = visibleNamed(*window.contentItem(), name);
        // ASSERT returns from the function it stands in, so a missing item ends this lambda and
        // not the test; the wait after each click notices that nothing happened.
        ASSERT_FALSE(found.isEmpty()) << name.toStdString();
        QQuickItem *target = found.last();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    };
    click(QStringLiteral("stepButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visibleNamed(*window.contentItem(), QStringLiteral("sheetTitle")).isEmpty(); }));
    EXPECT_TRUE(strip.work()->sheetShown());
    EXPECT_EQ(textOf(*window.contentItem(), QStringLiteral("pageCounter")), QStringLiteral("1 / 1"));
    keep(window.grabWindow(), QStringLiteral("strip-sheet-in-window"));
    click(QStringLiteral("closeButton"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleNamed(*window.contentItem(), QStringLiteral("sheetTitle")).isEmpty(); }));
    EXPECT_FALSE(strip.work()->sheetShown());
    EXPECT_FALSE(strip.sheetIndex());
}

} // namespace

}  // namespace StepStripRenderTests
