#pragma once
// An errand store in a temporary home with a registry whose runners are real
// errand runners on a scripted model service and a manual clock, for the
// tests of the errand facts, the presence and the errand voice.
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "tests/Errands/ErrandRecordFixture.h"
#include "tests/Errands/TaskRunnerHarness.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <memory>

namespace ErrandPresenceTest {

inline const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-12-15T10:00:00Z"), Qt::ISODate);

inline QDateTime secondsBefore(double seconds)
{
    return kNow.addMSecs(-qint64(seconds * 1000));
}

// A record created and last updated at the given moments before kNow.
inline OruTask record(const QString &title, TaskStatus status, double createdAgo, double updatedAgo = 0)
{
    OruTask task = ErrandRecordFixture::fresh(title, secondsBefore(createdAgo));
    task.status = status;
    task.updatedAt = secondsBefore(updatedAgo);
    return task;
}

inline TaskApproval card(const QString &heading)
{
    TaskApproval approval;
    approval.toolName = QStringLiteral("calendar_add");
    approval.heading = heading;
    approval.detail = QStringLiteral("Adds one event");
    return approval;
}

class Fixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runners date their records on the same wall clock the presence reads.
        harness.wallNow = kNow;
        store = std::make_unique<TaskStore>(home.root() + QStringLiteral("/Tasks"));
        OruTest::run(store->whenLoaded());
        TaskRunnersServices services;
        services.store = store.get();
        services.makeRunner = TaskRunner::maker(harness.parts());
        registry = std::make_unique<TaskRunners>(std::move(services));
    }

    void TearDown() override
    {
        // Cards still up are answered so no asker is left waiting.
        for (const OruTask &task : store->tasks()) {
            if (const auto runner = live(task.id))
                runner->approver().resolve(TaskApprovalAnswer::skip);
        }
        registry->stopAll();
        OruTest::drainEvents();
        registry.reset();
        store->waitForDisk();
    }

    OruTask stored(const OruTask &task)
    {
        EXPECT_TRUE(OruTest::run(store->save(task)));
        return task;
    }

    // The errand's runner, made when needed.
    std::shared_ptr<TaskRunner> runnerOf(const QUuid &id)
    {
        return std::dynamic_pointer_cast<TaskRunner>(registry->runner(id));
    }
    std::shared_ptr<TaskRunner> live(const QUuid &id) const
    {
        return std::dynamic_pointer_cast<TaskRunner>(registry->existingRunner(id));
    }

    // Puts a card up on the runner's gate; it stays until answered.
    static void raiseCard(TaskRunner &runner, const QString &heading)
    {
        OruTest::start(runner.approver().answer(card(heading)));
    }

    // Starts the runner's work and leaves it waiting on the model service.
    void startHeld(TaskRunner &runner)
    {
        harness.service->script.push_back(RunnerTest::Hold{});
        runner.resume();
        EXPECT_TRUE(OruTest::spinUntil([&] { return harness.service->held.has_value(); }));
    }

    // Answers the held model step and lets the run end.
    void releaseHeld(TaskRunner &runner, std::optional<QString> text)
    {
        std::optional<OnceBox<TaskStepReply>> box = std::exchange(harness.service->held, std::nullopt);
        ASSERT_TRUE(box);
        box->fulfil(RunnerTest::reply(std::move(text)));
        EXPECT_TRUE(OruTest::spinUntil([&] { return !runner.isWorking(); }));
    }

    TempHome home;
    RunnerTest::Harness harness;
    std::unique_ptr<TaskStore> store;
    std::unique_ptr<TaskRunners> registry;
};

} // namespace ErrandPresenceTest
