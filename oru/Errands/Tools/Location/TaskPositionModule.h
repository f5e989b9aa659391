#pragma once
// One reading of the desktop's position service (GeoClue 2 through Qt
// Positioning), built as the program's module "oru-position"
// (Module/PositionModule.cpp) so Qt Positioning is loaded at an errand's
// first location question, not at every launch. Only Qt and the standard
// library here: the module includes this and nothing else of the program.
#include <QObject>
#include <QVariantMap>

#include <functional>

struct TaskPositionReading
{
    enum class Outcome { fix, denied, failed };
    Outcome outcome = Outcome::failed;
    double latitude = 0;
    double longitude = 0;
    double accuracyMeters = 0; // NaN when the service did not say
    int serviceError = 0;      // the service's error code when it failed
};

namespace TaskPositionModule {

inline constexpr const char *kName = "oru-position";
// extern "C" QObject *oru_position_read(const QVariantMap &parameters, int timeoutMs,
//                                        const std::function<void(const TaskPositionReading &)> &done):
// starts one reading on the calling thread, which must run an event loop.
// nullptr when the desktop has no position service (done is then never
// called). Otherwise `done` is called at most once, with the first valid fix
// or the failure, and the returned service object deletes itself after it;
// to withdraw the reading earlier, call its slot "stopUpdates" and delete it
// later (deleteLater) instead.
inline constexpr const char *kRead = "oru_position_read";
using Read = QObject *(*)(const QVariantMap &parameters, int timeoutMs,
                          const std::function<void(const TaskPositionReading &)> &done);

} // namespace TaskPositionModule
