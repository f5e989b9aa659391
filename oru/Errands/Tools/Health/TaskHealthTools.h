#pragma once
// health_read: the person's health data as daily summaries of one kind over
// at most 31 days, read through a health reader behind the device-data gate
// (door "health_read", read-only).
//
// This desktop has no health store: its device bundle leaves the reader
// absent, so the tool never enters a desktop errand's table. The family is
// complete all the same, for a reader a paired phone supplies; tests use
// TaskHealthMemory.
#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Tools/Common/TaskDate.h"
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"
#include "oru/Errands/Tools/Health/TaskPhoneAccess.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

struct TaskDeviceSources;

// One day's statistics; a reader fills what the kind needs.
struct TaskHealthDay
{
    QDateTime day = {}; // a moment of the day
    std::optional<double> sum = std::nullopt;
    std::optional<double> min = std::nullopt;
    std::optional<double> average = std::nullopt;
    std::optional<double> max = std::nullopt;
    std::optional<double> latest = std::nullopt;

    bool operator==(const TaskHealthDay &) const = default;
    // The day's object for `kind`, or none when a statistic it needs is absent
    // (and always none for sleep and workouts).
    std::optional<TaskJSON> json(TaskHealthKind kind, const QTimeZone &zone) const;
};

// One night's sleep, in minutes.
struct TaskHealthNight
{
    QDateTime day = {};
    std::optional<double> asleepMinutes = std::nullopt;
    std::optional<double> inBedMinutes = std::nullopt;

    bool operator==(const TaskHealthNight &) const = default;
    // "date", "asleep", "inBed" (hours, one decimal; an absent measure left out).
    TaskJSON json(const QTimeZone &zone) const;
};

struct TaskWorkout
{
    QDateTime start = {};
    double seconds = 0;
    QString type = {}; // the activity as the reader names it, passed through
    std::optional<double> meters = std::nullopt;
    std::optional<double> kcal = std::nullopt;

    bool operator==(const TaskWorkout &) const = default;
    // "start", "minutes", "type", "distanceKm", "kcal" (absent ones left out).
    TaskJSON json(const QTimeZone &zone) const;
};

// The health reader. `from` is the first moment of the first day, `to` the
// first moment of the day after the last: the range is half open.
class TaskHealthReading : public TaskDeviceSource
{
public:
    virtual QCoro::Task<QList<TaskHealthDay>> days(TaskHealthKind kind, QDateTime from, QDateTime to) = 0;
    virtual QCoro::Task<QList<TaskHealthNight>> nights(QDateTime from, QDateTime to) = 0;
    virtual QCoro::Task<QList<TaskWorkout>> workouts(QDateTime from, QDateTime to) = 0;
};

// A reader over data kept in memory; for tests.
class TaskHealthMemory final : public TaskHealthReading
{
public:
    TaskDeviceAccess access() const override { return accessState.access(); }
    QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken cancel) override;
    QCoro::Task<QList<TaskHealthDay>> days(TaskHealthKind kind, QDateTime from, QDateTime to) override;
    QCoro::Task<QList<TaskHealthNight>> nights(QDateTime from, QDateTime to) override;
    QCoro::Task<QList<TaskWorkout>> workouts(QDateTime from, QDateTime to) override;

    TaskPhoneAccessState accessState;
    // Days by kind, nights and workouts, handed out as stored whatever the
    // range (the tool must cope with what a reader gives).
    std::map<TaskHealthKind, QList<TaskHealthDay>> dayData;
    QList<TaskHealthNight> nightData;
    QList<TaskWorkout> workoutData;
    // Thrown by every read when set (a store that breaks).
    std::function<void()> failure;
    // The last range asked for.
    std::optional<std::pair<QDateTime, QDateTime>> lastRange;
};

struct TaskHealthTools
{
    std::shared_ptr<TaskHealthReading> health;
    std::shared_ptr<TaskDeviceDenials> denials;
    // The calendar the days are read and written in; empty: the computer's zone now.
    std::function<TaskDayCalendar()> calendar = {};

    static constexpr int kMaxDays = 31;
    static constexpr int kMaxWorkouts = 50;

    struct Request
    {
        TaskHealthKind kind;
        QDateTime from;
        QDateTime to;
    };
    // "kind", "from" and "to", checked; throws TaskToolRefusal.
    static Request parseArguments(const TaskArguments &arguments, const TaskDayCalendar &calendar);
    // {"kind", "unit" (not for workouts), "days" or "workouts", "note" when empty}.
    static TaskJSON resultJSON(TaskHealthKind kind, const std::vector<TaskJSON> &items);
    // "Sent: 3 days of health data", "Sent: 1 workout of health data".
    static QString sentLine(TaskHealthKind kind, qsizetype count);
    // Latest first, ties kept in the reader's order.
    static QList<TaskWorkout> sortWorkoutsNewestFirst(QList<TaskWorkout> workouts);
};

// "health_read" behind its door.
TaskToolFamily makeHealthTools(const TaskHealthTools &tools);
// The device table's health maker: no tools unless the bundle has a reader.
TaskToolFamily makeHealthFamily(const TaskDeviceSources &sources);
