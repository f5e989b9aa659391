#pragma once
// What becomes of a tool call once it has been dealt with: the "tool" message
// that gives the model its result and the visible step the person sees.
//
// The model's text is prepared here: the errand's secret values are masked,
// a long result is cut to 20,000 UTF-16 units and kept whole as a file among
// the errand's kept results ("offloads/", beside the workspace: the model
// reads them there but no tool of its can write them, so what the person
// later sees as the step's whole result is what the tool gave), and the
// tool's suffix and the repeat note are added. Then the record takes the step, the message, the money and
// the repeat count, and is saved. Everything stored or shown passes through
// the errand's secret scrubber first.
//
// Interface thread only. The recorder changes the record it was given in
// place and saves through the host after each recorded call.
#include "oru/Client/OruTask.h"
#include "oru/Errands/Runtime/TaskArguments.h"
#include "oru/Errands/Runtime/TaskDispatchHost.h"
#include "oru/Errands/Runtime/TaskToolOutcome.h"
#include "oru/Privacy/SecretScrubber.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace TaskRecording {

// A result up to this many UTF-16 units goes to the model whole.
inline constexpr qsizetype kResultLimit = 20000;
// The step keeps this many characters of the model's text.
inline constexpr qsizetype kPreviewLimit = 2000;
// The argument summary on a step, in characters.
inline constexpr qsizetype kArgumentSummaryLimit = 2000;
// The repeat note is added from this count on.
inline constexpr qint64 kRepeatNoteFrom = 3;
// The tool that limits its own reads and is never cut.
inline constexpr const char *kFileReadTool = "file_read";
inline constexpr const char *kOffloadFolder = "offloads/";
inline constexpr const char *kCreditsOutNote =
    "Oru ran out of credits before it could finish. Add credits to finish this errand.";

// The screen tools whose repeat key carries the screen's state.
const QSet<QString> &baseScreenToolNames();

// Letters A-Z and a-z, digits and "-" stay; every other scalar becomes "_".
QString offloadNamePart(const QString &text);
// The first 4 bytes of the SHA-256 of the UTF-8 id, as 8 lower-case hex digits.
QString offloadHash(const QString &callId);
// "offloads/<tool>_<model step>_<call id>_<hash>.txt", the two names cleaned
// and cut to 40 characters each.
QString offloadPath(const QString &toolName, const QString &callId, qint64 modelSteps);
// The note for a cut result whose file could not be written.
QString offloadFailureNote(qsizetype cutUnits);
// The note for a cut result kept at `path`.
QString offloadSavedNote(const QString &path);
// "You have called this tool with these arguments <count> times. ..."
QString repeatNote(qint64 count);

// The normal form of a call's arguments: the parsed object without
// "tool_title", compact with sorted keys; the text unchanged when it does
// not parse. Key order, white space and the title do not matter.
QString normalArguments(const QString &arguments);
// Compact JSON with object keys in byte order at every level, "/" and
// non-ASCII unescaped; none when it cannot be written as UTF-8.
std::optional<QString> sortedCompactJson(const Json::Value &value);
// The screen's state in a screen tool's result: the first line as a JSON
// object, whole when it has "front", else its "screen" object; none otherwise.
std::optional<QString> screenStateText(const std::optional<QString> &content);
// The first 16 hex digits of the SHA-256 of the latest screen state in the
// transcript's screen tool results; none when there is none.
std::optional<QString> screenStateFingerprint(const QList<TaskMessage> &transcript);
// Tool name, a space and the normal arguments; a screen tool adds a space and
// the screen fingerprint when there is one. The key of the record's call counts.
QString repeatKey(const QString &toolName, const QString &arguments, const QList<TaskMessage> &transcript);
// The latest screen state's fingerprint of a transcript, as a screen keeps it
// for one errand: it may remember what it read so that each call reads only
// the messages added since.
using ScreenFingerprinter = std::function<std::optional<QString>(const QList<TaskMessage> &transcript)>;
// Makes one fingerprinter for one errand.
using ScreenFingerprinterMaker = std::function<ScreenFingerprinter()>;
// The same key with the fingerprint taken from `fingerprint` (empty: the
// whole transcript is read, as above).
QString repeatKey(const QString &toolName, const QString &arguments, const QList<TaskMessage> &transcript,
                  const ScreenFingerprinter &fingerprint);

// What a step shows of a call's arguments: for "skill_read" arguments over
// the limit with a non-blank "name", the compact sorted object of "name" and
// a non-blank "path", cut to the limit; otherwise the first `limit`
// characters of the text. Never fails.
QString stepArgumentSummary(const QString &toolName, const QString &arguments, qsizetype limit);

} // namespace TaskRecording

class TaskResultRecording
{
public:
    // `host` must outlive the recorder and every call in progress.
    explicit TaskResultRecording(const TaskDispatchHost &host);

    // Records a run's outcome. Nothing is recorded (false) when the outcome
    // was interrupted or the runner is unsaved or discarded. Stops the errand
    // (false) when the outcome says the credits ran out. Otherwise true unless
    // the work was cancelled. `scrubber` masks the errand's secrets.
    QCoro::Task<bool> recordToolResult(TaskToolCall call, TaskToolOutcome outcome, qint64 count, QDateTime startedAt,
                                       std::optional<TaskArguments> arguments, SecretScrubber scrubber);

    // The text the model gets for `content`, and the workspace path of the
    // whole text when it was cut and saved there.
    // The whole text is written on a worker: a long result must not hold the
    // interface thread while it reaches the disk.
    QCoro::Task<std::pair<QString, std::optional<QString>>> cutResult(QString content, TaskToolCall call);

    // One dealt-with call as the record takes it.
    struct Step
    {
        QString text;                       // what the model gets, already prepared
        qint64 count = 0;                   // the call's repeat count
        QDateTime startedAt;
        std::optional<QString> offloadPath; // where the whole result is kept
        bool truncated = false;             // the model got a cut copy
    };
    // Writes the call into the record: its repeat count, the journal settled,
    // the money, the "tool" message and the step; then saves (a failed save
    // is the runner's to handle).
    QCoro::Task<void> recordToolStep(TaskToolCall call, std::optional<TaskArguments> arguments, TaskToolOutcome outcome,
                                     Step step, SecretScrubber scrubber);

private:
    QDateTime now() const;
    // The record with the step taken in; does not save.
    OruTask withStep(const TaskToolCall &call, const std::optional<TaskArguments> &arguments,
                     const TaskToolOutcome &outcome, const Step &recorded, const SecretScrubber &scrubber,
                     QUuid &stepId) const;

    const TaskDispatchHost &m_host;
};
