/*
 * Finds the person's photos for a span of days and reports when and where they were taken. Control
 * enters through the family built by makePhotosTools, whose device door hands a grant to search.
 * That reads the days, resolves a named place, checks permission, lists from the library, narrows
 * the list and names the places before writing the result. The live library answers the listing by
 * bringing its index up to date on a worker and then reading the span from it. Place names are
 * keyed by rounded coordinates, so lookup and result must round alike.
 */
#include "oru/Errands/Tools/Photos/TaskPhotosTools.h"

#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Tools/Common/TaskDate.h"
#include "oru/Errands/Tools/Common/TaskNumbers.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QStandardPaths>

#include <cmath>

namespace {

const QString kPhotosTool = QStringLiteral("photos_search");

TaskToolRefusal dateRefusal()
{
    return TaskDeviceRefusal::make(QStringLiteral("from and to must be YYYY-MM-DD, from no later than to"));
}

} // namespace

// ---------------------------------------------------------------- live library

TaskPhotos::TaskPhotos(std::shared_ptr<TaskDeviceConsent> consent, std::shared_ptr<TaskPhotoIndex> index)
    : m_consent(std::move(consent))
    , m_index(std::move(index))
{
}

TaskDeviceAccess TaskPhotos::access() const
{
    return m_consent->access();
}

QCoro::Task<TaskDeviceAccess> TaskPhotos::requestAccess(CancelToken cancel)
{
    std::shared_ptr<TaskDeviceConsent> consent = m_consent;
    QCoro::Task<TaskDeviceAccess> asking = consent->request(cancel);
    co_return co_await std::move(asking);
}

QCoro::Task<QList<TaskPhoto>> TaskPhotos::photos(QDateTime from, QDateTime to, CancelToken cancel)
{
    // The worker holds its own reference, so the index stays alive if the library object goes away
    // during a search.
    std::shared_ptr<TaskPhotoIndex> index = m_index;
    // The computer's zone now places the camera clock's times.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    std::function<QList<TaskPhoto>(TaskStopTest)> search = [index, from, to, zone](const TaskStopTest &stop) {
        const TaskPhotoIndex::Refresh refreshed = index->refresh(stop);
        qCDebug(ErrandsLog::log()) << "photo index: files" << refreshed.files << "read" << refreshed.read
                                   << "removed" << refreshed.removed << "stopped" << refreshed.stopped;
        return index->between(from, to, zone, stop);
    };
    co_return co_await awaitStoppable(std::move(search), cancel);
}

QString TaskPhotos::picturesFolder()
{
    return picturesFolderFrom(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QDir::homePath());
}

QString TaskPhotos::picturesFolderFrom(const QString &location, const QString &home)
{
    // Both paths are cleaned first so that a trailing slash does not hide a match: with home
    // /home/me, the answer /home/me/ becomes /home/me, equals the home folder, and yields
    // /home/me/Pictures.
    const QString cleanHome = QDir::cleanPath(home);
    const QString folder = location.isEmpty() ? QString() : QDir::cleanPath(location);
    if (folder.isEmpty() || folder == cleanHome || folder == QStringLiteral("/"))
        return cleanHome + QStringLiteral("/Pictures");
    return folder;
}

QString TaskPhotos::indexPath()
{
    return AppPaths::applicationSupport() + QStringLiteral("/Photos/photo-index");
}

std::shared_ptr<TaskPhotos> TaskPhotos::shared(UserDefaults *defaults, TaskDeviceConsent::Ask ask)
{
    return processWideSource([&] {
        return std::make_shared<TaskPhotos>(
            std::make_shared<TaskDeviceConsent>(TaskPhotosConsent::states(), defaults, std::move(ask)),
            std::make_shared<TaskPhotoIndex>(picturesFolder(), indexPath()));
    });
}

// ---------------------------------------------------------------- the tool

std::pair<QDateTime, QDateTime> TaskPhotosTools::dateRange(const TaskArguments &arguments) const
{
    const TaskDayCalendar calendar = zone ? TaskDayCalendar{*zone} : TaskDayCalendar::current();
    const std::optional<QString> fromText = arguments.string(QStringLiteral("from"));
    if (!fromText)
        throw dateRefusal();
    QDateTime start;
    QDateTime last;
    try {
        start = TaskContract::parseDay(*fromText, calendar);
        const std::optional<QString> toText = arguments.string(QStringLiteral("to"));
        if (!toText)
            throw dateRefusal();
        last = TaskContract::parseDay(*toText, calendar);
    } catch (const TaskToolError &) {
        // The day parser's own words are not what the model is told.
        throw dateRefusal();
    }
    // Equal days are allowed: from and to both 2024-03-05 normally give the span from 2024-03-05
    // 00:00 to 2024-03-06 00:00.
    if (last < start)
        throw dateRefusal();
    return {start, endOfDay(last, calendar)};
}

