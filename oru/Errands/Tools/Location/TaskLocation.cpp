/*
 * Answers an errand's question about where the computer is, once the person's consent lets the
 * call through the device door. The call reads one fix, rounds it, looks up a place name if there
 * is a geocoder, and writes the result as compact JSON. Both steps draw on one budget counted from
 * the start of the grant, so a slow fix shortens the lookup. The fix itself is read on the
 * interface thread, and its answer, failure or cancellation comes back to the waiting coroutine
 * through a box shared by the callbacks.
 */
#include "oru/Errands/Tools/Location/TaskLocation.h"

#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Tools/Common/TaskNumbers.h"
#include "oru/Errands/Tools/Device/TaskDeadline.h"
#include "oru/Errands/Tools/Device/TaskDeviceText.h"
#include "oru/Errands/Tools/Location/TaskPositionModule.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ProgramModule.h"

#include <QHashFunctions>
#include <QMetaObject>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

size_t qHash(const TaskCoordinate &coordinate, size_t seed) noexcept
{
    // Plus and minus zero compare equal, so they must hash alike.
    const double latitude = coordinate.latitude == 0 ? 0.0 : coordinate.latitude;
    // The test against 0 also holds for -0.0, so (-0.0, 10) and (0.0, 10) both hash as (0.0, 10).
    const double longitude = coordinate.longitude == 0 ? 0.0 : coordinate.longitude;
    return qHashMulti(seed, latitude, longitude);
}

QCoro::Task<std::optional<QString>> TaskNoGeocoding::placeName(double, double, CancelToken cancel)
{
    // Checked first, so a cancelled call ends as cancelled and not as a point without a name.
    cancel.throwIfCancelled();
    co_return std::nullopt;
}

QCoro::Task<std::optional<TaskCoordinate>> TaskNoGeocoding::coordinate(QString, CancelToken cancel)
{
    cancel.throwIfCancelled();
    co_return std::nullopt;
}

// Gives an empty result and does not throw, so the caller sees the same as for an address that
// matches no place.
QCoro::Task<std::optional<TaskCoordinate>> TaskNoGeocoding::strictCoordinate(QString, CancelToken cancel)
{
    cancel.throwIfCancelled();
    co_return std::nullopt;
}

namespace TaskLocationConsent {

// The two answer words must also stand in the granted and denied lists, so that a stored answer
// reads back as the one given.
TaskDeviceConsent::States states()
{
    return TaskDeviceConsent::States{
        .key = QStringLiteral("oru-location-access"),
        .undetermined = {QStringLiteral("notDetermined")},
        .granted = {QStringLiteral("authorizedAlways"), QStringLiteral("authorizedWhenInUse")},
        .denied = {QStringLiteral("restricted"), QStringLiteral("denied")},
        .grantedAnswer = QStringLiteral("authorizedWhenInUse"),
        .deniedAnswer = QStringLiteral("denied"),
    };
}

} // namespace TaskLocationConsent

// Keeps the order and any repeats: "Oslo", " " and "NO" give "Oslo, NO", while "Oslo", "Oslo" and
// "NO" give "Oslo, Oslo, NO".
std::optional<QString> taskPlaceLine(const std::optional<QString> &locality, const std::optional<QString> &region,
                                     const std::optional<QString> &countryCode)
{
    QStringList parts;
    for (const std::optional<QString> &part : {locality, region, countryCode}) {
        if (!part)
            continue;
        const QString trimmed = TaskDeviceText::trimmedOfSpaces(*part);
        if (!trimmed.isEmpty())
            parts << trimmed;
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(", "));
}

// ---------------------------------------------------------------- the live source

