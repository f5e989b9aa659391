#pragma once
// The schedules file, "schedules.json": {"version", "schedules", "pending"}.
//
// Keys are written sorted with no blanks, dates as ISO-8601 in UTC without
// fractions, ids as upper-case UUID text. Reading is forgiving one schedule
// at a time: a schedule that cannot be read is kept as it was (and written
// back unchanged), so one bad date never costs the others. Unknown keys are
// ignored.
#include "oru/History/Schedule.h"
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <optional>

// A run that has started and not yet ended.
struct PendingRun
{
    QUuid conversationId;
    QUuid scheduleId;
    bool told = false; // the person was told it waits for them

    bool operator==(const PendingRun &) const = default;
};

namespace ScheduleCoding {

inline constexpr int kVersion = 1;

// Throws Json::TypeError when a required key is missing, a text is not one
// of its values or a date does not read.
Json::Value toJson(const Schedule &schedule);
Schedule scheduleFromJson(const Json::Value &value);
Json::Value toJson(const Schedule::Run &run);
Schedule::Run runFromJson(const Json::Value &value);
Json::Value toJson(const PendingRun &run);
PendingRun pendingFromJson(const Json::Value &value);

// The values of the texts the errand tools write too (TaskScheduleTexts).
std::optional<Schedule::Repeat> repeatFromRaw(const QString &raw);
std::optional<Schedule::Run::Outcome> outcomeFromRaw(const QString &raw);
QString uuidText(const QUuid &id);

// What a file held, as far as it could be read.
struct Contents
{
    enum class State {
        empty,      // no file
        read,       // version 1, read (maybe with some parts left unread)
        unreadable, // not JSON, not an object, no schedule list, or no usable version
        newer,      // written by a later version of the program: left alone
    };
    State state = State::empty;
    QList<Schedule> schedules;
    std::optional<QList<PendingRun>> pending;
    // Schedule objects that did not read, as they were in the file.
    QList<Json::Value> unreadSchedules;
    // Pending entries that did not read (dropped: a run in flight is not
    // worth keeping once its record is broken; the file copy keeps it).
    int unreadPending = 0;
    int version = 0;

    // Whether anything in the file was left unread.
    bool lostSomething() const { return state == State::unreadable || !unreadSchedules.isEmpty() || unreadPending > 0; }
};

Contents decode(const QByteArray &bytes);
// Version 1, the schedules (then the unread ones as they were) and the
// pending runs, left out when there are none.
QByteArray encode(const QList<Schedule> &schedules, const QList<PendingRun> &pending,
                  const QList<Json::Value> &unreadSchedules = {});

} // namespace ScheduleCoding
