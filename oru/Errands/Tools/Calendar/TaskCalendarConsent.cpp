/*
 * Keeps one consent state for each kind of data as a short string in the settings store and turns
 * it into a yes or no for the errand tools. A request reads the stored state, returns on full
 * access, asks through the callback only while the question is open, stores the answer and throws
 * on anything but a yes. Since the answer is stored, a refusal is not asked about again. Nothing
 * is cached in the struct itself.
 */
#include "oru/Errands/Tools/Calendar/TaskCalendarConsent.h"

#include "oru/Client/TaskToolAdmission.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <array>
#include <utility>

namespace {

// Both directions read this one table, so a state survives the trip through the store. Changing a
// string here makes values already stored unreadable, and they then count as notDetermined.
constexpr std::array<std::pair<TaskCalendarAuthorization, const char *>, 5> kRaw{{
    {TaskCalendarAuthorization::notDetermined, "notDetermined"},
    {TaskCalendarAuthorization::restricted, "restricted"},
    {TaskCalendarAuthorization::denied, "denied"},
    {TaskCalendarAuthorization::fullAccess, "fullAccess"},
    {TaskCalendarAuthorization::writeOnly, "writeOnly"},
}};

QString refusalText(TaskCalendarEntity entity)
{
    return entity == TaskCalendarEntity::events
        ? QStringLiteral("The person has not allowed calendar access for O.ru.")
        : QStringLiteral("The person has not allowed reminders access for O.ru.");
}

} // namespace

namespace TaskCalendarAuthorizations {

QString toRaw(TaskCalendarAuthorization state)
{
    for (const auto &[value, raw] : kRaw) {
        if (value == state)
            return QString::fromLatin1(raw);
    }
    return QStringLiteral("notDetermined");
}

std::optional<TaskCalendarAuthorization> fromRaw(const QString &raw)
{
    for (const auto &[value, text] : kRaw) {
        if (raw == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

} // namespace TaskCalendarAuthorizations

QString TaskCalendarConsent::key(TaskCalendarEntity entity)
{
    return entity == TaskCalendarEntity::events ? QStringLiteral("oru-calendar-access")
                                                : QStringLiteral("oru-reminders-access");
}

UserDefaults &TaskCalendarConsent::store() const
{
    return defaults ? *defaults : UserDefaults::standard();
}

TaskCalendarAuthorization TaskCalendarConsent::status(TaskCalendarEntity entity) const
{
    // A missing value and a string outside the table both end as notDetermined. The match is
    // exact, so "FullAccess" would not be recognised.
    const std::optional<QString> raw = store().stringValue(key(entity));
    return raw ? TaskCalendarAuthorizations::fromRaw(*raw).value_or(TaskCalendarAuthorization::notDetermined)
               : TaskCalendarAuthorization::notDetermined;
}

void TaskCalendarConsent::set(TaskCalendarEntity entity, TaskCalendarAuthorization state) const
{
    store().set(key(entity), TaskCalendarAuthorizations::toRaw(state));
}

QCoro::Task<void> TaskCalendarConsent::request(TaskCalendarEntity entity) const
{
    const TaskCalendarAuthorization state = status(entity);
    if (state == TaskCalendarAuthorization::fullAccess)
        co_return;
    // Only an open question is asked: a refusal or a restriction stands until
    // the person changes it in Settings.
    const bool askable = state == TaskCalendarAuthorization::notDetermined
        || state == TaskCalendarAuthorization::writeOnly;
    // Without an ask callback an open state throws here and stays as stored, so a later request
    // can still ask.
    if (!askable || !ask)
        throw TaskToolError(refusalText(entity));
    bool granted = false;
    try {
        auto question = ask(entity);
        granted = co_await std::move(question);
    } catch (const std::exception &error) {
        // A question that fails is stored as denied below, just like a no, so the next request
        // throws without asking.
        qCWarning(ORU_LOG_APP("errands.calendar")) << "asking for calendar access failed:" << error.what()
                                                   << "- treated as not allowed";
        granted = false;
    }
    set(entity, granted ? TaskCalendarAuthorization::fullAccess : TaskCalendarAuthorization::denied);
    if (!granted)
        throw TaskToolError(refusalText(entity));
}
