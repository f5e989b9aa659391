/*
 * Codes one step of an errand as JSON and maps its outcome and kind to the words stored there.
 * Each enum has one table that serves both directions, so writing and reading cannot drift apart.
 * The two differ on unfamiliar words: an outcome falls back to unknown and the step still loads,
 * while a kind makes the whole read fail.
 */
#include "oru/Client/TaskStep.h"

#include "oru/Client/OruTask.h"
#include "oru/Client/TaskRecordJson.h"

#include <array>
#include <utility>

namespace {

// These words end up in stored JSON. If "done" were renamed here, steps written earlier would read
// back as unknown, with no error. A new enumerator needs a row too, or toRaw writes it as
// "unknown".
constexpr std::array kOutcomes = {
    std::pair{TaskStepOutcome::running, "running"}, std::pair{TaskStepOutcome::done, "done"},
    std::pair{TaskStepOutcome::failed, "failed"},   std::pair{TaskStepOutcome::skipped, "skipped"},
    std::pair{TaskStepOutcome::unknown, "unknown"},
};

// Renaming a word here is harsher than for outcomes: fromJson would then throw on steps that carry
// the old one. A kind without a row would be written as "note" and come back as a note.
constexpr std::array kKinds = {
    std::pair{TaskStep::Kind::model, "model"},       std::pair{TaskStep::Kind::tool, "tool"},
    std::pair{TaskStep::Kind::question, "question"}, std::pair{TaskStep::Kind::answer, "answer"},
    std::pair{TaskStep::Kind::note, "note"},
};

} // namespace

using namespace TaskRecordJson;

QString toRaw(TaskStepOutcome outcome)
{
    for (const auto &[value, raw] : kOutcomes)
        if (value == outcome)
            return QString::fromLatin1(raw);
    return QStringLiteral("unknown");
}

TaskStepOutcome taskStepOutcomeFromRaw(const QString &raw)
{
    for (const auto &[value, name] : kOutcomes)
        if (raw == QLatin1String(name))
            return value;
    return TaskStepOutcome::unknown;
}

QString toRaw(TaskStep::Kind kind)
{
    for (const auto &[value, raw] : kKinds)
        if (value == kind)
            return QString::fromLatin1(raw);
    return QStringLiteral("note");
}

// Returns nothing rather than a default, which leaves it to the caller to decide whether an
// unfamiliar kind is an error.
std::optional<TaskStep::Kind> taskStepKindFromRaw(const QString &raw)
{
    for (const auto &[value, name] : kKinds)
        if (raw == QLatin1String(name))
            return value;
    return std::nullopt;
}

Json::Value TaskStep::toJson() const
{
    Json::Value object = Json::Value::object();
    object["id"] = uuid(id);
    object["kind"] = Json::fromQString(toRaw(kind));
    putOptional(object, "toolName", toolName, TaskRecordJson::text);
    putOptional(object, "toolTitle", toolTitle, TaskRecordJson::text);
    putOptional(object, "arguments", arguments, TaskRecordJson::text);
    putOptional(object, "resultPreview", resultPreview, TaskRecordJson::text);
    // Written even when zero, because fromJson requires the key.
    object["costMicro"] = costMicro;
    putOptional(object, "sentSummary", sentSummary, TaskRecordJson::text);
    // Inside this method plain text means the step's own field, so the encoder of that name has to
    // be qualified despite the using directive.
    putOptional(object, "text", text, TaskRecordJson::text);
    putOptional(object, "startedAt", startedAt, TaskRecordJson::date);
    putOptional(object, "durationMs", durationMs, TaskRecordJson::integer);
    // The lambda picks the outcome overload of toRaw, which also exists for kinds, and turns its
    // QString into JSON.
    putOptional(object, "outcome", outcome, [](TaskStepOutcome o) { return Json::fromQString(toRaw(o)); });
    putOptional(object, "resultIndex", resultIndex, TaskRecordJson::integer);
    putOptional(object, "offloadPath", offloadPath, TaskRecordJson::text);
    putOptional(object, "resultCut", resultCut, TaskRecordJson::boolean);
    putOptional(object, "resultTruncated", resultTruncated, TaskRecordJson::boolean);
    putOptional(object, "resultLine", resultLine, TaskRecordJson::text);
    return object;
}

TaskStep TaskStep::fromJson(const Json::Value &value)
{
    requireObject(value);
    TaskStep step;
    step.id = reqUuid(value, "id");
    const QString kindText = Json::reqString(value, "kind");
    const auto parsedKind = taskStepKindFromRaw(kindText);
    if (!parsedKind)
        throw Json::TypeError("kind", "not a step kind");
    step.kind = *parsedKind;
    step.toolName = Json::optString(value, "toolName");
    step.toolTitle = Json::optString(value, "toolTitle");
    step.arguments = Json::optString(value, "arguments");
    step.resultPreview = Json::optString(value, "resultPreview");
    // Accepts 3 and also 3.0, but a fraction such as 3.5 or a missing key fails the whole step.
    step.costMicro = reqWhole(value, "costMicro");
    step.sentSummary = Json::optString(value, "sentSummary");
    step.text = Json::optString(value, "text");
    step.startedAt = optDate(value, "startedAt");
    step.durationMs = optWhole(value, "durationMs");
    // A missing outcome stays absent, which is distinct from unknown, the result for a word that
    // the table lacks.
    if (const auto outcomeText = Json::optString(value, "outcome"))
        step.outcome = taskStepOutcomeFromRaw(*outcomeText);
    step.resultIndex = optWhole(value, "resultIndex");
    step.offloadPath = Json::optString(value, "offloadPath");
    step.resultCut = Json::optBool(value, "resultCut");
    step.resultTruncated = Json::optBool(value, "resultTruncated");
    step.resultLine = Json::optString(value, "resultLine");
    return step;
}