QList<TaskPhoto> TaskPhotosTools::select(QList<TaskPhoto> photos, const std::optional<TaskCoordinate> &place)
{
    // Distance is filtered before the cap, so the 50 results go to near photos and are not used up
    // by newer ones taken elsewhere.
    if (place) {
        QList<TaskPhoto> near;
        for (const TaskPhoto &photo : std::as_const(photos)) {
            if (photo.coordinate
                && TaskNumbers::greatCircleKm(place->latitude, place->longitude, photo.coordinate->latitude,
                                              photo.coordinate->longitude)
                    <= kRadiusKm)
                near.append(photo);
        }
        photos = std::move(near);
    }
    // Sorting must come before the cut, since resize drops the tail and the tail has to be the
    // oldest photos.
    sortPhotosNewestFirst(photos);
    if (photos.size() > kMaxResults)
        photos.resize(kMaxResults);
    return photos;
}

TaskCoordinate TaskPhotosTools::roundedCell(const TaskCoordinate &coordinate)
{
    // Latitude 48.8584 becomes 4885.84, rounds to 4886 and gives 48.86. Coordinates that round to
    // the same whole numbers give exactly the same cell, so they share one lookup and one name,
    // and resultJSON can find that name by hash.
    return TaskCoordinate{.latitude = std::round(coordinate.latitude * 100) / 100,
                          .longitude = std::round(coordinate.longitude * 100) / 100};
}

QList<TaskCoordinate> TaskPhotosTools::lookupCells(const QList<TaskPhoto> &photos)
{
    QList<TaskCoordinate> cells;
    for (const TaskPhoto &photo : photos) {
        if (!photo.coordinate)
            continue;
        const TaskCoordinate cell = roundedCell(*photo.coordinate);
        if (!cells.contains(cell))
            cells.append(cell);
        // Photos come newest first from select, so when there are more than ten cells the older
        // ones go without a name, unless they fall in a cell already listed.
        if (cells.size() == kMaxPlaceLookups)
            break;
    }
    return cells;
}

