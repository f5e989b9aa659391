#pragma once
// The person's photos and videos as errand tools see them: one record per
// item found (its id, when it was taken, whether it is a video, where it was
// taken), the library interface behind the device-data gate, and the
// stoppable wait every library search runs through.
//
// No picture data is ever read or passed on: only these facts.
#include "oru/Errands/Tools/Device/TaskDeviceConsent.h"
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"
#include "oru/Errands/Tools/Location/TaskLocation.h" // TaskCoordinate
#include "oru/Platform/Async.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// One photo or video found by a search.
struct TaskPhoto
{
    QString id;      // stable within the library: the file's path inside the Pictures folder
    QDateTime taken; // when it was taken (a moment; shown in the computer's zone)
    bool isVideo = false;
    std::optional<TaskCoordinate> coordinate; // none when the item has no location

    bool operator==(const TaskPhoto &) const = default;
};

// The test a long search asks between two items: true means stop now.
using TaskStopTest = std::function<bool()>;

// Runs `operation` on a worker thread, handing it a stop test, and gives its
// value. When `cancel` is cancelled the wait ends at once with Cancelled, the
// stop test starts answering true so the worker ends at its next item, and
// any late value is dropped. An error of the operation is thrown to the
// caller unless the wait was cancelled. The caller's thread must run an
// event loop.
template<class T>
QCoro::Task<T> awaitStoppable(std::function<T(TaskStopTest)> operation, CancelToken cancel)
{
    cancel.throwIfCancelled();
    // Set once, when the caller is cancelled; read by the worker between items.
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    CancelRegistration claim = cancel.onCancelAnyThread([claimed] { claimed->store(true); });
    OnceBox<T> box;
    box.failOnCancel(cancel);
    TaskStopTest stop = [claimed] { return claimed->load(); };
    detail::startOnPool(nullptr, [box, operation = std::move(operation), stop]() {
        try {
            box.fulfil(operation(stop));
        } catch (...) {
            detail::noteForwarded("stoppable search", std::current_exception());
            box.fail(std::current_exception());
        }
    });
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await box);
    } catch (...) {
        failure = std::current_exception();
    }
    claim.remove();
    if (claimed->load() || cancel.isCancelled())
        throw Cancelled();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*value);
}

// The photo library: access through the device-data gate, and the items taken
// in a span of time.
class TaskPhotoLibrary : public TaskDeviceSource
{
public:
    // Every photo and video taken at a moment `d` with from <= d < to, newest
    // first. Runs away from the caller's thread. Throws Cancelled when
    // `cancel` is cancelled (at once; the search stops at its next item); may
    // throw when the library cannot be read.
    virtual QCoro::Task<QList<TaskPhoto>> photos(QDateTime from, QDateTime to, CancelToken cancel) = 0;
};

namespace TaskPhotosConsent {
// "oru-photos-access": "notDetermined" is undetermined, "authorized"
// granted; "restricted" and "denied", and any state this build does not know,
// are denied. Allowing stores "authorized". (This desktop has no way to share
// part of the Pictures folder, so the app's own consent is never limited.)
TaskDeviceConsent::States states();
} // namespace TaskPhotosConsent

// Newest first, items taken at the same moment in the order given.
void sortPhotosNewestFirst(QList<TaskPhoto> &photos);

// Photos kept in memory, for tests and benches. Access follows the consent,
// except that `limitedTo` (when set) makes access limited and shows only the
// items whose ids it holds, as a library the person shared in part.
class TaskPhotosMemory final : public TaskPhotoLibrary
{
public:
    TaskPhotosMemory(QList<TaskPhoto> photos, std::shared_ptr<TaskDeviceConsent> consent);

    TaskDeviceAccess access() const override;
    QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken cancel) override;
    QCoro::Task<QList<TaskPhoto>> photos(QDateTime from, QDateTime to, CancelToken cancel) override;

    std::optional<QStringList> limitedTo;
    // Called on the worker before each item is looked at (tests hold a
    // search here to stop it in the middle).
    std::function<void(qsizetype index)> visiting;
    // Fails every search with this (a library that breaks).
    std::function<void()> failure;
    // How many items the last search looked at before it ended.
    qsizetype visited() const;

private:
    QList<TaskPhoto> m_photos;
    std::shared_ptr<TaskDeviceConsent> m_consent;
    std::shared_ptr<std::atomic<qsizetype>> m_visited = std::make_shared<std::atomic<qsizetype>>(0);
};
