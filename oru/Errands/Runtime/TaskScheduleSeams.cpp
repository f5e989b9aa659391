#include "oru/Errands/Runtime/TaskScheduleSeams.h"

#include "oru/Platform/Async.h"

namespace TaskScheduleSeams {
namespace {

ConversationTest &installed()
{
    // Created on first use, so it is ready whichever source file's statics are set up first.
    static ConversationTest test;
    return test;
}

// Before the schedules are installed there is nothing stored and nowhere to
// store: a save or a removal is answered as a failed write, never as done.
class NoSchedules final : public ScheduledRuns
{
public:
    QList<Schedule> schedules() const override { return {}; }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    QTimeZone zone() const override { return QTimeZone::systemTimeZone(); }
    bool washing() const override { return false; }
    std::optional<QString> save(const Schedule &) override { return notSavedMessage(); }
    std::optional<QString> remove(const QUuid &) override { return notSavedMessage(); }
};

std::shared_ptr<ScheduledRuns> &installedRuns()
{
    static std::shared_ptr<ScheduledRuns> runs;
    return runs;
}

} // namespace

void setScheduledConversationTest(ConversationTest test)
{
    assertMainThread("TaskScheduleSeams::setScheduledConversationTest");
    installed() = std::move(test);
}

bool isScheduledConversation(const QUuid &conversationId)
{
    assertMainThread("TaskScheduleSeams::isScheduledConversation");
    // Called through a copy, so a test that installs another one while it runs does not destroy
    // itself.
    const ConversationTest test = installed();
    return test ? test(conversationId) : false;
}

const QString &fullMessage()
{
    static const QString text = QStringLiteral("You have 20 schedules. Delete one to add another.");
    return text;
}

const QString &notSavedMessage()
{
    static const QString text = QStringLiteral("O.ru could not save this schedule on your device. Try again.");
    return text;
}

void setScheduledRuns(std::shared_ptr<ScheduledRuns> runs)
{
    assertMainThread("TaskScheduleSeams::setScheduledRuns");
    installedRuns() = std::move(runs);
}

std::shared_ptr<ScheduledRuns> scheduledRuns()
{
    assertMainThread("TaskScheduleSeams::scheduledRuns");
    static const std::shared_ptr<ScheduledRuns> none = std::make_shared<NoSchedules>();
    const std::shared_ptr<ScheduledRuns> runs = installedRuns();
    return runs ? runs : none;
}

} // namespace TaskScheduleSeams
