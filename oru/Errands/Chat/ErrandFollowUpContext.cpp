/*
 * Picks the route for a new message and builds the request of a new turn as a chain of list-in,
 * list-out steps. followUpMessages must run first, because it leaves the new text as the last user
 * message, and the two append steps add their blocks to that same message instead of making new
 * ones. followUpConversationMessages comes last: it fits the list and puts the system text in
 * front. Nothing is kept between calls.
 */
#include "oru/Errands/Chat/ErrandFollowUpContext.h"

#include "oru/Errands/Runtime/TaskTranscriptFitting.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString kUser = QStringLiteral("user");
const QString kAssistant = QStringLiteral("assistant");
const QString kBlankLine = QStringLiteral("\n\n");

TaskMessage plainMessage(const QString &role, const QString &content)
{
    TaskMessage message;
    message.role = role;
    message.content = content;
    return message;
}

bool endsWithUserMessage(const QList<TaskMessage> &messages)
{
    return !messages.isEmpty() && messages.constLast().role == kUser;
}

// The list must not be empty; both callers check endsWithUserMessage first. A message without
// content counts as empty text.
void appendToLast(QList<TaskMessage> &messages, const QString &addition)
{
    TaskMessage &last = messages.last();
    last.content = last.content.value_or(QString()) + kBlankLine + addition;
}

} // namespace

ErrandRouteChoice ErrandRouteChoice::forTask(const std::optional<OruTask> &task)
{
    if (!task)
        return turn();
    // A record of a newer program is kept as a header only and never continued.
    if (task->version && *task->version >= 2)
        return turn();
    // The version test above comes first, so a finished record of version 2 starts a new turn
    // instead of a follow-up; a record without a version is judged by its status.
    switch (task->status) {
    case TaskStatus::done:
    case TaskStatus::stopped:
    case TaskStatus::failed:
        return followUp(task->id);
    case TaskStatus::waiting:
        return answer(task->id);
    case TaskStatus::running:
    case TaskStatus::approving:
    case TaskStatus::paused:
        break;
    }
    return busy();
}

QList<TaskMessage> ErrandRouteChoice::followUpMessages(const QList<ErrandTurn::Line> &lines, const QString &text)
{
    QList<TaskMessage> messages;
    for (const ErrandTurn::Line &line : recentTurnsWithinBudget(lines))
        messages.append(plainMessage(line.role, line.text));
    messages.append(plainMessage(kUser, text));
    return messages;
}

QList<ErrandTurn::Line> recentTurnsWithinBudget(const QList<ErrandTurn::Line> &lines)
{
    QList<ErrandTurn::Line> kept;
    qsizetype total = 0;
    // With 30 lines the walk covers indexes 18 to 29; with 5, the clamp turns -7 into 0.
    const qsizetype first = std::max<qsizetype>(0, lines.size() - ErrandTurn::kRecentLineLimit);
    for (qsizetype i = lines.size() - 1; i >= first; --i) {
        const ErrandTurn::Line &line = lines.at(i);
        if (line.text.isEmpty())
            continue;
        // The line that overflows ends the walk, so no older, shorter line slips in behind a gap.
        // Texts of 10,000, 9,000 and 6,000 units, newest first, reach 25,000 at the third, so two
        // ride; a newest line over 24,000 leaves none.
        total += line.text.size();
        if (total > ErrandTurn::kRecentTextBudget)
            break;
        kept.prepend(line);
    }
    // A cut can part an answer from its question: answer, question, answer becomes question,
    // answer.
    while (!kept.isEmpty() && kept.constFirst().role == kAssistant)
        kept.removeFirst();
    return kept;
}

std::optional<QString> followUpContextText(const std::optional<MemoryPayload> &payload)
{
    if (!payload)
        return std::nullopt;
    QStringList blocks;
    // A present but empty list adds no block, so no heading stands without entries.
    if (payload->notes && !payload->notes->isEmpty()) {
        QStringList entries;
        for (const MemoryPayload::Note &note : *payload->notes) {
            QString entry = QStringLiteral("== ") + note.title;
            if (note.modified)
                entry += QStringLiteral(" (") + *note.modified + QStringLiteral(")");
            entries.append(entry + QLatin1Char('\n') + note.text);
        }
        blocks.append(QStringLiteral("[From the person's Memory: notes they keep]\n") + entries.join(kBlankLine));
    }
    if (payload->recall && !payload->recall->isEmpty()) {
        QStringList entries;
        for (const RecallItem &item : *payload->recall)
            entries.append(QStringLiteral("== ") + item.title + QStringLiteral(" (") + item.date +
                           QStringLiteral(")\n") + item.excerpt);
        blocks.append(QStringLiteral("[From the person's earlier conversations]\n") + entries.join(kBlankLine));
    }
    if (blocks.isEmpty())
        return std::nullopt;
    return blocks.join(kBlankLine);
}

QList<TaskMessage> appendContextToLastUserMessage(QList<TaskMessage> messages,
                                                  const std::optional<MemoryPayload> &payload)
{
    const auto context = followUpContextText(payload);
    if (context && endsWithUserMessage(messages))
        appendToLast(messages, *context);
    return messages;
}

QList<TaskMessage> appendAttachedDocumentNote(QList<TaskMessage> messages, const QString &names, const QString &text)
{
    if (!endsWithUserMessage(messages))
        return messages;
    // A line break in names means more than one: a.pdf and b.txt on two lines give [Attached
    // documents: a.pdf, b.txt].
    const bool several = names.contains(QLatin1Char('\n'));
    QString joined = names;
    joined.replace(QLatin1Char('\n'), QStringLiteral(", "));
    const QString note = QStringLiteral("[Attached ") +
                         (several ? QStringLiteral("documents") : QStringLiteral("document")) +
                         QStringLiteral(": ") + joined + QStringLiteral("]");
    appendToLast(messages, note + QLatin1Char('\n') + text);
    return messages;
}

QList<TaskMessage> followUpConversationMessages(const QString &systemText, const QList<TaskMessage> &messages)
{
    // The system message stays outside the fitting, so its length does not count against the
    // budget given there.
    QList<TaskMessage> request{plainMessage(QStringLiteral("system"), systemText)};
    request += TaskTranscriptFitting::fitTranscript(messages, TaskTranscriptFitting::kMessageLimit,
                                                    TaskTranscriptFitting::kBudget);
    return request;
}
