#include "oru/Errands/Tools/Home/TaskHomeTools.h"

#include "oru/Errands/Tools/Common/TaskNumbers.h"
#include "oru/Errands/Tools/Contacts/TaskContacts.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace {

const QString &doorName()
{
    static const QString name = QStringLiteral("home");
    return name;
}

TaskToolRefusal noHome()
{
    return TaskDeviceRefusal::make(QStringLiteral("no home is set up on this device"));
}

// A text argument trimmed; anything that is not text (a bare true or 60)
// reads as empty, so it fits no characteristic.
QString argumentText(const TaskArguments &arguments, const QString &key)
{
    const Json::Value *value = arguments.value(key);
    return value && value->is_string() ? Json::toQString(*value).trimmed() : QString();
}

// Names compared as a person reads them: width, case and diacritics folded.
QString normalForm(const QString &name)
{
    return TaskContactMatching::fold(name);
}

std::optional<double> wholeLevel(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^[+-]?[0-9]+$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok || number < 0 || number > 100)
        return std::nullopt;
    return double(number);
}

std::optional<double> temperature(const QString &text)
{
    // Only plain decimal forms: no grouping commas, no "inf" or "nan".
    static const QRegularExpression shape(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double number = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

TaskToolOutcome doneOutcome(const QString &content)
{
    TaskToolOutcome outcome;
    outcome.content = content;
    outcome.status = TaskStepOutcome::done;
    return outcome;
}

QCoro::Task<TaskToolOutcome> runList(TaskHomeTools tools, TaskArguments, TaskDeviceGrant grant)
{
    QCoro::Task<std::optional<QList<TaskHomeService>>> listing = tools.home->services();
    const std::optional<QList<TaskHomeService>> services = co_await std::move(listing);
    grant.live.cancel.throwIfCancelled();
    if (!services)
        throw noHome();
    std::vector<TaskJSON> listed;
    for (const TaskHomeService &service : *services) {
        if (listed.size() >= std::size_t(TaskHomeTools::kMaxServices))
            break;
        if (std::optional<TaskJSON> written = service.json())
            listed.push_back(std::move(*written));
    }
    TaskToolOutcome outcome = doneOutcome(TaskJSON::array(listed).text());
    outcome.sent = TaskHomeTools::sentLine(qsizetype(listed.size()));
    co_return outcome;
}

// The home's services for a change. A failure while the errand goes on is
// reported as the level refusal when the person has meanwhile forbidden the
// tool, since that is what the model should hear.
QCoro::Task<std::optional<QList<TaskHomeService>>> servicesForChange(TaskHomeTools tools, TaskToolLive live)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<QList<TaskHomeService>>> listing = tools.home->services();
        co_return co_await std::move(listing);
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!live.cancel.isCancelled() && live.permitted)
        live.permitted();
    std::rethrow_exception(failure);
}

QCoro::Task<TaskToolOutcome> runSet(TaskHomeTools tools, TaskArguments arguments, TaskDeviceGrant grant)
{
    const TaskHomeChange change = TaskHomeChange::parse(arguments);
    QCoro::Task<std::optional<QList<TaskHomeService>>> listing = servicesForChange(tools, grant.live);
    const std::optional<QList<TaskHomeService>> services = co_await std::move(listing);
    grant.live.cancel.throwIfCancelled();
    if (grant.live.permitted)
        grant.live.permitted();
    if (!services)
        throw noHome();
    const TaskHomeService service = TaskHomeTools::match(change, *services);
    QCoro::Task<std::optional<TaskHomeValue>> writing = tools.home->set(change.value, change.characteristic, service);
    const std::optional<TaskHomeValue> reported = co_await std::move(writing);
    std::optional<TaskJSON> value;
    if (reported)
        value = reported->json(change.characteristic);
    co_return doneOutcome(TaskJSON::compactObject({{QStringLiteral("accessory"), TaskJSON::string(service.accessory)},
                                                   {QStringLiteral("characteristic"),
                                                    TaskJSON::string(change.characteristic)},
                                                   {QStringLiteral("value"), value}})
                              .text());
}

} // namespace

