// The capsules of a finished errand and of a running one, drawn offscreen
// light and dark with the kit's clock held still.
#include "oru/Interface/Errand/StepCapsule.h"

#include "ErrandStepFixtures.h"
#include "ErrandStepRender.h"

namespace StepCapsuleRenderTests {

using namespace ErrandStepFixtures;
using namespace ErrandStepRender;

namespace {

// Draws the column of step capsules offscreen in four variants, light and dark, finished and
// running, and reads texts and counts back from the drawn items. The steps cover a plain success,
// a skipped step, a failure and a delivery. Each variant builds its own models, hands them to the
// QML component as properties, and inspects the item tree in a callback of the renderer. The
// picture is then kept under a name that tells the variants apart.
class StepCapsuleRenderTest : public RenderTest
{
};

TEST_F(StepCapsuleRenderTest, FinishedAndRunningColumns)
{
    TaskStep search = step(QStringLiteral("web_search"), QStringLiteral("Search tide tables"), TaskStepOutcome::done);
    TaskStep declined = step(QStringLiteral("memory_write"), QStringLiteral("Save the tide note"),
                             TaskStepOutcome::unknown, 1);
    // The stored outcome is unknown, so this marker in the preview is what makes the step show as
    // skipped.
    declined.resultPreview = QString::fromLatin1(ErrandStepTexts::kSkipMarker);
    declined.costMicro = 0;
    TaskStep failed = step(QStringLiteral("read_page"), QStringLiteral("Read the harbour page"),
                           TaskStepOutcome::failed, 2);
    failed.costMicro = 3000;
    TaskStep delivered = step(QStringLiteral("deliver_file"), QStringLiteral("Hand over tides.csv"),
                              TaskStepOutcome::done, 3);
    delivered.resultLine = QStringLiteral("Delivered tides.csv");
    OruTask task;
    task.steps = {search, declined, failed, delivered};
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const bool running : {false, true}) {
            SCOPED_TRACE(running ? "running" : "finished");
            TaskStepCapsules capsules({}, {});
            capsules.update(task, task.steps);
            // The expected 3.0s is the distance from the start time in shellCall to this fixed
            // moment, so both have to change together.
            QDateTime now = epoch().addSecs(103);
            TaskRunningCapsule call(QStringLiteral("Working…"), [] {}, [&] { return now; });
            call.setCall(shellCall());
            // The variants hold bare pointers and own nothing; the capsules and the call must
            // outlive the render below.
            QVariantMap properties{{QStringLiteral("capsules"), QVariant::fromValue<QObject *>(&capsules)},
                                   {QStringLiteral("width"), 420}};
            // Without this property the column has no running capsule, and the elapsed text is
            // expected to be empty.
            if (running)
                properties.insert(QStringLiteral("running"), QVariant::fromValue<QObject *>(&call));
            int shown = 0;
            QString elapsed;
            const KitSnapshotResult shot = kitRenderQml(
                errandComponentUrl(QStringLiteral("StepCapsules")), properties, QSize(420, 0),
                [&](QQuickItem &root) {
                    shown = static_cast<int>(visibleNamed(root, QStringLiteral("stepCapsule")).size());
                    elapsed = textOf(root, QStringLiteral("elapsed"));
                });
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            // The running capsule is not among those counted: four steps give four in both
            // variants.
            EXPECT_EQ(shown, 4);
            EXPECT_EQ(elapsed, running ? QStringLiteral("3.0s") : QString());
            // The name carries both loop values, as in capsules-running-dark, so no variant
            // overwrites another.
            keep(shot.image, QStringLiteral("capsules-%1-%2").arg(running ? "running" : "finished", dark ? "dark" : "light"));
        }
    }
}

} // namespace

}  // namespace StepCapsuleRenderTests
