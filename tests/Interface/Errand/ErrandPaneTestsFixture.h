#pragma once
// What the errand pane suites share: a loaded errand store in a temporary
// folder, the runner registry over it making real runners that talk to a
// scripted model service, and records in the states the screens show.
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "support/EventLoopHelpers.h"
#include "tests/Errands/TaskRunnerHarness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ErrandPaneTest {

// A record in `status` with `toolSteps` tool steps (the last one running
// while the errand is live).
inline OruTask record(TaskStatus status, int toolSteps = 0, const QString &ask = QStringLiteral("Tidy my downloads"))
{
    OruTask task = RunnerTest::Harness::newTask(ask);
    task.status = status;
    for (int i = 0; i < toolSteps; ++i) {
        TaskStep step;
        step.id = QUuid::createUuid();
        step.kind = TaskStep::Kind::tool;
        step.toolName = QStringLiteral("run_shell");
        step.toolTitle = QStringLiteral("List the folder");
        step.outcome = TaskStepOutcome::done;
        task.steps.append(step);
    }
    return task;
}

// A waiting errand whose latest assistant message asks the person a question.
inline OruTask asking()
{
    OruTask task = record(TaskStatus::waiting);
    TaskMessage question{QStringLiteral("assistant"), std::nullopt,
                         QList<TaskToolCall>{RunnerTest::call(QStringLiteral("q1"), QStringLiteral("ask_user"),
                                                              QStringLiteral("{\"question\":\"Which folder?\"}"))},
                         std::nullopt};
    task.transcript.append(question);
    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::question;
    step.text = QStringLiteral("Which folder?");
    task.steps.append(step);
    return task;
}

class Registry
{
public:
    Registry()
    {
        EXPECT_TRUE(dir.isValid());
        store = std::make_unique<TaskStore>(dir.path());
        OruTest::run(store->whenLoaded());
        TaskRunnersServices services;
        services.store = store.get();
        services.makeRunner = TaskRunner::maker(harness.parts());
        runners = std::make_unique<TaskRunners>(std::move(services));
    }
    ~Registry()
    {
        runners.reset();
        store->waitForDisk();
    }

    // Stores a record as an earlier run saved it.
    OruTask stored(OruTask task)
    {
        EXPECT_TRUE(OruTest::run(store->save(task)));
        store->waitForDisk();
        return task;
    }
    std::shared_ptr<TaskRunner> runner(const QUuid &id)
    {
        return std::dynamic_pointer_cast<TaskRunner>(runners->runner(id));
    }
    // Saving into this errand's folder fails from now on.
    void blockFolder(const QUuid &id)
    {
        store->waitForDisk();
        const QString folder = store->folder(id);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("in the way");
    }
    OruTask current(const QUuid &id)
    {
        store->waitForDisk();
        return store->task(id).value_or(OruTask{});
    }

    QTemporaryDir dir;
    RunnerTest::Harness harness;
    std::unique_ptr<TaskStore> store;
    std::unique_ptr<TaskRunners> runners;
};

} // namespace ErrandPaneTest
