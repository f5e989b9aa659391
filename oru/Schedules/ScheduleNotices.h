#pragma once
// What the person is told about scheduled runs, through the desktop's
// notifications, and what a click on a notice does.
//
// Identifiers (the schedule id in upper-case UUID text):
//   "schedule-run-" + id           the run notice; a later one replaces it
//   "schedule-" + id               a fire notice (never posted here; still
//   "schedule-" + id + "-1" … "-7"   withdrawn, and one that is clicked asks
//                                  for a due check)
// Interface thread only.
#include "oru/History/Schedule.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

class ScreenNotifications;

// One notice to post: delivered at once, with the desktop's message sound.
struct ScheduleNoticeRequest
{
    QString identifier;
    QString title;
    QString body;
    // The conversation a click opens; none for a run refused before it began.
    std::optional<QUuid> conversationId;

    bool operator==(const ScheduleNoticeRequest &) const = default;
};

namespace ScheduleNotices {

// The run notice of an outcome; none for "missed", which nobody is told of.
std::optional<ScheduleNoticeRequest> runNotice(const Schedule &schedule, Schedule::Run::Outcome outcome,
                                               const std::optional<QUuid> &conversationId);
QString runIdentifier(const QUuid &scheduleId);
// "schedule-" + id, then "-" + the weekday when one is given.
QString fireIdentifier(const QUuid &scheduleId, std::optional<int> weekday = std::nullopt);
// Nine per schedule, in the order given: the fire notice, the run notice,
// then the seven weekday fire notices.
QStringList withdrawIdentifiers(const QList<QUuid> &scheduleIds);
// The schedule of a fire notice's identifier; none for run notices and
// anything else.
std::optional<QUuid> scheduleId(const QString &identifier);

// The sound the desktop's sound theme plays for a new message.
inline constexpr const char *kSoundName = "message-new-instant";

} // namespace ScheduleNotices

// The notification service as the schedules use it.
class ScheduleNoticeCenter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // A request with an identifier already up replaces that notice.
    virtual void post(const ScheduleNoticeRequest &request) = 0;
    // Removes those notices, shown or not; unknown identifiers do nothing.
    virtual void withdraw(const QStringList &identifiers) = 0;
    // The desktop's notices need no leave; a live centre notes in the log
    // when no notification service answers. Never blocks.
    virtual void askPermission() {}

signals:
    // The person clicked a notice (only clicks the service can vouch for);
    // `conversationId` is null when the notice names none.
    void tapped(const QString &identifier, const QUuid &conversationId);
};

// Over the desktop's notification service: its clicks count only from the
// bus name that showed the notice.
class ScheduleDesktopNotices final : public ScheduleNoticeCenter
{
    Q_OBJECT
public:
    // `service` is not owned and must outlive this object's use of it.
    explicit ScheduleDesktopNotices(ScreenNotifications *service, QObject *parent = nullptr);
    void post(const ScheduleNoticeRequest &request) override;
    void withdraw(const QStringList &identifiers) override;
    void askPermission() override;

private:
    QPointer<ScreenNotifications> m_service;
    // The conversation each notice up names, by identifier.
    QHash<QString, QUuid> m_conversations;
};

// In memory, for tests: what is up, in posting order, and what happened.
class ScheduleFakeNotices final : public ScheduleNoticeCenter
{
    Q_OBJECT
public:
    using ScheduleNoticeCenter::ScheduleNoticeCenter;
    void post(const ScheduleNoticeRequest &request) override;
    void withdraw(const QStringList &identifiers) override;
    void askPermission() override { ++permissionAsks; }

    // Every request posted, in order.
    QList<ScheduleNoticeRequest> posted;
    // What is up now.
    QHash<QString, ScheduleNoticeRequest> shown;
    // Every identifier withdrawn, in order.
    QStringList withdrawn;
    int permissionAsks = 0;

    void click(const QString &identifier);
};

// The last click that asked to open a conversation, for a main window that
// is not on screen yet: it takes the tap when it comes up within a minute.
struct PendingTap
{
    std::optional<QUuid> conversation;
    QDateTime at;

    static constexpr qint64 kFreshSeconds = 60;

    static PendingTap &shared();
    // Records the tap and asks the main window to show the conversation
    // (through the opener the application installs).
    static void open(const QUuid &conversationId);
    // The conversation of a tap at most a minute old (a tap dated in the
    // future counts as fresh); the tap is cleared either way.
    static std::optional<QUuid> take(const QDateTime &now);
    // The application's way to bring the main window up on a conversation;
    // empty: nothing is opened (the tap still waits).
    static void setOpener(std::function<void(const QUuid &)> opener);
    // Tests set the clock of taps; empty: the system clock.
    static void setClock(std::function<QDateTime()> clock);
};

// What a click on any notice of the program does: a fire notice asks for a
// due check; a notice that names a conversation opens it.
class ScheduleNoticeDelegate : public QObject
{
    Q_OBJECT
public:
    ScheduleNoticeDelegate(ScheduleNoticeCenter *center, std::function<void()> checkDue, QObject *parent = nullptr);

private:
    void onTapped(const QString &identifier, const QUuid &conversationId);

    std::function<void()> m_checkDue;
};
