#pragma once
// The errand record, as far as the chat reads it so far: its visible steps
// (kind and text) and its result. The errand runtime's full record (ids,
// state, transcript, folder) replaces this behind the same names.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One visible step of an errand.
struct TaskStep
{
    enum class Kind { model, tool, question, answer, note }; // in this order

    Kind kind = Kind::model;
    std::optional<QString> text; // the step's text
    std::optional<QString> toolName = std::nullopt; // the tool a tool step called

    bool operator==(const TaskStep &) const = default;
};

// Where an errand stands. Done, stopped and failed are final.
enum class TaskStatus { running, waiting, approving, done, stopped, failed, paused };

inline QString toRaw(TaskStatus status)
{
    switch (status) {
    case TaskStatus::running: return QStringLiteral("running");
    case TaskStatus::waiting: return QStringLiteral("waiting");
    case TaskStatus::approving: return QStringLiteral("approving");
    case TaskStatus::done: return QStringLiteral("done");
    case TaskStatus::stopped: return QStringLiteral("stopped");
    case TaskStatus::failed: return QStringLiteral("failed");
    case TaskStatus::paused: return QStringLiteral("paused");
    }
    return QStringLiteral("running");
}

inline std::optional<TaskStatus> taskStatusFromRaw(const QString &raw)
{
    for (TaskStatus s : {TaskStatus::running, TaskStatus::waiting, TaskStatus::approving, TaskStatus::done,
                         TaskStatus::stopped, TaskStatus::failed, TaskStatus::paused})
        if (toRaw(s) == raw)
            return s;
    return std::nullopt;
}

inline bool isFinished(TaskStatus status)
{
    return status == TaskStatus::done || status == TaskStatus::stopped || status == TaskStatus::failed;
}

struct OruTask
{
    QUuid id;
    QList<TaskStep> steps;       // in order
    std::optional<QString> result; // set when the errand ended with an answer
    QString title;
    QString ask;
    TaskStatus status = TaskStatus::running;
    bool pinned = false;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QUuid> conversationId;
    std::optional<QString> turnId;
    std::optional<QString> unsentFollowUp;

    bool operator==(const OruTask &) const = default;
};
