#include "oru/Errands/Runtime/TaskTranscriptFitting.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Async.h"

#include <algorithm>
#include <exception>

namespace TaskTranscriptFitting {

namespace {

const QString kAssistant = QStringLiteral("assistant");
const QString kTool = QStringLiteral("tool");

// The size of the calls when they cannot be written as JSON.
qsizetype argumentsFallback(const QList<TaskToolCall> &calls)
{
    qsizetype total = 0;
    for (const TaskToolCall &call : calls)
        total += call.arguments.size();
    return 2 * total;
}

} // namespace

qsizetype fitSize(const TaskMessage &message)
{
    qsizetype size = message.content ? message.content->size() : 0;
    if (!message.toolCalls || message.toolCalls->isEmpty())
        return size;

    TaskMessage callsOnly;
    callsOnly.role = message.role;
    callsOnly.toolCalls = message.toolCalls;
    try {
        size += QString::fromUtf8(Json::write(callsOnly.toJson())).size();
    } catch (const std::exception &) {
        // A text the JSON writer refuses must not break a request: the calls
        // are then measured by their arguments, generously.
        qCWarning(ErrandsLog::log()) << "could not write tool calls to measure them, counting their arguments twice:"
                                   << failureForLog(std::current_exception());
        size += argumentsFallback(*message.toolCalls);
    }
    return size;
}

QList<TaskMessage> cutToolResults(QList<TaskMessage> messages, qsizetype budget)
{
    qsizetype total = 0;
    for (const TaskMessage &message : messages)
        total += fitSize(message);
    for (TaskMessage &message : messages) {
        if (total <= budget)
            break;
        if (message.role != kTool)
            continue;
        const qsizetype before = fitSize(message);
        message.content = QString::fromLatin1(kCutMarker);
        total += fitSize(message) - before;
    }
    return messages;
}

QList<TaskMessage> fitTranscript(const QList<TaskMessage> &messages, qsizetype limit, qsizetype budget)
{
    const QList<TaskMessage> transcript = withoutSystemMessages(messages);
    if (transcript.isEmpty())
        return {};

    const TaskMessage &first = transcript.front();
    const QList<TaskMessage> rest = transcript.mid(1);
    const qsizetype n = rest.size();

    qsizetype latestAssistant = n;
    for (qsizetype k = n - 1; k >= 0; --k) {
        if (rest[k].role == kAssistant) {
            latestAssistant = k;
            break;
        }
    }

    qsizetype start = std::min(std::max<qsizetype>(n - limit, 0), latestAssistant);

    const qsizetype firstSize = fitSize(first);
    qsizetype total = firstSize;
    for (qsizetype k = start; k < n; ++k)
        total += fitSize(rest[k]);

    // Oldest first, and never the latest assistant message or what follows it.
    while (total > budget && start < latestAssistant) {
        total -= fitSize(rest[start]);
        ++start;
    }
    // Tool results whose assistant message is no longer carried mean nothing
    // to the model.
    while (start < latestAssistant && rest[start].role == kTool)
        ++start;

    QList<TaskMessage> fitted{first};
    fitted += cutToolResults(rest.mid(start), budget - firstSize);
    return fitted;
}

} // namespace TaskTranscriptFitting
