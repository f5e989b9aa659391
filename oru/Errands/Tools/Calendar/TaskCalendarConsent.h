#pragma once
// Whether the person lets O.ru's errands use their calendar and their
// reminders: the app's own consent, kept in the settings store (the desktop
// has no system-wide prompt for this). One state per kind of data, read
// afresh at every call.
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class UserDefaults;

enum class TaskCalendarEntity { events, reminders };

enum class TaskCalendarAuthorization { notDetermined, restricted, denied, fullAccess, writeOnly };

namespace TaskCalendarAuthorizations {
QString toRaw(TaskCalendarAuthorization state);
std::optional<TaskCalendarAuthorization> fromRaw(const QString &raw);
} // namespace TaskCalendarAuthorizations

struct TaskCalendarConsent
{
    // The settings store; null means the standard one.
    UserDefaults *defaults = nullptr;
    // Asks the person when nothing is decided yet (or only writing was
    // allowed); the answer is stored. Empty: nobody can be asked, so an
    // undecided state counts as not allowed until Settings allows it.
    std::function<QCoro::Task<bool>(TaskCalendarEntity)> ask;

    // "oru-calendar-access" / "oru-reminders-access".
    static QString key(TaskCalendarEntity entity);

    // The stored state; anything unreadable is notDetermined.
    TaskCalendarAuthorization status(TaskCalendarEntity entity) const;
    // Settings' writer.
    void set(TaskCalendarEntity entity, TaskCalendarAuthorization state) const;

    // Returns when the entity has full access, asking first where the state
    // allows; otherwise throws TaskToolError "The person has not allowed
    // calendar access for O.ru." (reminders: "... reminders access ...").
    // The consent must outlive the call (callers await a copy of their own).
    QCoro::Task<void> request(TaskCalendarEntity entity) const;

private:
    UserDefaults &store() const;
};