namespace {

// One reading from the desktop's position service (through its module, loaded
// at the first reading), driven on the interface thread. The service is made
// for this one reading and let go as soon as it answers, fails or the call is
// stopped.
QCoro::Task<TaskFix> readOneFix(CancelToken cancel)
{
    OnceBox<TaskFix> box;
    // Set up before the work is posted, so a cancelled call stops waiting even if the interface
    // thread has not reached that work yet.
    box.failOnCancel(cancel);
    postToMain([box, cancel] {
        // The call may have been cancelled while this work was queued; the position service is
        // then not started at all.
        if (box.isSettled())
            return;
        // GeoClue names the asking program by its desktop id; our own consent
        // has been given already, so the service's agent is told who asks.
        const QVariantMap parameters{{QStringLiteral("desktopId"), QStringLiteral("ai.quoril.oru")}};
        // The module hands out a bare address, so the Read type must match the signature of
        // oru_position_read exactly; the cast checks nothing.
        const auto read = reinterpret_cast<TaskPositionModule::Read>(
            ProgramModule::entry(TaskPositionModule::kName, TaskPositionModule::kRead));
        // The service gets the full 15 seconds whatever is left of the call; the shorter limit is
        // kept by the race in currentFix.
        QObject *source = read ? read(parameters, int(std::chrono::milliseconds(TaskLocationTools::kBudget).count()),
                                      [box](const TaskPositionReading &reading) {
                                          switch (reading.outcome) {
                                          case TaskPositionReading::Outcome::fix:
                                              box.fulfil(TaskFix{reading.latitude, reading.longitude,
                                                                 reading.accuracyMeters});
                                              return;
                                          case TaskPositionReading::Outcome::denied:
                                          case TaskPositionReading::Outcome::failed:
                                              qCInfo(ErrandsLog::log())
                                                  << "the position service failed with" << reading.serviceError
                                                  << "- the errand is told the location was not found";
                                              // A denial has its own error type so that it can be
                                              // told from a failed reading, which gets the same
                                              // refusal as one that runs out of time.
                                              if (reading.outcome == TaskPositionReading::Outcome::denied)
                                                  box.fail(TaskDeviceDenied());
                                              else
                                                  box.fail(TaskDeviceRefusal::make(TaskLocationTools::noFixReason()));
                                              return;
                                          }
                                      })
                                 : nullptr;
        // Reached when the module's function is not found or it returns null. In both cases the
        // callback has not run, so the box has to be failed here or the wait would go on until
        // cancelled.
        if (!source) {
            qCInfo(ErrandsLog::log()) << "this desktop has no position service - the errand is told so";
            box.fail(TaskDeviceRefusal::make(TaskLocationTools::noFixReason()));
            return;
        }
        // Does what the module's own finish does, for a call that is stopped before an answer.
        // stopUpdates is called by name because the source is known here only as a QObject.
        cancel.onCancel(source, [source] {
            QMetaObject::invokeMethod(source, "stopUpdates");
            source->deleteLater();
        });
    });
    co_return co_await box;
}

} // namespace

TaskLocation::TaskLocation(std::shared_ptr<TaskDeviceConsent> consent)
    : m_consent(std::move(consent))
{
}

std::shared_ptr<TaskLocation> TaskLocation::shared(UserDefaults *defaults, TaskDeviceConsent::Ask ask)
{
    return processWideSource([&] {
        return std::make_shared<TaskLocation>(
            std::make_shared<TaskDeviceConsent>(TaskLocationConsent::states(), defaults, std::move(ask)));
    });
}

TaskDeviceAccess TaskLocation::access() const
{
    return m_consent->access();
}

QCoro::Task<TaskDeviceAccess> TaskLocation::requestAccess(CancelToken cancel)
{
    // The question holds the consent itself and not this object, so it does not depend on the
    // location source staying alive.
    std::shared_ptr<TaskDeviceConsent> consent = m_consent;
    std::function<QCoro::Task<TaskDeviceAccess>(CancelToken)> ask = [consent](CancelToken token) {
        return consent->request(token);
    };
    // Whichever comes first ends the call: the person's answer, the 15-second limit with its
    // refusal, or cancellation.
    QCoro::Task<TaskDeviceAccess> asking = TaskDeadline::race<TaskDeviceAccess>(
        kQuestionLimit, TaskDeviceRefusal::make(TaskDeviceRefusal::notPresentReason()), ask, cancel);
    co_return co_await std::move(asking);
}

// Sets the time limit around readOneFix, which has none of its own beyond the service's timeout.
// Running out of time gives the same refusal text as a failed reading.
QCoro::Task<TaskFix> TaskLocation::currentFix(std::chrono::nanoseconds within, CancelToken cancel)
{
    cancel.throwIfCancelled();
    std::function<QCoro::Task<TaskFix>(CancelToken)> read = &readOneFix;
    QCoro::Task<TaskFix> reading = TaskDeadline::race<TaskFix>(
        within, TaskDeviceRefusal::make(TaskLocationTools::noFixReason()), read, cancel);
    co_return co_await std::move(reading);
}

// ---------------------------------------------------------------- the tool

const QString &TaskLocationTools::noFixReason()
{
    static const QString reason = QStringLiteral("the device could not find its location in 15 seconds; location may be off");
    return reason;
}

double TaskLocationTools::roundToFourPlaces(double value)
{
    // NaN and infinity have no decimal digits to round and are passed through.
    if (!std::isfinite(value))
        return value;
    // Four places are steps of about 11 metres in latitude: 59.913868 becomes 59.9139.
    return TaskNumbers::roundedDecimal(value, 4).toDouble();
}

