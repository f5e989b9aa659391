// A long tool result, cut for the model by the running errand, is kept whole
// beside the workspace: the step's detail reads it back whole, and the
// model's own writes cannot stand in for it.
#include "TaskRunnerHarness.h"

#include "oru/Errands/Runtime/TaskStepFullText.h"
#include "oru/Errands/Runtime/TaskTools.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "tests/support/TempHome.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace TaskKeptResultsTests {

using namespace RunnerTest;

namespace {

TEST(TaskKeptResultsTest, ACutResultIsKeptWhereTheModelCannotWrite)
{
    TempHome home;
    const QString store = home.root() + QStringLiteral("/Tasks");
    OruTask task = Harness::newTask();
    const TaskWorkspace workspace = TaskWorkspace::forErrand(store, task.id);
    const QString whole = QString(25000, QLatin1Char('r')) + QStringLiteral("end");

    auto tools = std::make_shared<TaskTools>();
    TaskTool page;
    page.run = [whole](TaskArguments) -> QCoro::Task<TaskToolOutcome> { co_return TaskToolOutcome{.content = whole}; };
    tools->tools.insert(QStringLiteral("read_page"), page);

    Harness h;
    h.service->script.push_back(reply(std::nullopt, {call("p1", "read_page", R"({"url":"https://example.org"})")}));
    h.service->script.push_back(reply(QStringLiteral("Read it.")));
    TaskRunner::Parts parts = h.parts();
    parts.dispatchCall = nullptr;
    parts.tools = tools;
    parts.workspace = workspace;
    h.runner = TaskRunner::make(std::move(task), std::move(parts));
    h.resumeAndSettle();

    const OruTask &done = h.task();
    const auto step = std::find_if(done.steps.begin(), done.steps.end(),
                                   [](const TaskStep &s) { return s.toolName == QStringLiteral("read_page"); });
    ASSERT_NE(step, done.steps.end());
    ASSERT_TRUE(step->offloadPath);
    EXPECT_TRUE(step->offloadPath->startsWith(QStringLiteral("offloads/")));
    EXPECT_TRUE(QFileInfo::exists(workspace.keptResultsRoot() + step->offloadPath->mid(8)));
    EXPECT_FALSE(QFileInfo::exists(workspace.root + u'/' + *step->offloadPath));

    // A write by the model at that path is refused; the person still sees
    // what the tool gave.
    EXPECT_THROW(workspace.write(QStringLiteral("forged"), *step->offloadPath), TaskWorkspaceRefusal);
    const QUuid id = done.id;
    const TaskOffloadedReader read = [store, id](const QString &path) { return readOffloadedResult(path, store, id); };
    EXPECT_EQ(stepResultFullText(*step, &done, read), (TaskStepFullText{whole, false}));
    // And the model reads it by the path its note gave.
    EXPECT_EQ(workspace.read(*step->offloadPath), whole);
}

} // namespace

}  // namespace TaskKeptResultsTests
