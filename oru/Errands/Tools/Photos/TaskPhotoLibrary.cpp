/*
 * Supplies the consent words for photo access, the newest-first ordering, and a photo library held
 * in memory. Access questions go to the shared consent object, and a granted answer is turned into
 * limited while limitedTo is set. A search copies what it needs into a function that
 * awaitStoppable runs on a worker, so the worker does not touch the library object itself; only
 * the visited counter is shared between the two.
 */
#include "oru/Errands/Tools/Photos/TaskPhotoLibrary.h"

#include <algorithm>

namespace TaskPhotosConsent {

TaskDeviceConsent::States states()
{
    return TaskDeviceConsent::States{
        .key = QStringLiteral("oru-photos-access"),
        .undetermined = {QStringLiteral("notDetermined")},
        .granted = {QStringLiteral("authorized")},
        .denied = {QStringLiteral("restricted"), QStringLiteral("denied")},
        .grantedAnswer = QStringLiteral("authorized"),
        .deniedAnswer = QStringLiteral("denied"),
    };
}

} // namespace TaskPhotosConsent

void sortPhotosNewestFirst(QList<TaskPhoto> &photos)
{
    std::stable_sort(photos.begin(), photos.end(),
                     [](const TaskPhoto &a, const TaskPhoto &b) { return a.taken > b.taken; });
}

TaskPhotosMemory::TaskPhotosMemory(QList<TaskPhoto> photos, std::shared_ptr<TaskDeviceConsent> consent)
    : m_photos(std::move(photos))
    , m_consent(std::move(consent))
{
}

TaskDeviceAccess TaskPhotosMemory::access() const
{
    const TaskDeviceAccess stored = m_consent->access();
    if (limitedTo && stored == TaskDeviceAccess::granted)
        return TaskDeviceAccess::limited;
    return stored;
}

QCoro::Task<TaskDeviceAccess> TaskPhotosMemory::requestAccess(CancelToken cancel)
{
    // The local pointer keeps the consent object alive while the question is open.
    std::shared_ptr<TaskDeviceConsent> consent = m_consent;
    QCoro::Task<TaskDeviceAccess> asking = consent->request(cancel);
    const TaskDeviceAccess answered = co_await std::move(asking);
    if (limitedTo && answered == TaskDeviceAccess::granted)
        co_return TaskDeviceAccess::limited;
    co_return answered;
}

qsizetype TaskPhotosMemory::visited() const
{
    return m_visited->load();
}

QCoro::Task<QList<TaskPhoto>> TaskPhotosMemory::photos(QDateTime from, QDateTime to, CancelToken cancel)
{
    if (failure)
        failure();
    std::function<QList<TaskPhoto>(TaskStopTest)> fetch =
        [photos = m_photos, shared = limitedTo, visiting = visiting, visited = m_visited, from,
         to](const TaskStopTest &stop) {
            visited->store(0);
            QList<TaskPhoto> found;
            for (qsizetype i = 0; i < photos.size(); ++i) {
                if (visiting)
                    visiting(i);
                // Tested after visiting, so a search held there and then cancelled ends before
                // this item is counted.
                if (stop())
                    break;
                visited->fetch_add(1);
                const TaskPhoto &photo = photos.at(i);
                if (shared && !shared->contains(photo.id))
                    continue;
                // The span is half-open: a photo taken exactly at to is left out, and so is one
                // with no valid date.
                if (photo.taken.isValid() && photo.taken >= from && photo.taken < to)
                    found.append(photo);
            }
            sortPhotosNewestFirst(found);
            return found;
        };
    co_return co_await awaitStoppable(std::move(fetch), cancel);
}
