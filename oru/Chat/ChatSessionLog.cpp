/*
 * Supplies the session's log category and turns a caught exception into text by rethrowing it.
 */
#include "oru/Chat/ChatSessionLog.h"

namespace ChatSessionLog {

const QLoggingCategory &category()
{
    return oruLog(Log::kAppSubsystem, "chat-session");
}

QString describe(const std::exception_ptr &error) noexcept
{
    // Rethrowing a null exception_ptr is not allowed, so calls outside a handler end here.
    if (!error)
        return QStringLiteral("no failure");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

QString describeCurrent() noexcept
{
    return describe(std::current_exception());
}

} // namespace ChatSessionLog
