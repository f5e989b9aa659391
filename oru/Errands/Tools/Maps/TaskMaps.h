#pragma once
// Place search and routes for errands: maps_search and maps_route.
//
// Both take place texts, never the person's own position, and turn them into
// points by geocoding. This desktop has no map service, so no live TaskMapping
// exists: the device bundle leaves `maps` empty, the tools are not built and
// the model is not offered them. Everything here runs over any TaskMapping
// (tests supply one).
#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"
#include "oru/Errands/Tools/Location/TaskLocation.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// One place found.
struct TaskPlace
{
    QString name;                          // never empty
    std::optional<QString> address = std::nullopt; // one address line
    TaskCoordinate coordinate = {};
    std::optional<QString> phone = std::nullopt;   // trimmed; none when empty
    std::optional<QString> url = std::nullopt;     // the web address as text

    bool operator==(const TaskPlace &) const = default;

    // {"name", "address"?, "distanceKm", "latitude", "longitude", "phone"?,
    // "url"?}: the distance from `centre` with one decimal, the point
    // rounded to four places.
    TaskJSON json(const TaskCoordinate &centre) const;

    // The parts of a place as a map service gives them.
    struct Parts
    {
        std::optional<QString> itemName = std::nullopt;      // the result's own name
        std::optional<QString> placemarkName = std::nullopt; // the address record's name
        std::optional<QString> phone = std::nullopt;
        std::optional<QString> url = std::nullopt;
        std::optional<QString> houseNumber = std::nullopt;
        std::optional<QString> street = std::nullopt;
        std::optional<QString> locality = std::nullopt;
        std::optional<QString> region = std::nullopt;       // state or county
        std::optional<QString> postalCode = std::nullopt;
        TaskCoordinate coordinate = {};
    };
    // A place from its parts; nothing when it has no name that is not blank
    // (spaces and tabs trimmed).
    static std::optional<TaskPlace> from(const Parts &parts);
    // "1 Main Street, Cupertino, CA 95014": house number and street, town,
    // region and postal code, empty parts dropped; nothing when all are.
    static std::optional<QString> addressLine(const Parts &parts);
};

enum class TaskMapMode { driving, walking, transit };
QString toRaw(TaskMapMode mode);

// One route.
struct TaskMapRoute
{
    double meters = 0;
    double seconds = 0;
    QStringList steps = {}; // instruction texts, blank ones left out; empty for transit

    bool operator==(const TaskMapRoute &) const = default;

    // {"distanceKm", "minutes", "steps"?}: steps (at most 20) only for
    // driving and walking.
    TaskJSON json(TaskMapMode mode) const;
    static constexpr int kMaxSteps = 20;
};

// Place search and routes.
class TaskMapping
{
public:
    virtual ~TaskMapping() = default;
    // Places matching `query` around `centre` (not filtered by distance), in
    // the service's order; an empty list when it finds none. Throws other
    // failures; Cancelled when `cancel` is.
    virtual QCoro::Task<QList<TaskPlace>> search(QString query, TaskCoordinate centre, CancelToken cancel) = 0;
    // One route, or nothing when the service finds none. Throws other
    // failures; Cancelled when `cancel` is.
    virtual QCoro::Task<std::optional<TaskMapRoute>> route(TaskCoordinate from, TaskCoordinate to, TaskMapMode mode,
                                                           CancelToken cancel) = 0;
};

// The maps family.
struct TaskMapsTools
{
    std::shared_ptr<TaskMapping> maps;
    std::shared_ptr<TaskGeocoding> geocoder;
    std::chrono::nanoseconds limit = std::chrono::seconds(20);

    static constexpr int kMaxPlaces = 10;

    // The "mode" argument, trimmed and matched exactly; throws the refusal
    // "mode must be driving, walking or transit".
    static TaskMapMode mode(const TaskArguments &arguments);
};

// "maps_search" and "maps_route"; no tools when `maps` or `geocoder` is null.
TaskToolFamily makeMapsTools(const TaskMapsTools &tools);

// The device table's maps maker (TaskDeviceFamilies::maps): built only when
// the bundle has a map service; limit 20 seconds a call.
TaskToolFamily makeMapsFamily(const TaskDeviceSources &sources);
