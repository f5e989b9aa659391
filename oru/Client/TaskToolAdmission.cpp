#include "oru/Client/TaskToolAdmission.h"

#include <QHash>

#include <algorithm>

TaskToolError::TaskToolError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}

TaskToolError TaskToolError::argumentsTooLong(const QString &toolName)
{
    // The limit is written with a comma as thousands separator whatever the locale.
    return TaskToolError(QStringLiteral("The arguments for ") + toolName
                         + QStringLiteral(" were over 100,000 characters, so it did not run. "
                                          "Send less at once, or file_write the text in parts."));
}

namespace {

QString suffixed(const QString &id, qint64 n)
{
    return id + QLatin1Char('-') + QString::number(n);
}

} // namespace

QString uniqueToolCallId(const QString &id, const QSet<QString> &taken)
{
    if (!taken.contains(id))
        return id;
    for (qint64 n = 2;; ++n) {
        QString candidate = suffixed(id, n);
        if (!taken.contains(candidate))
            return candidate;
    }
}

QList<TaskToolCall> dedupeToolCallIds(const QList<TaskToolCall> &calls)
{
    QSet<QString> taken;
    // Per id the calls came with: the last suffix handed out. The set only
    // grows, so every smaller suffix is still taken and the search for the next
    // free one may start past it. Same result as starting from 2 each time, but
    // a reply with many equal ids stays linear.
    QHash<QString, qint64> lastSuffix;
    QList<TaskToolCall> out;
    out.reserve(calls.size());
    for (const TaskToolCall &call : calls) {
        QString used;
        if (!taken.contains(call.id)) {
            used = call.id;
        } else {
            qint64 n = std::max<qint64>(lastSuffix.value(call.id, 1), 1) + 1;
            while (taken.contains(suffixed(call.id, n)))
                ++n;
            lastSuffix.insert(call.id, n);
            used = suffixed(call.id, n);
        }
        taken.insert(used);
        out.append(TaskToolCall{used, call.name, call.arguments});
    }
    return out;
}

TaskAdmittedCalls admitReplyToolCalls(const QList<TaskToolCall> &calls)
{
    using namespace TaskAdmission;
    TaskAdmittedCalls result;
    result.calls.reserve(calls.size());
    qsizetype total = 0;
    bool over = false;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        TaskToolCall call = calls.at(i);
        const qsizetype n = call.arguments.size();
        if (i < kMaxCallsPerReply && !over) {
            if (n > kMaxArgumentsPerCall) {
                // Refused on its own; the total and the flag stay as they are.
                result.refused.insert(call.id, TaskToolError::argumentsTooLong(call.name).message());
                call.arguments = QStringLiteral("{}");
                result.calls.append(std::move(call));
                continue;
            }
            if (total + n <= kMaxArgumentsPerReply) {
                total += n;
                result.calls.append(std::move(call));
                continue;
            }
        }
        over = true;
        result.refused.insert(call.id, QString::fromUtf8(kTooMuchAtOnce));
        call.arguments = QStringLiteral("{}");
        result.calls.append(std::move(call));
    }
    return result;
}
