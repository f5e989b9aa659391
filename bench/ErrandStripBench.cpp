// Cost per frame of an errand of 100 steps: the strip's refresh (its
// one-second tick, and a change of the errand while a shell call streams
// output, with the step detail sheet open), and the capsules' animation (the
// running capsule's arithmetic, and a drawn frame of the column with the
// strip). Target: under 4 ms per frame.
//
//   QT_QPA_PLATFORM=offscreen bench_ErrandStripBench
#include "oru/Interface/Errand/StepCapsule.h"
#include "oru/Interface/Errand/StepStrip.h"
#include "oru/Interface/Errand/ErrandRegistration.h"
#include "oru/Interface/Kit/KitRegistration.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include "bench/QuickBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kSteps = 100;

// A fixed instant in UTC, so the offsets built on it stay the same on every run and in every time
// zone: the steps start from 0 s, the running call at 2000 s, and the benchmarks' clocks at 2003 s
// or 3000 s.
QDateTime start()
{
    return QDateTime(QDate(2026, 12, 15), QTime(9, 0, 0), Qt::UTC);
}

// Apart from the random ids, the errand is the same on each call. Tool names alternate, and every
// step gets a 30-line preview, so refreshes work on records with real text in them.
OruTask errand()
{
    OruTask task;
    task.id = QUuid::createUuid();
    task.title = QStringLiteral("Tidy the notes folder");
    for (int i = 0; i < kSteps; ++i) {
        TaskStep step;
        step.id = QUuid::createUuid();
        step.kind = TaskStep::Kind::tool;
        step.toolName = i % 2 ? QStringLiteral("run_shell") : QStringLiteral("web_search");
        step.toolTitle = QStringLiteral("Step %1 of the tidy-up").arg(i + 1);
        // The remainder is zero for 0, 7, 14 and so on up to 98, which gives 15 failed steps and
        // 85 done.
        step.outcome = i % 7 ? TaskStepOutcome::done : TaskStepOutcome::failed;
        // Starts lie 10 s apart and each step takes 1.5 s, so none overlap; the last begins at 990
        // s, well before the running call.
        step.startedAt = start().addSecs(10 * i);
        step.durationMs = 1500;
        step.costMicro = 2000 * i;
        step.arguments = QStringLiteral("{\"command\":\"ls -la notes/%1\"}").arg(i);
        QString preview;
        for (int line = 0; line < 30; ++line)
            preview += QStringLiteral("notes/%1/file-%2.md  %3 bytes\n").arg(i).arg(line).arg(line * 37);
        step.resultPreview = preview;
        task.steps << step;
    }
    return task;
}

TaskRunningCall call(const QString &output)
{
    return TaskRunningCall{QStringLiteral("run_shell"), QStringLiteral("Count the lines"), start().addSecs(2000),
                           output};
}

void BM_StripTick(benchmark::State &state)
{
    QDateTime now = start().addSecs(3000);
    TaskStepStrip strip({}, {}, [&] { return now; });
    const OruTask task = errand();
    strip.update({task, task.steps, true, call(QStringLiteral("12 notes/a.md")), std::nullopt});
    // Opened before the loop, so the cost of opening stays out of the timing.
    strip.openSheet();
    for (auto _ : state) {
        // The strip's clock lambda holds now by reference, so this moves the time it returns; it
        // must come before the tick.
        now = now.addSecs(1);
        strip.tick();
        benchmark::DoNotOptimize(strip.title());
    }
}
BENCHMARK(BM_StripTick)->Unit(benchmark::kMicrosecond);

// The clock stands still here and only the output changes. As the text grows with each pass, the
// mean time can depend on how many iterations are run.
void BM_StripRefreshWhileOutputStreams(benchmark::State &state)
{
    QDateTime now = start().addSecs(3000);
    TaskStepStrip strip({}, {}, [&] { return now; });
    const OruTask task = errand();
    QString output;
    strip.update({task, task.steps, true, call(output), std::nullopt});
    strip.openSheet();
    for (auto _ : state) {
        // The size is taken before the append, so each line carries the offset where it starts: 0,
        // then 18, then 37.
        output += QStringLiteral("  %1 notes/more.md\n").arg(output.size());
        strip.update({task, task.steps, true, call(output), std::nullopt});
        benchmark::DoNotOptimize(strip.thumbnailPreview());
    }
}
BENCHMARK(BM_StripRefreshWhileOutputStreams)->Unit(benchmark::kMicrosecond);

