#pragma once
// Pieces shared by the errand calls (TaskAPI.cpp, TaskStepStream.cpp): the
// consent gate in the errand's own error, the activity held around one
// exchange, hops to the main thread, and the description of a failure.
#include "oru/Platform/Async.h"
#include "oru/Platform/UrlSession.h"

#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <exception>
#include <functional>

namespace TaskCallSupport {

// OruAPI::requireAIDataConsent; a refusal is thrown as TaskAPIError::consentRequired().
void requireConsent();

// Runs fn on the main thread and resumes the caller on its own thread once it
// has run; at once when the caller is on the main thread. An exception of fn
// is rethrown to the caller.
QCoro::Task<void> onMain(std::function<void()> fn);

// Posts fn to the main thread and waits for it (also from the main thread),
// so that everything queued there before has run. An exception of fn is
// rethrown to the caller.
QCoro::Task<void> afterQueuedMainWork(std::function<void()> fn);

// The activity "O.ru task step in flight" of one exchange, under a fresh id:
// begin() holds it on the main thread (awaited); the destructor queues its
// release to the main thread without waiting, whatever the outcome.
class ActivityHold
{
public:
    ActivityHold() = default;
    ActivityHold(const ActivityHold &) = delete;
    ActivityHold &operator=(const ActivityHold &) = delete;
    ~ActivityHold();

    QCoro::Task<void> begin();

private:
    QUuid m_id;
    bool m_held = false;
};

// The description of a transport failure, as shown after "The connection failed: ".
QString urlErrorDescription(const UrlError &error);
// The description of any error: urlErrorDescription for a UrlError, what() otherwise.
QString describe(const std::exception_ptr &error);

// True for Cancelled and for a cancelled UrlError.
bool isCancellation(const std::exception_ptr &error);

} // namespace TaskCallSupport
