/*
 * Builds ready-made tool steps and a running shell call on one fixed UTC clock, so their times are
 * the same on every run. Steps lie ten seconds apart by number: step 3 starts at 09:30:30. Step
 * ids are new each time.
 */
#pragma once
// Errands and steps for the step view tests.
#include "oru/Client/OruTask.h"

#include <QDateTime>

namespace ErrandStepFixtures {

inline QDateTime epoch()
{
    return QDateTime(QDate(2026, 12, 15), QTime(9, 30, 0), Qt::UTC);
}

inline TaskStep step(const QString &tool, const QString &title, TaskStepOutcome outcome, int n = 0)
{
    TaskStep made;
    made.id = QUuid::createUuid();
    made.kind = TaskStep::Kind::tool;
    made.toolName = tool;
    made.toolTitle = title;
    made.outcome = outcome;
    made.startedAt = epoch().addSecs(10 * n);
    made.durationMs = 1234;
    made.costMicro = 12000;
    made.arguments = QStringLiteral("{\"q\":\"tide times\"}");
    made.resultPreview = QStringLiteral("High tide 06:12\nLow tide 12:40");
    return made;
}

// Starts 100 seconds after the epoch, at 09:31:40.
inline TaskRunningCall shellCall(QString output = {})
{
    return TaskRunningCall{QStringLiteral("run_shell"), QStringLiteral("Count the lines"), epoch().addSecs(100),
                           std::move(output)};
}

} // namespace ErrandStepFixtures
