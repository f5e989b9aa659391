#pragma once
// What one tool run gives back, and the failures a tool may throw.
//
// The dispatcher turns every one of these into a recorded step: an outcome
// as it is, a TaskToolError as a failed step whose result is "Error: " and
// the message, a TaskToolRefusal as a failed step whose result is its content
// unchanged, and a TaskLevelRefusal as TaskToolOutcome::refused().
#include "oru/Client/OruTask.h"              // TaskDelivery
#include "oru/Client/TaskStep.h"            // TaskStepOutcome
#include "oru/Client/TaskToolAdmission.h"   // TaskToolError

#include <QString>

#include <exception>
#include <optional>
#include <string>

// The record of one note write an errand made, kept so the step can offer to
// undo it. Travels unchanged in an outcome.
struct TaskMemoryUndoEntry
{
    QString title;                   // the note's title as written
    QString written;                 // the text the write stored
    std::optional<QString> previous = std::nullopt; // the text before; none when the write made the note
    QString folder;                  // the notes store's identity at the time of the write
    qint64 generation = 0;           // the wash generation at the time of the write

    bool operator==(const TaskMemoryUndoEntry &) const = default;
};

struct TaskToolOutcome
{
    QString content;               // the result for the model (scrubbed and cut before it is sent)
    qint64 costMicro = 0;          // the call's charge, millionths of a dollar
    qint64 unconfirmedMicro = 0;   // a charge whose reply was lost
    std::optional<QString> sent = std::nullopt;   // what the call sent away, for the step
    bool interrupted = false;      // cut short: nothing is recorded and the run ends
    std::optional<TaskMemoryUndoEntry> undo = std::nullopt;
    std::optional<TaskDelivery> delivery = std::nullopt;
    std::optional<QString> suffix = std::nullopt;     // after the cut result, behind an empty line
    std::optional<QString> rowTitle = std::nullopt;   // the step row's title; none lets the dispatcher pick
    std::optional<QString> resultLine = std::nullopt; // one-line summary, kept only on a done step
    TaskStepOutcome status = TaskStepOutcome::done;
    bool creditsOut = false;       // the account ran out of credits; the errand stops

    bool operator==(const TaskToolOutcome &) const = default;

    // "Stopped before this tool finished.", interrupted, done.
    static const TaskToolOutcome &stopped();
    // {"refused": true, "reason": "not allowed; the person can change this in
    // Settings"}, row "Not allowed. Change it in Settings.", skipped.
    static const TaskToolOutcome &refused();
    // {"skipped":true,"reason":"the person declined"}, skipped.
    static const TaskToolOutcome &declined();
    // The tool cannot run now: `text` as the result, failed.
    static TaskToolOutcome unavailable(const QString &text);
};

// A refusal whose content (normally one line of JSON) goes back to the model
// unchanged.
class TaskToolRefusal : public std::exception
{
public:
    explicit TaskToolRefusal(QString content);

    const QString &content() const noexcept { return m_content; }
    const char *what() const noexcept override { return "tool refused the call"; }

    bool operator==(const TaskToolRefusal &other) const { return m_content == other.m_content; }

private:
    QString m_content;
};

// The call's approval level now reads "never"; thrown by the live hooks.
class TaskLevelRefusal : public std::exception
{
public:
    const char *what() const noexcept override { return "tool not allowed at its level"; }
};