QString TaskLocationTools::resultJSON(const TaskFix &rounded, const std::optional<QString> &place)
{
    // An accuracy the service did not give (or not as a number) is left out
    // rather than made up.
    std::optional<TaskJSON> accuracy;
    // The range check comes before llround, whose result is unspecified for NaN or a number too
    // large for its type. An accuracy of 12.5 is sent as 13.
    if (std::isfinite(rounded.accuracyMeters) && std::abs(rounded.accuracyMeters) < 9e15)
        accuracy = TaskJSON::integer(qint64(std::llround(rounded.accuracyMeters)));
    std::optional<TaskJSON> placeValue;
    if (place)
        placeValue = TaskJSON::string(*place);
    return TaskJSON::compactObject({
                                       {QStringLiteral("latitude"), TaskJSON::floating(rounded.latitude)},
                                       {QStringLiteral("longitude"), TaskJSON::floating(rounded.longitude)},
                                       {QStringLiteral("accuracyMeters"), accuracy},
                                       {QStringLiteral("place"), placeValue},
                                   })
        .text();
}

namespace {

// Never negative: 6 seconds spent leave 9, and 16 seconds spent leave zero.
std::chrono::nanoseconds budgetLeft(ContinuousClock::Instant began)
{
    const auto spent = ContinuousClock::standard().now() - began;
    return std::max(std::chrono::nanoseconds::zero(),
                    std::chrono::nanoseconds(TaskLocationTools::kBudget) - spent);
}

// Any refusal or denial while reading the fix leaves through the awaited task and ends the call; a
// missing place name does not, and the result is then sent without it.
QCoro::Task<TaskToolOutcome> runCurrent(TaskLocationTools tools, TaskArguments, TaskDeviceGrant grant)
{
    const CancelToken cancel = grant.live.cancel;
    // The consent question counts against the budget, so a late answer can leave nothing for the
    // reading; the call is then refused without starting the service.
    const std::chrono::nanoseconds left = budgetLeft(grant.began);
    if (left <= std::chrono::nanoseconds::zero())
        throw TaskDeviceRefusal::make(TaskLocationTools::noFixReason());

    QCoro::Task<TaskFix> reading = tools.location->currentFix(left, cancel);
    const TaskFix fix = co_await std::move(reading);
    // Rounded before the lookup, so the geocoder gets the same point as the result shows. The
    // accuracy stays as read, since resultJSON turns it into whole metres.
    const TaskFix rounded{TaskLocationTools::roundToFourPlaces(fix.latitude),
                          TaskLocationTools::roundToFourPlaces(fix.longitude), fix.accuracyMeters};

    // The place line gets only what is left of the budget, and is dropped
    // (not waited for) when that runs out.
    std::optional<QString> place;
    if (tools.geocoder) {
        std::shared_ptr<TaskGeocoding> geocoder = tools.geocoder;
        // Holds its own share of the geocoder and a copy of the point, because a dropped lookup
        // may still be running when this call has returned.
        std::function<QCoro::Task<std::optional<QString>>(CancelToken)> lookup =
            [geocoder, rounded](CancelToken token) { return geocoder->placeName(rounded.latitude, rounded.longitude, token); };
        // The budget is measured again here: if the question and the fix took 11 seconds, the
        // lookup gets 4.
        QCoro::Task<std::optional<QString>> looking =
            TaskNumbers::withinTime<QString>(budgetLeft(grant.began), lookup, cancel);
        place = co_await std::move(looking);
    }
    // Without this check, a call cancelled during the lookup could still return the location and
    // report it as sent.
    cancel.throwIfCancelled();

    TaskToolOutcome outcome;
    outcome.content = TaskLocationTools::resultJSON(rounded, place);
    outcome.sent = QStringLiteral("Sent: your location");
    co_return outcome;
}

} // namespace

// The handler keeps its own copy of the tools, so the source and the geocoder live as long as the
// family does.
TaskToolFamily makeLocationTools(const TaskLocationTools &tools)
{
    if (!tools.location)
        return {};
    const TaskDeviceDoor door{
        .name = QStringLiteral("location_current"), .source = tools.location, .denials = tools.denials, .writes = false};
    return door.family([tools](TaskArguments arguments, TaskDeviceGrant grant) {
        return runCurrent(tools, std::move(arguments), std::move(grant));
    });
}

// Only the location source is required; a null geocoder is passed on and simply means no place
// line.
TaskToolFamily makeLocationFamily(const TaskDeviceSources &sources)
{
    if (!sources.location)
        return {};
    return makeLocationTools(
        TaskLocationTools{.location = sources.location, .geocoder = sources.geocoder, .denials = sources.denials});
}
