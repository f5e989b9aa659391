#include "oru/Errands/Runtime/TaskSystemAnswer.h"

#include "oru/Errands/ErrandsLog.h"

#include <QRunnable>
#include <QThreadPool>

namespace TaskSystemAnswer::detail {

void startUserInitiated(std::function<void()> work)
{
    // A search the person waits on goes ahead of queued background work.
    QThreadPool::globalInstance()->start(std::move(work), 1);
}

void noteSearchFailed(const std::exception_ptr &error)
{
    qCInfo(ErrandsLog::log()) << "a device search failed:" << failureForLog(error)
                              << "- the tool gets the failure as its answer";
}

} // namespace TaskSystemAnswer::detail
