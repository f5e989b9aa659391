// The step strip drawn offscreen, light and dark: a running errand with a
// live shell step, and a finished errand on its last step.
#include "OruMac/Interface/Errand/StepStrip.h"

#include "ErrandStepFixtures.h"
#include "ErrandStepRender.h"

using namespace ErrandStepFixtures;
using namespace ErrandStepRender;

namespace {

class StepStripRenderTest : public RenderTest
{
};

TEST_F(StepStripRenderTest, RunningShellStepAndFinishedErrand)
{
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const bool live : {true, false}) {
            SCOPED_TRACE(live ? "live" : "finished");
            QDateTime now = epoch().addSecs(1000);
            TaskStepStrip strip({}, {}, [&] { return now; });
            TaskStepStrip::Values v;
            v.steps = {step(QStringLiteral("web_search"), QStringLiteral("Search tide tables"), TaskStepOutcome::done),
                       step(QStringLiteral("read_page"), QStringLiteral("Read the harbour page"),
                            TaskStepOutcome::done, 1)};
            v.task.steps = v.steps;
            v.running = live;
            if (live)
                v.runningCall = shellCall(QStringLiteral("$ wc -l notes/*.md\n  12 notes/a.md\n  40 notes/b.md\n  52 total"));
            strip.update(v);
            QString title, counter;
            bool stopShown = false, thumbShown = false;
            const KitSnapshotResult shot = kitRenderQml(
                errandComponentUrl(QStringLiteral("StepStrip")),
                {{QStringLiteral("strip"), QVariant::fromValue<QObject *>(&strip)}}, QSize(420, 0),
                [&](QQuickItem &root) {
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
