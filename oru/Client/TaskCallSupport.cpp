/*
 * Gives errand calls their consent gate, main-thread hops, activity hold and failure wording. A
 * hop posts a closure to the main thread and suspends the coroutine on a box that the closure
 * settles with success or the caught exception. ActivityHold builds on this: begin() waits until
 * the hold is placed, while the destructor, which cannot wait, only queues the release. The
 * functions that describe or classify an error rethrow the exception pointer to learn its type.
 */
#include "oru/Client/TaskCallSupport.h"

#include "oru/Client/OruAPI.h"
#include "oru/Client/TaskAPI.h"
#include "oru/Client/TurnContinuity.h"
#include "oru/Platform/Log.h"

namespace TaskCallSupport {

// Any exception out of the consent check counts as a refusal; its cause reaches only the debug
// log.
void requireConsent()
{
    try {
        OruAPI::requireAIDataConsent();
    } catch (...) {
        qCDebug(ORU_LOG_APP("client")) << "no consent for AI processing:" << failureForLog(std::current_exception())
                 << "- the errand call is refused";
        throw TaskAPIError::consentRequired();
    }
}

QCoro::Task<void> onMain(std::function<void()> fn)
{
    // On the main thread fn runs in place, ahead of work already queued there. A caller that needs
    // that work done first must use afterQueuedMainWork.
    if (isMainThread()) {
        fn();
        co_return;
    }
    co_await afterQueuedMainWork(std::move(fn));
}

QCoro::Task<void> afterQueuedMainWork(std::function<void()> fn)
{
    OnceBox<void> box;
    // The closure holds its own copy of the box, which shares its state with the one awaited
    // below. Both branches settle it; a path that did not would leave the caller suspended for
    // good.
    postToMain([box, fn = std::move(fn)] {
        try {
            fn();
            box.fulfil();
        } catch (...) {
            box.fail(std::current_exception());
        }
    });
    co_await box;
}

ActivityHold::~ActivityHold()
{
    if (m_held)
        TurnContinuity::releaseFromAnyThread(m_id);
}

QCoro::Task<void> ActivityHold::begin()
{
    // Call begin() once per object: a second call would replace m_id, and the destructor would
    // then release only the later hold.
    m_id = QUuid::createUuid();
    // Marked first: a release queued by the destructor always follows the hold
    // on the main thread's queue.
    m_held = true;
    const QUuid id = m_id;
    // Named, not a temporary of the co_await expression (GCC 12 may destroy
    // such a closure twice).
    std::function<void()> hold = [id] { TurnContinuity::shared().hold(id, QString::fromUtf8(TaskAPI::kActivityReason)); };
    co_await onMain(std::move(hold));
}

QString urlErrorDescription(const UrlError &error)
{
    using Code = UrlError::Code;
    switch (error.code()) {
    case Code::cancelled:
        return QStringLiteral("the request was cancelled.");
    case Code::badURL:
        return QStringLiteral("the service address is not valid.");
    case Code::unsupportedURL:
        return QStringLiteral("the service address is not supported.");
    case Code::timedOut:
        return QStringLiteral("the request timed out.");
    case Code::cannotFindHost:
        return QStringLiteral("the server could not be found.");
    case Code::dnsLookupFailed:
        return QStringLiteral("the server's name could not be looked up.");
    case Code::cannotConnectToHost:
        return QStringLiteral("could not connect to the server.");
    case Code::networkConnectionLost:
        return QStringLiteral("the network connection was lost.");
    case Code::notConnectedToInternet:
        return QStringLiteral("this computer is not connected to the internet.");
    case Code::dataNotAllowed:
        return QStringLiteral("this network does not allow the connection.");
    case Code::badServerResponse:
        return QStringLiteral("the server sent a reply that could not be read.");
    case Code::secureConnectionFailed:
        return QStringLiteral("a secure connection to the server could not be made.");
    case Code::httpTooManyRedirects:
        return QStringLiteral("the server redirected too many times.");
    case Code::dataLengthExceedsMaximum:
        return QStringLiteral("the server sent more than this app accepts at once.");
    case Code::unknown:
        break;
    }
    // Reached for unknown and for any code without a case above. The texts start in lower case
    // because they continue a sentence: "The connection failed: the request timed out."
    return QStringLiteral("an unknown network error occurred.");
}

QString describe(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("an unknown error occurred.");
    // The first matching handler wins, so the specific types must stand ahead of std::exception,
    // from which TaskAPIError derives.
    try {
        std::rethrow_exception(error);
    } catch (const UrlError &e) {
        return urlErrorDescription(e);
    } catch (const TaskAPIError &e) {
        return e.message();
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? QStringLiteral("an unknown error occurred.") : text;
    } catch (...) {
        qCDebug(ORU_LOG_APP("client")) << "a failure of unknown type - described as an unknown error";
    }
    return QStringLiteral("an unknown error occurred.");
}

bool isCancellation(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return true;
    } catch (const UrlError &e) {
        return e.code() == UrlError::Code::cancelled;
    } catch (...) {
        qCDebug(ORU_LOG_APP("client")) << "not a cancellation:" << failureForLog(error);
    }
    return false;
}

} // namespace TaskCallSupport