std::optional<TaskHomeValue> TaskHomeValue::parse(const QString &text, const QString &characteristic)
{
    if (characteristic == QLatin1String("power")) {
        if (text == QLatin1String("true") || text == QLatin1String("false"))
            return flag(text == QLatin1String("true"));
        return std::nullopt;
    }
    if (characteristic == QLatin1String("brightness")) {
        if (const std::optional<double> number = wholeLevel(text))
            return level(*number);
        return std::nullopt;
    }
    if (characteristic == QLatin1String("targetTemperature")) {
        if (const std::optional<double> number = temperature(text))
            return level(*number);
        return std::nullopt;
    }
    if (characteristic == QLatin1String("targetLockState")) {
        if (text == QLatin1String("locked") || text == QLatin1String("unlocked"))
            return word(text);
        return std::nullopt;
    }
    return std::nullopt;
}

TaskJSON TaskHomeValue::json(const QString &characteristic) const
{
    if (const bool *on = std::get_if<bool>(&value))
        return TaskJSON::boolean(*on);
    if (const QString *text = std::get_if<QString>(&value))
        return TaskJSON::string(*text);
    const double number = std::get<double>(value);
    if (characteristic.endsWith(QLatin1String("Temperature")))
        return TaskNumbers::oneDecimalNumber(number);
    return TaskJSON::integer(TaskNumbers::roundedDecimal(number, 0).text.toLongLong());
}

std::optional<TaskJSON> TaskHomeService::json() const
{
    std::vector<TaskJSON::Field> members;
    for (const QString &characteristic : TaskHomeTools::listedCharacteristics()) {
        const auto found = values.constFind(characteristic);
        if (found != values.cend())
            members.push_back({characteristic, found->json(characteristic)});
    }
    if (members.empty())
        return std::nullopt;
    return TaskJSON::object({{QStringLiteral("home"), TaskJSON::string(home)},
                             {QStringLiteral("room"), TaskJSON::string(room)},
                             {QStringLiteral("accessory"), TaskJSON::string(accessory)},
                             {QStringLiteral("service"), TaskJSON::string(service)},
                             {QStringLiteral("values"), TaskJSON::object(std::move(members))}});
}

TaskHomeChange TaskHomeChange::parse(const TaskArguments &arguments)
{
    const QString characteristic = argumentText(arguments, QStringLiteral("characteristic"));
    if (!TaskHomeTools::settableCharacteristics().contains(characteristic))
        throw TaskDeviceRefusal::make(
            QStringLiteral("only power, brightness, targetTemperature and targetLockState can be set"));
    const std::optional<TaskHomeValue> value =
        TaskHomeValue::parse(argumentText(arguments, QStringLiteral("value")).toLower(), characteristic);
    if (!value)
        throw TaskDeviceRefusal::make(
            QStringLiteral("value does not fit that characteristic: power true or false, brightness 0 to 100, "
                           "targetTemperature degrees Celsius, targetLockState locked or unlocked"));
    const std::optional<QString> accessory = arguments.string(QStringLiteral("accessory"));
    if (!accessory)
        throw TaskToolError(QStringLiteral("Missing required field: accessory."));
    return TaskHomeChange{.accessory = *accessory,
                          .room = arguments.string(QStringLiteral("room")),
                          .characteristic = characteristic,
                          .value = *value};
}

QCoro::Task<TaskDeviceAccess> TaskHomeMemory::requestAccess(CancelToken cancel)
{
    co_return accessState.request(cancel);
}

QCoro::Task<std::optional<QList<TaskHomeService>>> TaskHomeMemory::services()
{
    if (failure)
        failure();
    // A copy: the home stays as it is for the next call.
    std::optional<QList<TaskHomeService>> listed = home;
    co_return listed;
}

