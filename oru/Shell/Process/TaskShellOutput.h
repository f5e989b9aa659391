#pragma once
// What a command left for the model: its output (secret values masked,
// bounded in size) and the facts of how it ended, rendered into the one
// text a run_shell call returns; and the last part of it for the live view.
#include "oru/Privacy/SecretScrubStream.h"
#include "oru/Shell/Process/TaskShellTypes.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

struct TaskShellOutput
{
    // Past this many collected bytes the front is cut away...
    static constexpr qsizetype kCollectLimit = 2'000'000;
    // ...down to this many, which is also what the result shows.
    static constexpr qsizetype kShownOutputLimit = 1'000'000;
    // The live view asks for this many characters.
    static constexpr qsizetype kLiveCharacters = 20'000;

    QByteArray bytes;              // collected output, already scrubbed
    std::int64_t droppedBytes = 0; // cut from the front of `bytes` so far
    SecretScrubStream scrub;       // holds back what could still begin a secret
    std::optional<TaskShellExit> exit;
    bool exitUnknown = false;
    bool closed = false;
    std::optional<std::chrono::nanoseconds> timedOutAfter;
    std::optional<std::chrono::nanoseconds> interruptedAfter;
    bool graceOver = false;

    TaskShellOutput() = default;
    explicit TaskShellOutput(SecretScrubber scrubber) : scrub(std::move(scrubber)) {}

    // Scrubs one chunk in and keeps the collection within its bound.
    void append(const QByteArray &chunk);

    // The shown output: the last kShownOutputLimit bytes plus the held-back
    // tail scrubbed in one piece, as UTF-8 with bad sequences repaired.
    QString text() const;
    // Bytes the result leaves out: cut ones plus those before the shown part.
    std::int64_t droppedCount() const;
    // The first line of the result: how the command ended.
    QString statusLine() const;
    // The whole result: status line, the dropped note when bytes were
    // dropped, then the output without leading or trailing line breaks (or
    // "(no output)").
    QString render() const;
    // The last `characters` user-perceived characters of the collected
    // output (not the held-back tail), for the live view.
    QString tail(qsizetype characters) const;

    bool operator==(const TaskShellOutput &other) const;
};
