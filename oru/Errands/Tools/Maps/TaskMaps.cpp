/*
 * Answers two map questions for an errand: places around a point, and a route between two points.
 * Place texts go through the geocoder first, the resulting points go to the map service, and what
 * comes back is cut to size and written as compact JSON. Both coroutines run inside one wrapper
 * that holds the whole call, geocoding included, to a single time limit. The permission hook is
 * asked again after each awaited answer, before that answer is used. The tools exist only when
 * both a map service and a geocoder are given.
 */
#include "oru/Errands/Tools/Maps/TaskMaps.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Tools/Common/TaskNumbers.h"
#include "oru/Errands/Tools/Device/TaskDeadline.h"
#include "oru/Errands/Tools/Device/TaskDeviceText.h"
#include "oru/Platform/Log.h"

#include <cmath>

namespace {

const QString kMapsSearchTool = QStringLiteral("maps_search");
const QString kRouteTool = QStringLiteral("maps_route");

// One wording for an absent place argument and for a text the geocoder does not know, so "near",
// "from" and "to" refuse alike.
QString placeNotFoundReason()
{
    return QStringLiteral("a place in the call could not be found; give a fuller name or an address");
}


// Collapses absent and blank into one case, so a value that comes back is trimmed and never empty:
// "  Cafe " gives "Cafe", "   " gives nothing.
std::optional<QString> nonBlank(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = TaskDeviceText::trimmedOfSpaces(*text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Only absent parts are skipped here. A present but empty first part still gets its joining space,
// so "" and "Main Street" give " Main Street"; addressLine trims that off.
QString joinPresent(const std::optional<QString> &first, const std::optional<QString> &second)
{
    QStringList parts;
    if (first)
        parts << *first;
    if (second)
        parts << *second;
    return parts.join(u' ');
}

} // namespace

// ---------------------------------------------------------------- places and routes

std::optional<QString> TaskPlace::addressLine(const Parts &parts)
{
    const QString street = joinPresent(parts.houseNumber, parts.street);
    const QString area = joinPresent(parts.region, parts.postalCode);
    const QString locality = parts.locality.value_or(QString());
    QStringList kept;
    for (const QString &part : {street, locality, area}) {
        // Trimming before the test drops parts that are empty or hold only spaces, so no stray
        // comma appears: no street, "Cupertino" and "CA" give "Cupertino, CA".
        const QString trimmed = TaskDeviceText::trimmedOfSpaces(part);
        if (!trimmed.isEmpty())
            kept << trimmed;
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(QStringLiteral(", "));
}

std::optional<TaskPlace> TaskPlace::from(const Parts &parts)
{
    const std::optional<QString> given = parts.itemName ? parts.itemName : parts.placemarkName;
    // A place without a usable name ends here, which is what keeps TaskPlace::name from being
    // empty.
    const std::optional<QString> name = nonBlank(given);
    if (!name)
        return std::nullopt;
    TaskPlace place;
    place.name = *name;
    place.phone = nonBlank(parts.phone);
    place.address = addressLine(parts);
    place.coordinate = parts.coordinate;
    place.url = parts.url;
    return place;
}

TaskJSON TaskPlace::json(const TaskCoordinate &centre) const
{
    // The distance is taken from the full coordinates; the rounding to four places below touches
    // only the printed point.
    const double km =
        TaskNumbers::greatCircleKm(centre.latitude, centre.longitude, coordinate.latitude, coordinate.longitude);
    // Passes an absent text on as an absent value instead of an empty string, which is how the
    // optional keys stay out of the object.
    auto text = [](const std::optional<QString> &value) -> std::optional<TaskJSON> {
        if (!value)
            return std::nullopt;
        return TaskJSON::string(*value);
    };
    return TaskJSON::compactObject({
        {QStringLiteral("name"), TaskJSON::string(name)},
        {QStringLiteral("address"), text(address)},
        {QStringLiteral("distanceKm"), TaskNumbers::oneDecimalNumber(km)},
        {QStringLiteral("latitude"), TaskJSON::floating(TaskLocationTools::roundToFourPlaces(coordinate.latitude))},
        {QStringLiteral("longitude"), TaskJSON::floating(TaskLocationTools::roundToFourPlaces(coordinate.longitude))},
        {QStringLiteral("phone"), text(phone)},
        {QStringLiteral("url"), text(url)},
    });
}

// These words are also what TaskMapsTools::mode compares the argument with, so a changed spelling
// changes what the tool accepts.
QString toRaw(TaskMapMode mode)
{
    switch (mode) {
    case TaskMapMode::driving:
        return QStringLiteral("driving");
    case TaskMapMode::walking:
        return QStringLiteral("walking");
    case TaskMapMode::transit:
        return QStringLiteral("transit");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new mode is not handled.
    return QStringLiteral("driving");
}

TaskJSON TaskMapRoute::json(TaskMapMode mode) const
{
    // Whole minutes, taken from the decimal's text: 754 seconds are 12.57 minutes and are written
    // as 13.
    const TaskNumbers::TaskDecimal minutes = TaskNumbers::roundedDecimal(seconds / 60.0, 0);
    std::optional<TaskJSON> stepList;
    // For transit the list stays absent, not empty. A route with fewer than kMaxSteps steps keeps
    // them all, since mid stops at the end of the list.
    if (mode != TaskMapMode::transit)
        stepList = TaskJSON::stringArray(steps.mid(0, kMaxSteps));
    return TaskJSON::compactObject({
        {QStringLiteral("distanceKm"), TaskNumbers::oneDecimalNumber(meters / 1000.0)},
        {QStringLiteral("minutes"), TaskJSON::integer(minutes.text.toLongLong())},
        {QStringLiteral("steps"), stepList},
    });
}

// ---------------------------------------------------------------- the tools

TaskMapMode TaskMapsTools::mode(const TaskArguments &arguments)
{
    // A missing or non-string argument leaves this empty, which matches no mode and ends in the
    // refusal, so there is no default mode. " walking " is accepted, "Walking" is not.
    QString given;
    if (const Json::Value *value = arguments.value(QStringLiteral("mode")); value && value->is_string())
        given = QString::fromStdString(value->get<std::string>()).trimmed();
    for (TaskMapMode mode : {TaskMapMode::driving, TaskMapMode::walking, TaskMapMode::transit}) {
        if (given == toRaw(mode))
            return mode;
    }
    throw TaskDeviceRefusal::make(QStringLiteral("mode must be driving, walking or transit"));
}

namespace {

// A place text as a point, or the place refusal. A geocoding failure other
// than "no such place" goes up unchanged.
QCoro::Task<TaskCoordinate> resolvePlace(std::shared_ptr<TaskGeocoding> geocoder, std::optional<QString> place,
                                         TaskToolLive live, CancelToken cancel)
{
    if (!place)
        throw TaskDeviceRefusal::make(placeNotFoundReason());
    QCoro::Task<std::optional<TaskCoordinate>> looking = geocoder->strictCoordinate(*place, cancel);
    const std::optional<TaskCoordinate> point = co_await std::move(looking);
    // A stop that came during the lookup ends the call here, before the permission hook is asked
    // or the point is looked at.
    cancel.throwIfCancelled();
    // Asked before the not-found test, so a tool that was turned off meanwhile reports that and
    // not a missing place.
    if (live.permitted)
        live.permitted();
    if (!point)
        throw TaskDeviceRefusal::make(placeNotFoundReason());
    co_return *point;
}

TaskToolOutcome doneWith(const TaskJSON &json)
{
    TaskToolOutcome outcome;
    outcome.content = json.text();
    return outcome;
}

QCoro::Task<TaskToolOutcome> search(TaskMapsTools tools, TaskArguments arguments, TaskToolLive live,
                                    CancelToken cancel)
{
    // The centre is found before the query is read.
    QCoro::Task<TaskCoordinate> finding =
        resolvePlace(tools.geocoder, arguments.string(QStringLiteral("near")), live, cancel);
    // Because of this order, a call with both a bad "near" and no query fails on the place.
    const TaskCoordinate centre = co_await std::move(finding);
    const std::optional<QString> query = arguments.string(QStringLiteral("query"));
    if (!query)
        throw TaskToolError(QStringLiteral("Missing required field: query."));
    QCoro::Task<QList<TaskPlace>> searching = tools.maps->search(*query, centre, cancel);
    const QList<TaskPlace> places = co_await std::move(searching);
    if (live.permitted)
        live.permitted();
    std::vector<TaskJSON> found;
    // Keeps the first kMaxPlaces in the service's order; they are not sorted by the distance that
    // json adds from the same centre.
    for (const TaskPlace &place : places.mid(0, TaskMapsTools::kMaxPlaces))
        found.push_back(place.json(centre));
    co_return doneWith(TaskJSON::array(std::move(found)));
}

QCoro::Task<TaskToolOutcome> route(TaskMapsTools tools, TaskArguments arguments, TaskToolLive live,
                                   CancelToken cancel)
{
    // Read before any geocoding, so a wrong mode costs no lookup.
    const TaskMapMode mode = TaskMapsTools::mode(arguments);
    QCoro::Task<TaskCoordinate> findingFrom =
        resolvePlace(tools.geocoder, arguments.string(QStringLiteral("from")), live, cancel);
    // The two ends are resolved one after the other: when "from" cannot be found, "to" is never
    // looked up.
    const TaskCoordinate from = co_await std::move(findingFrom);
    QCoro::Task<TaskCoordinate> findingTo =
        resolvePlace(tools.geocoder, arguments.string(QStringLiteral("to")), live, cancel);
    const TaskCoordinate to = co_await std::move(findingTo);
    QCoro::Task<std::optional<TaskMapRoute>> routing = tools.maps->route(from, to, mode, cancel);
    const std::optional<TaskMapRoute> found = co_await std::move(routing);
    if (live.permitted)
        live.permitted();
    if (!found)
        throw TaskDeviceRefusal::make(QStringLiteral("no route was found; try another mode or fuller place names"));
    co_return doneWith(found->json(mode));
}

using Work = QCoro::Task<TaskToolOutcome> (*)(TaskMapsTools, TaskArguments, TaskToolLive, CancelToken);

// One call within the family's limit. A failure (not a stop) is reported
// after the level hook is asked, so a tool turned to "never" meanwhile says
// that instead.
QCoro::Task<TaskToolOutcome> withinLimit(TaskMapsTools tools, TaskArguments arguments, TaskToolLive live, Work work)
{
    // The work functions take their parameters by value, so each coroutine owns its copies and
    // does not depend on this lambda's captures while suspended.
    std::function<QCoro::Task<TaskToolOutcome>(CancelToken)> run = [tools, arguments, live, work](CancelToken token) {
        return work(tools, arguments, live, token);
    };
    std::exception_ptr failure;
    try {
        QCoro::Task<TaskToolOutcome> racing = TaskDeadline::race<TaskToolOutcome>(
            tools.limit, TaskDeviceRefusal::make(TaskDeviceRefusal::couldNotReadReason()), run, live.cancel);
        co_return co_await std::move(racing);
    } catch (const Cancelled &) {
        // A stop is passed on as it is, without a log line or a question to the permission hook.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    qCInfo(ErrandsLog::log()) << "a maps call failed:" << failureForLog(failure);
    // If the hook throws, its error replaces the stored failure; otherwise the original exception
    // is rethrown below. After a stop the hook is not asked at all.
    if (!live.cancel.isCancelled() && live.permitted)
        live.permitted();
    std::rethrow_exception(failure);
}

} // namespace

TaskToolFamily makeMapsTools(const TaskMapsTools &tools)
{
    if (!tools.maps || !tools.geocoder)
        return {};
    TaskToolFamily family;
    // The lambda holds its own copy of the tools, and with it shared ownership of the map service
    // and the geocoder for as long as the tool exists.
    TaskTool searchTool = TaskTool::make([tools](TaskArguments arguments, TaskToolLive live) {
        return withinLimit(tools, std::move(arguments), std::move(live), &search);
    });
    searchTool.validate = &TaskDeviceRefusal::requireQuery;
    family.insert(kMapsSearchTool, searchTool);

    TaskTool routeTool = TaskTool::make([tools](TaskArguments arguments, TaskToolLive live) {
        return withinLimit(tools, std::move(arguments), std::move(live), &route);
    });
    // Called only for its exception; the mode is thrown away. Route parses it again with the same
    // function, so the check and the run cannot disagree.
    routeTool.validate = [](const TaskArguments &arguments) { TaskMapsTools::mode(arguments); };
    family.insert(kRouteTool, routeTool);
    return family;
}

// A missing geocoder is not tested here, because makeMapsTools returns an empty family for it as
// well.
TaskToolFamily makeMapsFamily(const TaskDeviceSources &sources)
{
    if (!sources.maps)
        return {};
    return makeMapsTools(
        TaskMapsTools{.maps = sources.maps, .geocoder = sources.geocoder, .limit = std::chrono::seconds(20)});
}
