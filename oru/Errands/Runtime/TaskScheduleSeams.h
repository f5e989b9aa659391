#pragma once
// What the errand runtime takes from the schedules, which install their
// answers when they start.
//
// Whether a conversation was started by a schedule decides an errand's
// scheduled-run flag. Until the schedules install their test, no
// conversation is scheduled (there are no schedules to have started one).
// Set and read on the interface thread only.
#include "oru/History/Schedule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// The stored schedules as the errand tools use them: read, add or replace,
// remove, and the clock the schedules keep. Main thread only.
class ScheduledRuns
{
public:
    virtual ~ScheduledRuns() = default;

    // The stored schedules in store order (new ones at the end); at most 20.
    virtual QList<Schedule> schedules() const = 0;
    virtual QDateTime now() const = 0;
    virtual QTimeZone zone() const = 0;
    // True while the person's local data is being erased: nothing is written.
    virtual bool washing() const = 0;
    // Stores the schedule (a new id adds, a known id replaces); nothing on
    // success, else a sentence for the person.
    virtual std::optional<QString> save(const Schedule &schedule) = 0;
    // Removes the schedule of this id; nothing on success, else a sentence
    // for the person.
    virtual std::optional<QString> remove(const QUuid &id) = 0;
};

namespace TaskScheduleSeams {

using ConversationTest = std::function<bool(const QUuid &conversationId)>;

// Replaces the test; an empty function puts the "nothing scheduled" answer back.
void setScheduledConversationTest(ConversationTest test);
bool isScheduledConversation(const QUuid &conversationId);

// "You have 20 schedules. Delete one to add another."
const QString &fullMessage();
// "O.ru could not save this schedule on your device. Try again."
const QString &notSavedMessage();

// Replaces the schedules; null puts the "nothing there" answer back: no
// stored schedule, the computer's clock and zone, and every save or removal
// answered with notSavedMessage().
void setScheduledRuns(std::shared_ptr<ScheduledRuns> runs);
std::shared_ptr<ScheduledRuns> scheduledRuns();

} // namespace TaskScheduleSeams
