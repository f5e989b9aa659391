#pragma once
// The photos_search tool: the person's photos and videos taken between two
// days, if asked only those taken near a named place, with when and where each
// was taken. The result holds no picture data.
//
// Also the live library of this desktop (TaskPhotos): the person's Pictures
// folder, indexed by the EXIF tags of its files (TaskPhotoIndex), behind the
// app's own consent ("oru-photos-access").
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"
#include "oru/Errands/Tools/Photos/TaskPhotoIndex.h"
#include "oru/Errands/Tools/Photos/TaskPhotoLibrary.h"

#include <QHash>
#include <QTimeZone>

#include <chrono>
#include <memory>
#include <optional>

class UserDefaults;

// The live library: the Pictures folder through its index. Every search
// refreshes the index first (only new and changed files are read) and then
// lists from it; both run on a worker and stop when the errand stops.
class TaskPhotos final : public TaskPhotoLibrary
{
public:
    TaskPhotos(std::shared_ptr<TaskDeviceConsent> consent, std::shared_ptr<TaskPhotoIndex> index);

    TaskDeviceAccess access() const override;
    QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken cancel) override;
    QCoro::Task<QList<TaskPhoto>> photos(QDateTime from, QDateTime to, CancelToken cancel) override;

    const std::shared_ptr<TaskPhotoIndex> &index() const { return m_index; }

    // The desktop's Pictures folder (the XDG pictures folder; the home
    // folder's "Pictures" when none is set up).
    static QString picturesFolder();
    // The same from the desktop's answer and the home folder. A desktop with
    // its pictures folder switched off names the home folder itself; the
    // whole home is not the person's pictures, so "Pictures" in it is taken.
    static QString picturesFolderFrom(const QString &location, const QString &home);
    // "photo-index" in the "Photos" folder of the app's data folder.
    static QString indexPath();
    // The one library of the process (one index in memory, one question to
    // the person at a time). `defaults` null: the standard settings store;
    // `ask` puts the consent question to the person, empty: nobody can be
    // asked. Made on the first call; later calls get the same library.
    static std::shared_ptr<TaskPhotos> shared(UserDefaults *defaults, TaskDeviceConsent::Ask ask);

private:
    std::shared_ptr<TaskDeviceConsent> m_consent;
    std::shared_ptr<TaskPhotoIndex> m_index;
};

// What photos_search needs.
struct TaskPhotosTools
{
    std::shared_ptr<TaskPhotoLibrary> library;
    std::shared_ptr<TaskGeocoding> geocoder; // null: no place is found, no place names
    std::shared_ptr<TaskDeviceDenials> denials;
    // The zone days are read in and "taken" is written in; none: the
    // computer's zone at each call.
    std::optional<QTimeZone> zone;

    static constexpr std::chrono::seconds kPlaceLimit{15};      // finding the named place
    static constexpr std::chrono::seconds kPlaceNamesLimit{15}; // all place names of one call
    static constexpr double kRadiusKm = 25;
    static constexpr int kMaxResults = 50;
    static constexpr int kMaxPlaceLookups = 10;

    // The span from the start of the "from" day to the start of the day after
    // the "to" day. Throws the date refusal ("from and to must be YYYY-MM-DD,
    // from no later than to") for a missing or malformed day or "to" before
    // "from".
    std::pair<QDateTime, QDateTime> dateRange(const TaskArguments &arguments) const;

    // The kept photos: near `place` (within 25 km; photos without a location
    // left out) when given, newest first (ties keep their order), at most 50.
    static QList<TaskPhoto> select(QList<TaskPhoto> photos, const std::optional<TaskCoordinate> &place);
    // A coordinate rounded to 0.01 degree, halves away from zero.
    static TaskCoordinate roundedCell(const TaskCoordinate &coordinate);
    // The distinct rounded cells of the photos in order of first appearance,
    // at most 10.
    static QList<TaskCoordinate> lookupCells(const QList<TaskPhoto> &photos);
    // The result array: "id", "taken", "place" (when known), "kind".
    QString resultJSON(const QList<TaskPhoto> &photos, const QHash<TaskCoordinate, QString> &places) const;
    // "Sent: when and where 1 photo was taken", "... 12 photos were taken".
    static QString sentLine(qsizetype count);

    // The body behind the gate.
    QCoro::Task<TaskToolOutcome> search(TaskArguments arguments, TaskDeviceGrant grant) const;
};

// "photos_search" behind its door; no tools without a library.
TaskToolFamily makePhotosTools(const TaskPhotosTools &tools);

// The device table's photos family (TaskDeviceFamilies::photos): the bundle's
// photos as the library, its geocoder and its denials.
TaskToolFamily makePhotosFamily(const TaskDeviceSources &sources);