// Two separate times are in play: t advances by a sixtieth of a second per pass, while the clock
// stays 3 s after the call's start.
void BM_RunningCapsuleArithmetic(benchmark::State &state)
{
    QDateTime now = start().addSecs(2003);
    TaskRunningCapsule capsule(QStringLiteral("Working…"), {}, [&] { return now; });
    capsule.setCall(call(QString()));
    double t = 0;
    for (auto _ : state) {
        t += 1.0 / 60;
        for (int i = 0; i < 3; ++i)
            benchmark::DoNotOptimize(capsule.dotLift(i, t));
        benchmark::DoNotOptimize(capsule.shimmerOffset(400, 36, t));
        benchmark::DoNotOptimize(capsule.elapsed());
    }
}
BENCHMARK(BM_RunningCapsuleArithmetic)->Unit(benchmark::kMicrosecond);

// The contentY binding keeps the newest capsules in view: a 3000-unit column in a 640-unit view
// scrolls to 2360, and a column shorter than the view stays at 0.
const QByteArray kScreenQml = R"qml(
import QtQuick
import Oru.Interface.Errand

// The foot of an errand screen: the capsules of its steps and the strip.
Item {
    id: screen
    required property TaskStepCapsules capsules
    required property TaskRunningCapsule running
    required property TaskStepStrip strip
    property real seconds: 0
    width: 420
    height: 700
    Flickable {
        anchors.fill: parent
        anchors.bottomMargin: stripView.height
        contentHeight: column.height
        contentY: Math.max(0, column.height - height)
        StepCapsules {
            id: column
            width: 420
            capsules: screen.capsules
            running: screen.running
            seconds: screen.seconds
        }
    }
    StepStrip {
        id: stripView
        anchors.bottom: parent.bottom
        width: parent.width
        strip: screen.strip
    }
}
)qml";

void BM_CapsuleAnimationFrame(benchmark::State &state)
{
    const OruTask task = errand();
    QDateTime now = start().addSecs(3000);
    TaskStepCapsules capsules({}, {});
    capsules.update(task, task.steps);
    TaskRunningCapsule running(QStringLiteral("Working…"), {}, [&] { return now; });
    running.setCall(call(QString()));
    TaskStepStrip strip({}, {}, [&] { return now; });
    strip.update({task, task.steps, true, call(QStringLiteral("12 notes/a.md")), std::nullopt});

    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent component(&engine);
    component.setData(kScreenQml, QUrl(QStringLiteral("qrc:/bench/ErrandFoot.qml")));
    // The root item declares these three properties as required, so they have to be supplied at
    // creation; setting them afterwards would be too late. The QML only refers to the objects,
    // which are declared earlier and so outlive it.
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{QStringLiteral("capsules"), QVariant::fromValue<QObject *>(&capsules)},
                                               {QStringLiteral("running"), QVariant::fromValue<QObject *>(&running)},
                                               {QStringLiteral("strip"), QVariant::fromValue<QObject *>(&strip)}}));
    auto *item = qobject_cast<QQuickItem *>(object.get());
    // The cast gives null both when creation failed and when the root is not an item.
    if (!item) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    QQuickWindow window;
    item->setParentItem(window.contentItem());
    window.resize(420, 700);
    window.show();
    QCoreApplication::processEvents();
    // Draws a few frames untimed, so that first-frame work such as setting up the scene graph does
    // not count.
    for (int i = 0; i < 3; ++i) {
        window.grabWindow();
        QCoreApplication::processEvents();
    }
    double t = 0;
    int frame = 0;
    for (auto _ : state) {
        t += 1.0 / 60;
        item->setProperty("seconds", t);
        // One simulated second is 60 frames, so the strip's tick falls on frames 60, 120 and so
        // on, and its cost is spread over the mean.
        if (++frame % 60 == 0) {
            now = now.addSecs(1);
            strip.tick();
        }
        QCoreApplication::processEvents();
        // The grab renders the scene and reads the image back before returning, so the measured
        // frame includes that readback.
        benchmark::DoNotOptimize(window.grabWindow());
    }
    const QString shots = qEnvironmentVariable("ORU_BENCH_SNAPSHOT_DIR");
    // Saved after the loop, hence untimed. The folder must already exist, since saving an image
    // does not create it.
    if (!shots.isEmpty())
        window.grabWindow().save(shots + QStringLiteral("/errand-foot-100-steps.png"));
    // The window is declared last and destroyed first, while the item belongs to object; detaching
    // it ends the visual link before either goes.
    item->setParentItem(nullptr);
}
BENCHMARK(BM_CapsuleAnimationFrame)->Unit(benchmark::kMillisecond);

} // namespace

ORU_QUICK_BENCHMARK_MAIN(registerErrandTypes);
