#include "oru/Errands/Tools/Health/TaskPhoneAccess.h"

namespace TaskPhoneAccess {

TaskDeviceAccess fromReported(const QString &reported)
{
    if (reported == QLatin1String("notDetermined"))
        return TaskDeviceAccess::undetermined;
    if (reported == QLatin1String("authorized"))
        return TaskDeviceAccess::granted;
    if (reported == QLatin1String("limited"))
        return TaskDeviceAccess::limited;
    // "denied", "restricted", and whatever a newer phone may say.
    return TaskDeviceAccess::denied;
}

} // namespace TaskPhoneAccess

TaskPhoneAccessState::TaskPhoneAccessState(QString reported, QString answer)
    : m_reported(std::move(reported)), m_answer(std::move(answer))
{
}

TaskDeviceAccess TaskPhoneAccessState::access() const
{
    const std::lock_guard guard(m_lock);
    return TaskPhoneAccess::fromReported(m_reported);
}

TaskDeviceAccess TaskPhoneAccessState::request(const CancelToken &cancel)
{
    cancel.throwIfCancelled();
    const std::lock_guard guard(m_lock);
    if (TaskPhoneAccess::fromReported(m_reported) == TaskDeviceAccess::undetermined) {
        ++m_asked;
        if (!m_answer.isEmpty())
            m_reported = m_answer;
    }
    return TaskPhoneAccess::fromReported(m_reported);
}

void TaskPhoneAccessState::report(const QString &reported)
{
    const std::lock_guard guard(m_lock);
    m_reported = reported;
}

void TaskPhoneAccessState::setAnswer(const QString &answer)
{
    const std::lock_guard guard(m_lock);
    m_answer = answer;
}

int TaskPhoneAccessState::timesAsked() const
{
    const std::lock_guard guard(m_lock);
    return m_asked;
}
