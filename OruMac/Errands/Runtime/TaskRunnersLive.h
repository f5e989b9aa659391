#pragma once
// The registry's maker of real runners: it turns what the registry hands a
// new runner into the runner's own parts and gives the runner back behind the
// registry's small interface.
//
// The neighbouring parts of the runtime (transcript fitting, the settling of
// earlier steps, tool-call dispatch, screen control) fill their members of
// the runner's parts through `complete`; whatever they leave empty keeps the
// runner's own "nothing there" behaviour.
#include "OruMac/Errands/Runtime/TaskRunner.h"
#include "OruMac/Errands/Runtime/TaskRunnersRunner.h"

#include <functional>
#include <memory>

namespace TaskRunnersLive {

using Complete = std::function<void(TaskRunner::Parts &parts)>;

TaskRunnerMaker maker(Complete complete = {});

// The registry's handle of a real runner.
class Seat final : public TaskRunnerControl
{
public:
    explicit Seat(std::shared_ptr<TaskRunner> runner) : m_runner(std::move(runner)) {}

    const OruTask &task() const override { return m_runner->task(); }
    void setTask(const OruTask &task) override { m_runner->setTask(task); }
    bool isWorking() const override { return m_runner->isWorking(); }
    void resume() override { m_runner->resume(); }
    void stop() override { m_runner->stop(); }
    void discard() override { m_runner->discard(); }
    bool isDiscarded() const override { return m_runner->isDiscarded(); }
    std::shared_ptr<TaskRunner> live() const override { return m_runner; }

private:
    std::shared_ptr<TaskRunner> m_runner;
};

} // namespace TaskRunnersLive
