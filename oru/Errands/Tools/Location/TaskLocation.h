#pragma once
// Where this computer is, for errands: the location_current tool, the
// location source behind the device-data gate, and the geocoding that the
// location, photo and maps tools share.
//
// The live source reads a fix through Qt Positioning (GeoClue 2 on this
// desktop), in a module loaded at the first reading (TaskPositionModule.h);
// access is the app's own consent ("oru-location-access"). This desktop has
// no geocoding service, so the live bundle carries
// TaskNoGeocoding: location_current answers without a "place", and a place
// text cannot be turned into a point.
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Tools/Device/TaskDeviceConsent.h"
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

// A point on the globe, in degrees. Plus and minus zero are the same point.
struct TaskCoordinate
{
    double latitude = 0;
    double longitude = 0;

    bool operator==(const TaskCoordinate &other) const
    {
        return latitude == other.latitude && longitude == other.longitude;
    }
};
size_t qHash(const TaskCoordinate &coordinate, size_t seed = 0) noexcept;

// One position reading.
struct TaskFix
{
    double latitude = 0;
    double longitude = 0;
    double accuracyMeters = 0; // horizontal accuracy

    bool operator==(const TaskFix &) const = default;
};

// The location source: access through the gate, and one fresh fix.
class TaskLocating : public TaskDeviceSource
{
public:
    // One fresh fix within `within`. Throws the refusal "the device could not
    // find its location in 15 seconds; location may be off" when none comes
    // in time or the device cannot find one; TaskDeviceDenied when the
    // device refuses; Cancelled when `cancel` is cancelled.
    virtual QCoro::Task<TaskFix> currentFix(std::chrono::nanoseconds within, CancelToken cancel) = 0;
};

// Places by point and points by place. Each call stands alone; cancelling
// its token withdraws it.
class TaskGeocoding
{
public:
    virtual ~TaskGeocoding() = default;
    // The place line of a point ("Oslo, Oslo, NO"), or nothing; never throws
    // (every failure gives nothing) except Cancelled.
    virtual QCoro::Task<std::optional<QString>> placeName(double latitude, double longitude, CancelToken cancel) = 0;
    // The point of an address, or nothing; never throws except Cancelled.
    virtual QCoro::Task<std::optional<TaskCoordinate>> coordinate(QString address, CancelToken cancel) = 0;
    // The same, but a failure other than "no such place" is thrown.
    virtual QCoro::Task<std::optional<TaskCoordinate>> strictCoordinate(QString address, CancelToken cancel) = 0;
};

// No geocoding service: no place line, no point for any address.
class TaskNoGeocoding final : public TaskGeocoding
{
public:
    QCoro::Task<std::optional<QString>> placeName(double, double, CancelToken) override;
    QCoro::Task<std::optional<TaskCoordinate>> coordinate(QString, CancelToken) override;
    QCoro::Task<std::optional<TaskCoordinate>> strictCoordinate(QString, CancelToken) override;
};

namespace TaskLocationConsent {
// "oru-location-access": "notDetermined", "restricted", "denied",
// "authorizedAlways", "authorizedWhenInUse"; allowing stores
// "authorizedWhenInUse".
TaskDeviceConsent::States states();
} // namespace TaskLocationConsent

// The place line of a reverse geocode: locality, region and the two-letter
// country code, each trimmed of spaces and tabs, empty ones dropped, joined
// with ", "; nothing when no part is left.
std::optional<QString> taskPlaceLine(const std::optional<QString> &locality, const std::optional<QString> &region,
                                     const std::optional<QString> &countryCode);

// The live location source. Access follows the consent; a question open for
// 15 seconds without an answer ends the call with the not-present refusal.
// Fixes come from the desktop's position source; a source that reports an
// access error gives TaskDeviceDenied.
class TaskLocation final : public TaskLocating
{
public:
    explicit TaskLocation(std::shared_ptr<TaskDeviceConsent> consent);

    TaskDeviceAccess access() const override;
    QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken cancel) override;
    QCoro::Task<TaskFix> currentFix(std::chrono::nanoseconds within, CancelToken cancel) override;

    // How long the person has to answer the question.
    static constexpr std::chrono::seconds kQuestionLimit{15};

    // The one location source of the process: every errand's question about
    // location is the same question, and joins one that is open. `defaults`
    // null: the standard settings store; `ask` puts the consent question to
    // the person, empty: nobody can be asked, so until Settings stores an
    // answer ("oru-location-access") a call ends with the not-present
    // refusal. Made on the first call; later calls get the same source.
    static std::shared_ptr<TaskLocation> shared(UserDefaults *defaults, TaskDeviceConsent::Ask ask);

private:
    std::shared_ptr<TaskDeviceConsent> m_consent;
};

// The location_current family.
struct TaskLocationTools
{
    std::shared_ptr<TaskLocating> location;
    std::shared_ptr<TaskGeocoding> geocoder; // null: no place line
    std::shared_ptr<TaskDeviceDenials> denials;

    // The whole call, question included, has this long.
    static constexpr std::chrono::seconds kBudget{15};
    // "the device could not find its location in 15 seconds; location may be off"
    static const QString &noFixReason();
    // The latitude or longitude as the result shows it: rounded to four
    // places through its shortest decimal text, halves away from zero.
    static double roundToFourPlaces(double value);
    // The result object's text: latitude, longitude, accuracyMeters and,
    // when there is one, place.
    static QString resultJSON(const TaskFix &rounded, const std::optional<QString> &place);
};

// "location_current" behind its door.
TaskToolFamily makeLocationTools(const TaskLocationTools &tools);

// The device table's location maker (TaskDeviceFamilies::location): the
// family of the bundle's `location`, `geocoder` and `denials`; no tools
// without a location source.
TaskToolFamily makeLocationFamily(const TaskDeviceSources &sources);
