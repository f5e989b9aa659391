#pragma once
// A short report on this computer for errands: the device_status tool
// (battery, free storage, network kind and model as one JSON object), the
// readings behind it, and TaskOnce, the one-shot flag that background
// searches share.
//
// device_status needs no permission: it has no gate, no card and no
// arguments. It never refuses: a reading that cannot be taken is left out
// (battery, storage), reads "none" (network) or "Computer" (model).
//
// The live reader (TaskDeviceReader.h) takes each reading off the interface
// thread within a time limit; tests hand in their own TaskDeviceReading.
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Platform/Async.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

struct TaskDeviceSources;

// A flag that exactly one caller may claim. Any thread.
class TaskOnce
{
public:
    // Sets the flag; true for the one caller that found it unset.
    bool claim()
    {
        const std::lock_guard guard(m_lock);
        return !std::exchange(m_claimed, true);
    }
    bool isClaimed() const
    {
        const std::lock_guard guard(m_lock);
        return m_claimed;
    }
    void set()
    {
        const std::lock_guard guard(m_lock);
        m_claimed = true;
    }

private:
    mutable std::mutex m_lock;
    bool m_claimed = false;
};

struct TaskBatteryReading
{
    int percent = 0; // 0 to 100
    bool charging = false;

    bool operator==(const TaskBatteryReading &) const = default;
};

// How the computer reaches the network now. A wired link reads as wired:
// calling it wifi would tell the model something false about the machine.
enum class TaskNetworkKind { wifi, cellular, wired, other, none };

// "wifi", "cellular", "wired", "other", "none".
QString taskNetworkKindText(TaskNetworkKind kind);

struct TaskDeviceStatusReading
{
    std::optional<TaskBatteryReading> battery; // none without a battery
    std::optional<qint64> freeStorageBytes;    // none when unreadable
    TaskNetworkKind network = TaskNetworkKind::none;
    QString model = QStringLiteral("Computer");

    bool operator==(const TaskDeviceStatusReading &) const = default;
};

// The readings of this computer. Never throws except Cancelled.
class TaskDeviceReading
{
public:
    virtual ~TaskDeviceReading() = default;
    virtual QCoro::Task<TaskDeviceStatusReading> read(CancelToken cancel) = 0;
};

// The device_status family.
struct TaskDeviceStatusTools
{
    std::shared_ptr<TaskDeviceReading> reader;

    // Free storage in gigabytes (10^9 bytes) with one decimal, halves away
    // from zero, ".0" added to whole numbers: 5,000,000,000 gives "5.0",
    // 49,950,000 gives "0.0".
    static QString gigabytesText(qint64 bytes);
    // {"battery":{"percent":..,"charging":..},"storageFreeGB":..,"network":..,"deviceName":..},
    // absent readings left out.
    static QString resultJSON(const TaskDeviceStatusReading &reading);
};

// "device_status"; no tools without a reader.
TaskToolFamily makeDeviceStatusTools(const TaskDeviceStatusTools &tools);

// The device table's status maker (TaskDeviceFamilies::status): the family of
// the bundle's `device` reader.
TaskToolFamily deviceStatusFamily(const TaskDeviceSources &sources);