QCoro::Task<std::optional<TaskHomeValue>> TaskHomeMemory::set(TaskHomeValue value, QString characteristic,
                                                              TaskHomeService service)
{
    if (failure)
        failure();
    writes.append(Write{.serviceID = service.serviceID, .characteristic = characteristic, .value = value});
    if (!reportsWrites)
        co_return std::nullopt;
    co_return value;
}

const QStringList &TaskHomeTools::listedCharacteristics()
{
    static const QStringList names{
        QStringLiteral("power"),           QStringLiteral("brightness"),      QStringLiteral("currentTemperature"),
        QStringLiteral("targetTemperature"), QStringLiteral("currentHumidity"), QStringLiteral("lockState"),
        QStringLiteral("targetLockState"), QStringLiteral("motion"),          QStringLiteral("contact"),
        QStringLiteral("batteryLevel")};
    return names;
}

const QStringList &TaskHomeTools::settableCharacteristics()
{
    static const QStringList names{QStringLiteral("power"), QStringLiteral("brightness"),
                                   QStringLiteral("targetTemperature"), QStringLiteral("targetLockState")};
    return names;
}

TaskHomeService TaskHomeTools::match(const TaskHomeChange &change, const QList<TaskHomeService> &services)
{
    const QString wanted = normalForm(change.accessory.trimmed());
    QList<TaskHomeService> candidates;
    if (change.room) {
        const QString room = normalForm(change.room->trimmed());
        for (const TaskHomeService &service : services)
            if (normalForm(service.room).contains(room))
                candidates.append(service);
    } else {
        candidates = services;
    }
    QList<TaskHomeService> matches;
    for (const TaskHomeService &service : std::as_const(candidates))
        if (normalForm(service.accessory) == wanted)
            matches.append(service);
    if (matches.isEmpty())
        for (const TaskHomeService &service : std::as_const(candidates))
            if (normalForm(service.accessory).contains(wanted))
                matches.append(service);
    QSet<QString> accessories;
    for (const TaskHomeService &service : std::as_const(matches))
        accessories.insert(service.accessoryID);
    if (accessories.isEmpty())
        throw TaskDeviceRefusal::make(QStringLiteral("no accessory has that name; home_list gives the names"));
    if (accessories.size() > 1)
        throw TaskDeviceRefusal::make(QStringLiteral("more than one accessory has that name; give the room"));
    for (const TaskHomeService &service : std::as_const(matches))
        if (service.has.contains(change.characteristic))
            return service;
    throw TaskDeviceRefusal::make(
        QStringLiteral("that accessory has no such characteristic; home_list gives the ones it has"));
}

QString TaskHomeTools::sentLine(qsizetype count)
{
    return QStringLiteral("Sent: %1 home accessor%2").arg(count).arg(count == 1 ? QStringLiteral("y") : QStringLiteral("ies"));
}

TaskToolFamily makeHomeTools(const TaskHomeTools &tools)
{
    const TaskDeviceDoor reading{.name = doorName(), .source = tools.home, .denials = tools.denials, .writes = false};
    TaskDeviceDoor writing = reading;
    writing.writes = true;
    TaskToolFamily family;
    family.insert(QStringLiteral("home_list"), reading.tool([tools](TaskArguments arguments, TaskDeviceGrant grant) {
        return runList(tools, std::move(arguments), std::move(grant));
    }));
    family.insert(QStringLiteral("home_set"), writing.tool(
                                                  [tools](TaskArguments arguments, TaskDeviceGrant grant) {
                                                      return runSet(tools, std::move(arguments), std::move(grant));
                                                  },
                                                  [](const TaskArguments &arguments) { TaskHomeChange::parse(arguments); }));
    return family;
}

TaskToolFamily makeHomeFamily(const TaskDeviceSources &sources)
{
    if (!sources.home)
        return {};
    return makeHomeTools(TaskHomeTools{.home = sources.home, .denials = sources.denials});
}
