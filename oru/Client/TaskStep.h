#pragma once
// One visible entry of an errand: a model turn, a tool call, a question to the
// person, the person's answer or a note of the errand's own.
//
// Coded as one JSON object inside the errand record's "steps" list, keys equal
// to the field names, written in declaration order. Required fields are always
// written; an optional field only when present (never null). On reading,
// unknown keys are ignored; a missing, null or wrongly typed required key, a
// wrongly typed optional one or a kind outside its list makes the read fail.
// An outcome text that names no outcome reads as "unknown", so a record from a
// program that knows more outcomes still opens.
#include "oru/Platform/Json.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// How a tool step ended.
enum class TaskStepOutcome { running, done, failed, skipped, unknown };

QString toRaw(TaskStepOutcome outcome);
// Any text that names no outcome reads as unknown.
TaskStepOutcome taskStepOutcomeFromRaw(const QString &raw);

struct TaskStep
{
    enum class Kind { model, tool, question, answer, note }; // in this order

    // The tool name a model step carries when it brings an earlier result
    // into a follow-up.
    static constexpr const char *kEarlierResultMarker = "oru.earlier-result";
    // The longest result preview kept on a step, in characters.
    static constexpr int kPreviewLimit = 2000;

    QUuid id = {}; // set by whoever adds the step
    Kind kind = Kind::model;
    std::optional<QString> toolName = std::nullopt;
    std::optional<QString> toolTitle = std::nullopt;
    std::optional<QString> arguments = std::nullopt; // as shown to the person
    std::optional<QString> resultPreview = std::nullopt;
    qint64 costMicro = 0; // millionths of a dollar
    std::optional<QString> sentSummary = std::nullopt; // what the call sent off the device
    std::optional<QString> text = std::nullopt; // model, question, answer and note steps
    std::optional<QDateTime> startedAt = std::nullopt;
    std::optional<qint64> durationMs = std::nullopt; // never negative; absent for a skipped call
    std::optional<TaskStepOutcome> outcome = std::nullopt;
    std::optional<qint64> resultIndex = std::nullopt; // transcript position of the result message
    std::optional<QString> offloadPath = std::nullopt; // workspace path of a result kept in a file
    std::optional<bool> resultCut = std::nullopt;       // longer than the preview
    std::optional<bool> resultTruncated = std::nullopt; // the model got a cut copy
    std::optional<QString> resultLine = std::nullopt;   // the tool's one-line status, for done steps

    // Dates as ISO-8601 UTC text with whole seconds.
    Json::Value toJson() const;
    // Throws Json::TypeError naming the key that failed.
    static TaskStep fromJson(const Json::Value &value);

    bool operator==(const TaskStep &) const = default;
};

QString toRaw(TaskStep::Kind kind);
std::optional<TaskStep::Kind> taskStepKindFromRaw(const QString &raw);
