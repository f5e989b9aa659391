#pragma once
// home_list and home_set: the accessories of the person's home, read and
// changed through a home access behind one device door, "home" (so a refusal
// of either stops both).
//
// This desktop has no home accessory store: its device bundle leaves the
// home access absent and neither tool enters a desktop errand's table. The
// family is complete for an access a paired phone supplies; tests use
// TaskHomeMemory.
#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"
#include "oru/Errands/Tools/Health/TaskPhoneAccess.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

struct TaskDeviceSources;

// The value of one characteristic: a flag (power), a level (brightness,
// temperatures) or a word (lock states).
struct TaskHomeValue
{
    std::variant<bool, double, QString> value;

    static TaskHomeValue flag(bool on) { return {on}; }
    static TaskHomeValue level(double number) { return {number}; }
    static TaskHomeValue word(QString text) { return {std::move(text)}; }

    bool operator==(const TaskHomeValue &) const = default;

    // The value read from a trimmed, lower-cased text for a settable
    // characteristic: power "true"/"false"; brightness a whole number 0 to
    // 100 (sign allowed); targetTemperature any finite C-locale number;
    // targetLockState "locked"/"unlocked". None for anything else.
    static std::optional<TaskHomeValue> parse(const QString &text, const QString &characteristic);
    // A flag as a Boolean; a level of a "...Temperature" as a one-decimal
    // number, any other level as a whole number; a word as a string.
    TaskJSON json(const QString &characteristic) const;
};

// One service of one accessory.
struct TaskHomeService
{
    QString accessoryID; // shared by the services of one accessory
    QString serviceID;
    QString home;
    QString room;
    QString accessory;
    QString service;
    QSet<QString> has;                     // the characteristics it has
    QHash<QString, TaskHomeValue> values;  // the current values, by characteristic

    bool operator==(const TaskHomeService &) const = default;
    // {"home", "room", "accessory", "service", "values"}, or none when it
    // reports none of the listed characteristics.
    std::optional<TaskJSON> json() const;
};

// One requested change.
struct TaskHomeChange
{
    QString accessory;           // as sent
    std::optional<QString> room; // as sent
    QString characteristic;      // one of the settable names
    TaskHomeValue value;

    bool operator==(const TaskHomeChange &) const = default;
    // Throws TaskToolRefusal for a bad characteristic or value, and
    // TaskToolError for a missing accessory, in that order.
    static TaskHomeChange parse(const TaskArguments &arguments);
};

// The home access.
class TaskHomeAccess : public TaskDeviceSource
{
public:
    // Every service of the home, in the store's order; none when no home is
    // set up on the device.
    virtual QCoro::Task<std::optional<QList<TaskHomeService>>> services() = 0;
    // Writes the value; returns the value to report, or none.
    virtual QCoro::Task<std::optional<TaskHomeValue>> set(TaskHomeValue value, QString characteristic,
                                                          TaskHomeService service) = 0;
};

// A home kept in memory; for tests.
class TaskHomeMemory final : public TaskHomeAccess
{
public:
    TaskDeviceAccess access() const override { return accessState.access(); }
    QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken cancel) override;
    QCoro::Task<std::optional<QList<TaskHomeService>>> services() override;
    QCoro::Task<std::optional<TaskHomeValue>> set(TaskHomeValue value, QString characteristic,
                                                  TaskHomeService service) override;

    TaskPhoneAccessState accessState;
    std::optional<QList<TaskHomeService>> home; // none: no home set up
    // What a write reports back; by default the value written.
    bool reportsWrites = true;
    // Thrown by every call when set.
    std::function<void()> failure;

    struct Write
    {
        QString serviceID;
        QString characteristic;
        TaskHomeValue value;
    };
    QList<Write> writes;
};

struct TaskHomeTools
{
    std::shared_ptr<TaskHomeAccess> home;
    std::shared_ptr<TaskDeviceDenials> denials;

    static constexpr int kMaxServices = 100;

    // power, brightness, currentTemperature, targetTemperature,
    // currentHumidity, lockState, targetLockState, motion, contact,
    // batteryLevel: the values home_list sends, in this order.
    static const QStringList &listedCharacteristics();
    // power, brightness, targetTemperature, targetLockState.
    static const QStringList &settableCharacteristics();

    // The one service the change goes to; throws TaskToolRefusal when no
    // accessory, or more than one, has the name, or it lacks the
    // characteristic.
    static TaskHomeService match(const TaskHomeChange &change, const QList<TaskHomeService> &services);
    // "Sent: 1 home accessory", "Sent: 0 home accessories".
    static QString sentLine(qsizetype count);
};

// "home_list" and "home_set" behind the "home" door.
TaskToolFamily makeHomeTools(const TaskHomeTools &tools);
// The device table's home maker: no tools unless the bundle has a home access.
TaskToolFamily makeHomeFamily(const TaskDeviceSources &sources);
