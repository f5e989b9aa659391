#pragma once
// The file writer the errand tests hand the model: it always asks first and
// keeps each path it was told to write, so a test sees what went through.
#include "oru/Errands/Runtime/TaskTool.h"

#include <QStringList>

namespace ErrandWriteTool {

inline TaskTool recording(QStringList &written)
{
    TaskTool write;
    write.asks = [](const TaskArguments &) { return true; };
    write.run = [&written](TaskArguments arguments) -> QCoro::Task<TaskToolOutcome> {
        written.append(arguments.string(QStringLiteral("path")).value_or(QString()));
        co_return TaskToolOutcome{.content = QStringLiteral("written")};
    };
    return write;
}

} // namespace ErrandWriteTool
