/*
 * Answers the device_status tool by awaiting one reading from the reader and writing it as a JSON
 * object. The reader comes in through the tools bundle and is captured by the tool, so this code
 * keeps no state and does no measuring itself. resultJSON does the formatting, with gigabytesText
 * rounding the free space to one decimal.
 */
#include "oru/Errands/Tools/Status/TaskDeviceStatus.h"

#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/Runtime/TaskTool.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"

namespace {

const QString kStatusTool = QStringLiteral("device_status");

QCoro::Task<TaskToolOutcome> runStatus(std::shared_ptr<TaskDeviceReading> reader)
{
    QCoro::Task<TaskDeviceStatusReading> reading = reader->read({});
    const TaskDeviceStatusReading now = co_await std::move(reading);
    TaskToolOutcome outcome;
    outcome.content = TaskDeviceStatusTools::resultJSON(now);
    co_return outcome;
}

} // namespace

QString taskNetworkKindText(TaskNetworkKind kind)
{
    switch (kind) {
    case TaskNetworkKind::wifi:
        return QStringLiteral("wifi");
    case TaskNetworkKind::cellular:
        return QStringLiteral("cellular");
    case TaskNetworkKind::wired:
        return QStringLiteral("wired");
    case TaskNetworkKind::other:
        return QStringLiteral("other");
    case TaskNetworkKind::none:
        // Leaves the switch for the return below, which also gives the function a result for a
        // value outside the enum.
        break;
    }
    return QStringLiteral("none");
}

QString TaskDeviceStatusTools::gigabytesText(qint64 bytes)
{
    // Tenths of a gigabyte in whole numbers, halves away from zero: exact,
    // with no binary rounding on the way.
    constexpr qint64 kTenth = 100'000'000;
    // The sign is set aside so that negative sizes round by the same rule as positive ones.
    const qint64 size = bytes < 0 ? -bytes : bytes;
    // 1,250,000,000 bytes is 12 tenths with 50,000,000 left over, exactly half a tenth, so it
    // rounds up to 13 and reads "1.3".
    const qint64 tenths = size / kTenth + (size % kTenth >= kTenth / 2 ? 1 : 0);
    // The sign depends on the rounded value, so -40,000,000 reads "0.0" and not "-0.0".
    const QString sign = bytes < 0 && tenths > 0 ? QStringLiteral("-") : QString();
    return sign + QString::number(tenths / 10) + u'.' + QString::number(tenths % 10);
}

QString TaskDeviceStatusTools::resultJSON(const TaskDeviceStatusReading &reading)
{
    std::optional<TaskJSON> battery;
    if (reading.battery)
        battery = TaskJSON::object({{QStringLiteral("percent"), TaskJSON::integer(reading.battery->percent)},
                                    {QStringLiteral("charging"), TaskJSON::boolean(reading.battery->charging)}});
    std::optional<TaskJSON> storage;
    // Handed on as the finished text, not through a double, so the one decimal worked out above is
    // kept. Zero bytes still counts as a reading and gives 0.0.
    if (reading.freeStorageBytes)
        storage = TaskJSON::raw(gigabytesText(*reading.freeStorageBytes));
    // Battery and storage may be empty optionals here; network and name always carry a value.
    return TaskJSON::compactObject({{QStringLiteral("battery"), battery},
                                    {QStringLiteral("storageFreeGB"), storage},
                                    {QStringLiteral("network"), TaskJSON::string(taskNetworkKindText(reading.network))},
                                    {QStringLiteral("deviceName"), TaskJSON::string(reading.model)}})
        .text();
}

TaskToolFamily makeDeviceStatusTools(const TaskDeviceStatusTools &tools)
{
    // Without a reader the tool is not offered at all, which also spares runStatus a null check.
    if (!tools.reader)
        return {};
    std::shared_ptr<TaskDeviceReading> reader = tools.reader;
    TaskToolFamily family;
    // A plain run only: no arguments to check, no gate, no card.
    TaskTool tool;
    // The captured pointer keeps the reader alive as long as the tool, and runStatus takes its own
    // copy to hold across the await.
    tool.run = [reader](TaskArguments) { return runStatus(reader); };
    family.insert(kStatusTool, tool);
    return family;
}

TaskToolFamily deviceStatusFamily(const TaskDeviceSources &sources)
{
    return makeDeviceStatusTools(TaskDeviceStatusTools{.reader = sources.device});
}
