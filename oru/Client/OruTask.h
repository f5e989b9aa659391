#pragma once
// The errand record: the whole state of one errand as a plain value. What the
// person asked, the visible steps, the model transcript, the money spent, what
// is needed to send an unanswered model step again after a restart, and the
// bookkeeping flags.
//
// It sits with the service client's errand types because the chat, its
// history and its views read errands too, and they stand below the errand
// runtime. The runtime owns the live copy; everyone else holds copies.
//
// JSON coding ("task.json" and nothing else):
//   * one object, keys equal to the field names, written in declaration order;
//     readers give key order no meaning and ignore unknown keys;
//   * required fields always written, optional ones only when present: no null
//     is ever written, and an absent field stays absent through a round trip;
//   * UUIDs as 36 upper-case hexadecimal characters with hyphens, dates as
//     ISO-8601 UTC with whole seconds (a fraction of a second is refused on
//     reading), `pendingTools` as Base64, maps as objects, lists as arrays;
//   * a missing, null or wrongly typed required key, a wrongly typed optional
//     key, or a status or step kind outside its list makes the whole record
//     unreadable (Json::TypeError naming the key); a step outcome outside its
//     list reads as "unknown". The reader does not look at `version`.
// Writing cannot fail for any record the program holds.
#include "oru/Client/TaskMessage.h"
#include "oru/Client/TaskStep.h"
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

// Where an errand stands. Done, stopped and failed are final.
enum class TaskStatus { running, waiting, approving, done, stopped, failed, paused };

QString toRaw(TaskStatus status);
std::optional<TaskStatus> taskStatusFromRaw(const QString &raw);
// True for done, stopped and failed.
bool isFinished(TaskStatus status);

// One file an errand handed to the person. `path` is relative to the errand's
// folder: "deliveries/<name>".
struct TaskDelivery
{
    QString name = {};
    qint64 bytes = 0; // the file's size
    QString type = {};     // its content type
    std::optional<QString> caption = std::nullopt;
    QString path = {};
    QDateTime deliveredAt = {};

    Json::Value toJson() const;
    static TaskDelivery fromJson(const Json::Value &value);

    bool operator==(const TaskDelivery &) const = default;
};

// The charged tool call in flight: which call, and what it may cost.
struct TaskPaidCall
{
    QString callId = {};
    qint64 micro = 0; // millionths of a dollar

    Json::Value toJson() const;
    static TaskPaidCall fromJson(const Json::Value &value);

    bool operator==(const TaskPaidCall &) const = default;
};

// A model step that was sent and whose charge is not settled yet.
struct TaskUnsettledStep
{
    QString key = {}; // the idempotency key it was sent with
    QDateTime sentAt = {};

    Json::Value toJson() const;
    static TaskUnsettledStep fromJson(const Json::Value &value);

    bool operator==(const TaskUnsettledStep &) const = default;
};

// The tool call that runs now; kept in memory only, never written.
struct TaskRunningCall
{
    QString toolName = {};
    QString title = {};
    QDateTime startedAt = {};
    QString output = {}; // grows while the call runs

    bool operator==(const TaskRunningCall &) const = default;
};

struct OruTask
{
    // A new errand made from the chat may spend this much, in millionths of a dollar.
    static constexpr qint64 kDefaultCeilingMicro = 1'000'000;
    // The generation new records carry; 2 or more marks a record written by a
    // later program, which is read as a header only and never rewritten.
    static constexpr qint64 kCurrentVersion = 1;
    // The longest title, in characters.
    static constexpr int kTitleLimit = 80;

    QUuid id = {};
    QString ask = {};
    QString title = {};
    TaskStatus status = TaskStatus::running;
    std::optional<qint64> ceilingMicro = std::nullopt;
    qint64 spentMicro = 0;
    QDateTime createdAt = {};
    QDateTime updatedAt = {};
    QList<TaskStep> steps = {};       // oldest first
    std::optional<QString> result = std::nullopt; // the final answer, trimmed
    QList<TaskMessage> transcript = {}; // oldest first
    qint64 modelSteps = 0;         // in the errand's whole life
    std::optional<qint64> askStartStep = std::nullopt; // modelSteps when the current follow-up began
    std::optional<bool> pinned = std::nullopt;
    std::optional<bool> renamed = std::nullopt; // the person chose the title
    std::optional<TaskStatus> followUpFrom = std::nullopt;
    std::optional<QUuid> conversationId = std::nullopt;
    std::optional<QUuid> turnId = std::nullopt; // the chat turn that started it
    std::optional<QString> unsentFollowUp = std::nullopt;
    std::optional<QList<TaskDelivery>> deliveries = std::nullopt; // oldest first
    std::optional<bool> scheduledRun = std::nullopt;
    QMap<QString, qint64> callCounts = {}; // calls per signature since the current follow-up
    // The model step request sent and not answered yet; set and cleared together.
    std::optional<QString> pendingKey = std::nullopt;
    std::optional<QString> pendingPrompt = std::nullopt;
    std::optional<bool> pendingStreams = std::nullopt;
    std::optional<QByteArray> pendingTools = std::nullopt;
    std::optional<QDateTime> pendingSentAt = std::nullopt;
    std::optional<QString> lastStepKey = std::nullopt;
    std::optional<QString> startedCall = std::nullopt; // call started and not recorded yet
    std::optional<TaskPaidCall> inFlight = std::nullopt;
    std::optional<QList<TaskUnsettledStep>> unsettledSteps = std::nullopt;
    std::optional<qint64> unconfirmedMicro = std::nullopt;
    std::optional<QMap<QString, QString>> refusedCalls = std::nullopt; // by tool-call id
    std::optional<qint64> version = std::nullopt;

    Json::Value toJson() const;
    // Throws Json::TypeError naming the key that failed; no part of a record
    // that fails is used.
    static OruTask fromJson(const Json::Value &value);

    // The title of a new errand: the first non-blank line of the ask, trimmed,
    // cut to 80 characters; the ask itself when every line is blank.
    static QString makeTitle(const QString &ask);
    // A title the person typed: its lines joined by one space and trimmed;
    // absent when nothing is left.
    static std::optional<QString> cleanTitle(const QString &text);
    // The heading that opens a result ("# Weekly plan" gives "Weekly plan");
    // absent when the first line is no heading or an empty one.
    static std::optional<QString> headingTitle(const QString &text);

    // While the errand waits for the person: the text of its latest question
    // step (absent when that step has none). Absent in every other status.
    std::optional<QString> openQuestion() const;
    // Pinned by the person (an absent flag is not pinned).
    bool isPinned() const { return pinned.value_or(false); }

    bool operator==(const OruTask &) const = default;
};

// UUID text as the errand record writes it: 36 upper-case hexadecimal
// characters with hyphens. Also the name of the errand's folder.
QString taskIdText(const QUuid &id);
// Reads exactly 36 hexadecimal characters with hyphens (either case); nullopt otherwise.
std::optional<QUuid> taskIdFromText(const QString &text);
