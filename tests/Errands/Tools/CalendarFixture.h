/*
 * Gives calendar tests a TaskCalendar whose backend, consent storage and time zone are all in the
 * test's hands. SetUp fills the backend and grants both kinds of access, so a test starts with
 * everything allowed and takes away what it wants refused. The store and consent() share one
 * defaults object, so a consent changed midway also reaches the store already built.
 */
#pragma once
// A calendar store in memory behind the real TaskCalendar, in Berlin time,
// with three calendars: Home (the default), Work, and a read-only Holidays.
#include "oru/Errands/Tools/Calendar/TaskCalendar.h"
#include "oru/Errands/Tools/Calendar/TaskCalendarMemory.h"
#include "oru/Platform/UserDefaults.h"
#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace CalendarTest {

inline const TaskDayCalendar kBerlin{QTimeZone("Europe/Berlin")};

// Converts Berlin wall time to UTC, whatever zone the machine is in: berlin(2024, 5, 6, 15) is
// 13:00 UTC, as summer time is two hours ahead.
inline QDateTime berlin(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), kBerlin.zone).toUTC();
}

// The TaskToolError message a task ends with, or a marker when it ends otherwise.
template<class T>
QString failureText(QCoro::Task<T> task)
{
    const std::exception_ptr error = OruTest::failureOf(std::move(task));
    if (const auto toolError = OruTest::errorAs<TaskToolError>(error))
        return toolError->message();
    return QStringLiteral("(not a tool error: %1)").arg(QString::fromStdString(OruTest::whatOf(error)));
}

class CalendarFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        memory->addCalendar({QStringLiteral("home"), QStringLiteral("Home"), true});
        memory->addCalendar({QStringLiteral("work"), QStringLiteral("Work"), true});
        memory->addCalendar({QStringLiteral("holidays"), QStringLiteral("Holidays"), false});
        memory->setDefaultCalendar(QStringLiteral("home"));
        consent().set(TaskCalendarEntity::events, TaskCalendarAuthorization::fullAccess);
        consent().set(TaskCalendarEntity::reminders, TaskCalendarAuthorization::fullAccess);
    }

    TaskCalendarConsent consent() { return TaskCalendarConsent{defaults.get(), nullptr}; }

    // Writes straight to the backend, past the store's checks. The default zeros make a single
    // event; 7 and 5 make a weekly one with five occurrences.
    QString addTimed(const QString &title, const QDateTime &start, const QDateTime &end,
                     const QString &calendarId = QStringLiteral("home"), int everyDays = 0, int count = 0)
    {
        TaskCalendarRecord record;
        record.title = title;
        record.start = start;
        record.end = end;
        record.calendarId = calendarId;
        return memory->addEvent(record, everyDays, count);
    }

    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<TaskCalendarMemory> memory = std::make_shared<TaskCalendarMemory>(kBerlin.zone);
    // Declared after defaults and memory because its initializer uses both, and members are
    // initialized in order of declaration.
    std::shared_ptr<TaskCalendar> store =
        std::make_shared<TaskCalendar>(memory, TaskCalendarConsent{defaults.get(), nullptr}, [] { return kBerlin; });
};

} // namespace CalendarTest
