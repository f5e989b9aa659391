// Which catalogue tools are offered, and the "tools" JSON that carries them.
#include "oru/Errands/Contract/TaskCatalogue.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Json.h"

namespace TaskContract {

namespace {

const QString &alarmCreateName()
{
    static const QString name = QStringLiteral("alarm_create");
    return name;
}

const QString &healthReadName()
{
    static const QString name = QStringLiteral("health_read");
    return name;
}

// The tools a resent step without its own stored list may call: nothing that
// reaches a device, a schedule or the screen, and no delivery.
bool inFallbackList(const TaskToolSpec &spec)
{
    // deliver_file is tested by name because none of the three sets holds it. By the header's
    // counts 19 of the 40 tools remain: 40 less 12, 3, 5 and 1.
    return !deviceToolNames().contains(spec.name) && !scheduleToolNames().contains(spec.name) &&
           !screenToolNames().contains(spec.name) && spec.name != QLatin1String("deliver_file");
}

} // namespace

// Collects the union of the sets to leave out. With the default desktop flags the 4 phone-only, 2
// maps and 5 catalogued screen tools go, so toolSpecs offers 29 of 40, or 27 when schedule edits
// are excluded too.
QSet<QString> excludedToolNames(const TaskToolCapabilities &capabilities, bool excludeScheduleEdits)
{
    QSet<QString> excluded;
    if (excludeScheduleEdits)
        excluded += scheduleEditToolNames();
    if (capabilities.isMac) {
        excluded += phoneOnlyToolNames();
        if (!capabilities.maps)
            excluded += mapsToolNames();
        if (!capabilities.screenControl)
            excluded += allScreenToolNames();
    } else {
        // Off the desktop the maps and home tools stay whatever `maps` says, while the desktop
        // screen tools go whatever `screenControl` says.
        if (!capabilities.alarms)
            excluded.insert(alarmCreateName());
        if (!capabilities.health)
            excluded.insert(healthReadName());
        excluded += screenToolNames();
    }
    return excluded;
}

QList<TaskToolSpec> toolSpecs(const TaskToolCapabilities &capabilities, bool excludeScheduleEdits)
{
    const QSet<QString> excluded = excludedToolNames(capabilities, excludeScheduleEdits);
    QList<TaskToolSpec> offered;
    offered.reserve(catalogue().size());
    // Walking the catalogue, not a set, gives the fixed order; a QSet has none.
    for (const TaskToolSpec &spec : catalogue())
        if (!excluded.contains(spec.name))
            offered.append(spec);
    return offered;
}

QSet<QString> availableToolNames(const TaskToolCapabilities &capabilities)
{
    QSet<QString> names;
    for (const TaskToolSpec &spec : toolSpecs(capabilities, false))
        names.insert(spec.name);
    return names;
}

QByteArray toolsJSON(const QList<TaskToolSpec> &specs)
{
    // Started as an array so that an empty list is written as [] and not as null.
    Json::Value tools = Json::Value::array();
    for (const TaskToolSpec &spec : specs)
        tools.push_back(spec.schema());
    try {
        return Json::write(tools, Json::WriteOptions{.sortedKeys = true, .escapeSlashes = true});
    } catch (const Json::WriteError &error) {
        qCWarning(ErrandsLog::log()) << "the tools list could not be written:" << error.what()
                                     << "- the step is sent with empty tools data";
        return {};
    }
}

QByteArray fallbackToolsJSON()
{
    static const QByteArray fallback = [] {
        QList<TaskToolSpec> specs;
        for (const TaskToolSpec &spec : catalogue())
            if (inFallbackList(spec))
                specs.append(spec);
        // The wording is changed in the written text, so the shared catalogue entry stays as it
        // is. The phrase holds no character that JSON escapes, so it still matches there.
        QString text = QString::fromUtf8(toolsJSON(specs));
        text.replace(QStringLiteral("together, with the exit code."), QStringLiteral("together, then the exit code."));
        return text.toUtf8();
    }();
    return fallback;
}

bool toolsOmitScheduleEdits(const QByteArray &toolsData)
{
    const std::optional<Json::Value> parsed = Json::tryParse(toolsData);
    if (!parsed || !Json::isArrayOfObjects(*parsed))
        return false;
    QSet<QString> names;
    for (const Json::Value &tool : *parsed) {
        const Json::Value *function = Json::member(tool, "function");
        // An entry without a usable name is passed over; it does not make the whole list
        // unreadable.
        if (!function || !function->is_object())
            continue;
        if (const std::optional<QString> name = Json::stringMember(*function, "name"))
            names.insert(*name);
    }
    // Lacking the edits is not enough: the fallback list names none of the three schedule tools
    // and so gives false.
    return names.contains(QStringLiteral("schedule_list")) && !names.contains(QStringLiteral("schedule_create")) &&
           !names.contains(QStringLiteral("schedule_delete"));
}

} // namespace TaskContract
