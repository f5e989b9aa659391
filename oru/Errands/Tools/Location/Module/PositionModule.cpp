// One reading of the desktop's position service (TaskPositionModule.h), built
// as the program's module "oru-position": only this file uses Qt Positioning.
#include "oru/Errands/Tools/Location/TaskPositionModule.h"

#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

#include <cmath>

// Starts one position request and reports through done, after a valid fix or an error. Null means
// no source could be made, and done is then never called. The returned source has no parent: it
// deletes itself after reporting, so a caller that gives up earlier must stop and delete it.
extern "C" __attribute__((visibility("default"))) QObject *
oru_position_read(const QVariantMap &parameters, int timeoutMs,
                  const std::function<void(const TaskPositionReading &)> &done)
{
    QGeoPositionInfoSource *source = QGeoPositionInfoSource::createDefaultSource(parameters, nullptr);
    if (!source)
        return nullptr;
    source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    // Runs inside a signal of the source itself, so the source is deleted later from the event
    // loop and not on the spot.
    auto finish = [source] {
        source->stopUpdates();
        source->deleteLater();
    };
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, source,
                     [done, finish](const QGeoPositionInfo &info) {
                         // An invalid reading does not end the request; a later update or error
                         // still can.
                         if (!info.isValid())
                             return;
                         const QGeoCoordinate point = info.coordinate();
                         TaskPositionReading reading;
                         reading.outcome = TaskPositionReading::Outcome::fix;
                         reading.latitude = point.latitude();
                         reading.longitude = point.longitude();
                         // NaN stands for an accuracy the service did not give.
                         reading.accuracyMeters = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                             ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                             : std::nan("");
                         done(reading);
                         finish();
                     });
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, source,
                     [done, finish](QGeoPositionInfoSource::Error error) {
                         TaskPositionReading reading;
                         // Only an access error counts as a denial; a timeout, for example, is a
                         // plain failure.
                         reading.outcome = error == QGeoPositionInfoSource::AccessError
                             ? TaskPositionReading::Outcome::denied
                             : TaskPositionReading::Outcome::failed;
                         reading.serviceError = int(error);
                         done(reading);
                         finish();
                     });
    // Asked for after both connections, so an error raised during this call is still heard.
    source->requestUpdate(timeoutMs);
    return source;
}