QString TaskPhotosTools::resultJSON(const QList<TaskPhoto> &photos, const QHash<TaskCoordinate, QString> &places) const
{
    const TaskDateFormatter formatter =
        zone ? posixDateFormatter(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"), *zone)
             : posixDateFormatter(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    std::vector<TaskJSON> items;
    items.reserve(photos.size());
    for (const TaskPhoto &photo : photos) {
        std::optional<TaskJSON> place;
        if (photo.coordinate) {
            // The key is rounded exactly as in lookupCells. A photo whose cell was not looked up
            // or has no name keeps an empty place, and the field is then left out.
            const auto name = places.constFind(roundedCell(*photo.coordinate));
            if (name != places.cend())
                place = TaskJSON::string(*name);
        }
        items.push_back(TaskJSON::compactObject({
            {QStringLiteral("id"), TaskJSON::string(photo.id)},
            {QStringLiteral("taken"), TaskJSON::string(formatter.string(photo.taken))},
            {QStringLiteral("place"), place},
            {QStringLiteral("kind"), TaskJSON::string(photo.isVideo ? QStringLiteral("video") : QStringLiteral("photo"))},
        }));
    }
    return TaskJSON::array(std::move(items)).text();
}

QString TaskPhotosTools::sentLine(qsizetype count)
{
    return QStringLiteral("Sent: when and where ") + QString::number(count)
        + (count == 1 ? QStringLiteral(" photo was taken") : QStringLiteral(" photos were taken"));
}

namespace {

// The names of the cells, one lookup after another, while the token lets
// them go on.
QCoro::Task<std::optional<QHash<TaskCoordinate, QString>>> lookUpNames(std::shared_ptr<TaskGeocoding> geocoder,
                                                                       QList<TaskCoordinate> cells, CancelToken cancel)
{
    QHash<TaskCoordinate, QString> names;
    for (const TaskCoordinate &cell : std::as_const(cells)) {
        // Stops with the names found so far instead of throwing; search checks the token itself
        // afterwards.
        if (cancel.isCancelled())
            break;
        QCoro::Task<std::optional<QString>> asking = geocoder->placeName(cell.latitude, cell.longitude, cancel);
        const std::optional<QString> name = co_await std::move(asking);
        if (name)
            names.insert(cell, *name);
    }
    co_return names;
}

} // namespace

QCoro::Task<TaskToolOutcome> TaskPhotosTools::search(TaskArguments arguments, TaskDeviceGrant grant) const
{
    // Everything the call uses is copied: the tools may go before it ends.
    const TaskPhotosTools tools = *this;
    const CancelToken cancel = grant.live.cancel;
    // The days are read before anything is looked up, so a bad range is refused without a geocoder
    // call.
    const auto [start, end] = tools.dateRange(arguments);

    // place stays empty when there is no geocoder, no match or no answer within 15 seconds; with
    // near given, each of these ends in the same error below.
    std::optional<TaskCoordinate> place;
    if (const std::optional<QString> near = arguments.string(QStringLiteral("near"))) {
        std::shared_ptr<TaskGeocoding> geocoder = tools.geocoder;
        if (geocoder) {
            const QString text = *near;
            std::function<QCoro::Task<std::optional<TaskCoordinate>>(CancelToken)> find =
                [geocoder, text](CancelToken token) { return geocoder->coordinate(text, token); };
            QCoro::Task<std::optional<TaskCoordinate>> finding =
                TaskNumbers::withinTime<TaskCoordinate>(kPlaceLimit, std::move(find), cancel);
            place = co_await std::move(finding);
        }
        // Checked before the missing place is reported, so that a cancelled call ends as a stop
        // and not as an unknown place.
        cancel.throwIfCancelled();
        if (!place)
            throw TaskToolError(QStringLiteral("There is no place named \"") + *near
                                + QStringLiteral("\" that O.ru can find."));
    }

    // Finding the place can take up to 15 seconds, so permission is checked here, just before the
    // library is read. The return value is not used: the hook can end the call only by throwing.
    if (grant.live.permitted)
        grant.live.permitted();
    cancel.throwIfCancelled();

    std::shared_ptr<TaskPhotoLibrary> library = tools.library;
    QCoro::Task<QList<TaskPhoto>> listing = library->photos(start, end, cancel);
    const QList<TaskPhoto> photos = co_await std::move(listing);
    const QList<TaskPhoto> kept = select(photos, place);

    QHash<TaskCoordinate, QString> places;
    const QList<TaskCoordinate> cells = lookupCells(kept);
    if (tools.geocoder && !cells.isEmpty()) {
        std::shared_ptr<TaskGeocoding> geocoder = tools.geocoder;
        std::function<QCoro::Task<std::optional<QHash<TaskCoordinate, QString>>>(CancelToken)> name =
            [geocoder, cells](CancelToken token) { return lookUpNames(geocoder, cells, token); };
        QCoro::Task<std::optional<QHash<TaskCoordinate, QString>>> naming =
            TaskNumbers::withinTime<QHash<TaskCoordinate, QString>>(kPlaceNamesLimit, std::move(name), cancel);
        // Out of time: no names at all, not even those found already.
        const std::optional<QHash<TaskCoordinate, QString>> named = co_await std::move(naming);
        if (named)
            places = *named;
    }
    // lookUpNames answers with partial names on cancellation, so this check is needed to keep a
    // cancelled call from returning a result.
    cancel.throwIfCancelled();

    TaskToolOutcome outcome;
    outcome.content = tools.resultJSON(kept, places);
    // Appended after the JSON array, so with limited access the content as a whole is no longer
    // one JSON document.
    if (grant.access == TaskDeviceAccess::limited)
        outcome.content += QStringLiteral("\nOnly the photos the person has shared with O.ru were searched.");
    outcome.sent = sentLine(kept.size());
    co_return outcome;
}

TaskToolFamily makePhotosTools(const TaskPhotosTools &given)
{
    if (!given.library)
        return {};
    TaskPhotosTools tools = given;
    // Filled in before the door and the functions below copy tools, so that they share one denial
    // record.
    if (!tools.denials)
        tools.denials = std::make_shared<TaskDeviceDenials>();
    const TaskDeviceDoor door{.name = kPhotosTool, .source = tools.library, .denials = tools.denials, .writes = false};
    // The first function does the work; the second reads the days only for the refusal it may
    // throw, and search reads them again.
    return door.family(
        [tools](TaskArguments arguments, TaskDeviceGrant grant) {
            return tools.search(std::move(arguments), std::move(grant));
        },
        [tools](const TaskArguments &arguments) { (void)tools.dateRange(arguments); });
}

TaskToolFamily makePhotosFamily(const TaskDeviceSources &sources)
{
    if (!sources.photos)
        return {};
    return makePhotosTools(
        TaskPhotosTools{.library = sources.photos, .geocoder = sources.geocoder, .denials = sources.denials, .zone = {}});
}
