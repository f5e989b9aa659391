/*
 * Builds the notices for scheduled runs, posts and withdraws them, and turns a click into a due
 * check or an opened conversation. Identifiers tie it together: they are made from the schedule
 * id, key the remembered conversations, and are parsed again when a click comes back. A click
 * travels from the centre's tapped signal to ScheduleNoticeDelegate, which may call the due check
 * and then PendingTap::open. The pending tap, its opener and its clock are shared by the whole
 * process.
 */
#include "oru/Schedules/ScheduleNotices.h"

#include "oru/Platform/Async.h"
#include "oru/Schedules/ScheduleCoding.h"
#include "oru/Screen/Tools/ScreenNotice.h"

#include <QTimeZone>

namespace ScheduleNotices {

namespace {

// This is also the start of kRunPrefix, so a test for it alone matches run notices too.
const QString kFirePrefix = QStringLiteral("schedule-");
const QString kRunPrefix = QStringLiteral("schedule-run-");
constexpr qsizetype kUuidLength = 36;

} // namespace

std::optional<ScheduleNoticeRequest> runNotice(const Schedule &schedule, Schedule::Run::Outcome outcome,
                                               const std::optional<QUuid> &conversationId)
{
    QString body;
    switch (outcome) {
    case Schedule::Run::Outcome::done:
        body = QStringLiteral("Done. Open O.ru to read it.");
        break;
    case Schedule::Run::Outcome::waiting:
        body = QStringLiteral("Oru needs you. Open O.ru to answer.");
        break;
    case Schedule::Run::Outcome::stopped:
        body = QStringLiteral("Stopped. Open O.ru to see why.");
        break;
    // No request at all, so the caller has nothing to post.
    case Schedule::Run::Outcome::missed:
        return std::nullopt;
    }
    return ScheduleNoticeRequest{runIdentifier(schedule.id), schedule.label, body, conversationId};
}

QString runIdentifier(const QUuid &scheduleId)
{
    return kRunPrefix + ScheduleCoding::uuidText(scheduleId);
}

QString fireIdentifier(const QUuid &scheduleId, std::optional<int> weekday)
{
    QString identifier = kFirePrefix + ScheduleCoding::uuidText(scheduleId);
    if (weekday)
        identifier += QLatin1Char('-') + QString::number(*weekday);
    return identifier;
}

QStringList withdrawIdentifiers(const QList<QUuid> &scheduleIds)
{
    QStringList identifiers;
    // Nine is one fire notice, one run notice and seven weekdays; two schedules give 18
    // identifiers.
    identifiers.reserve(scheduleIds.size() * 9);
    for (const QUuid &id : scheduleIds) {
        identifiers.append(fireIdentifier(id));
        identifiers.append(runIdentifier(id));
        for (int weekday = 1; weekday <= 7; ++weekday)
            identifiers.append(fireIdentifier(id, weekday));
    }
    return identifiers;
}

// Reads the 36 characters after the 9 of "schedule-", so anything shorter than 45 is refused. A
// run notice passes the prefix test, but its 36 characters begin with "run-", do not read as a
// UUID, and give none. After the id only a dash and a weekday from 1 to 7 may follow: "-3" is
// accepted, "-8" and "-" are not.
std::optional<QUuid> scheduleId(const QString &identifier)
{
    if (!identifier.startsWith(kFirePrefix) || identifier.size() < kFirePrefix.size() + kUuidLength)
        return std::nullopt;
    const QString text = identifier.mid(kFirePrefix.size(), kUuidLength);
    const QUuid id = QUuid::fromString(text);
    if (id.isNull())
        return std::nullopt;
    const QStringView rest = QStringView(identifier).mid(kFirePrefix.size() + kUuidLength);
    if (rest.isEmpty())
        return id;
    if (rest.size() < 2 || rest.front() != QLatin1Char('-'))
        return std::nullopt;
    bool ok = false;
    const int weekday = rest.mid(1).toInt(&ok, 10);
    // Digits only: no sign, no blanks.
    const bool digits = std::all_of(rest.begin() + 1, rest.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !digits || weekday < 1 || weekday > 7)
        return std::nullopt;
    return id;
}

} // namespace ScheduleNotices

// ---- the desktop's service

ScheduleDesktopNotices::ScheduleDesktopNotices(ScreenNotifications *service, QObject *parent)
    : ScheduleNoticeCenter(parent), m_service(service)
{
    if (m_service) {
        connect(m_service, &ScreenNotifications::activated, this, [this](const QString &identifier) {
            // A click on a notice of another part of the program that shares
            // the service is not ours to handle.
            if (!identifier.startsWith(QLatin1String("schedule-")))
                return;
            // value gives a null id for a notice that named no conversation, which is what the
            // delegate tests for.
            emit tapped(identifier, m_conversations.value(identifier));
        });
    }
}

void ScheduleDesktopNotices::post(const ScheduleNoticeRequest &request)
{
    if (!m_service)
        return;
    // The map follows the newest request: if a run notice that named a conversation is replaced by
    // one that names none, the old entry must go, or a click would open the earlier conversation.
    if (request.conversationId)
        m_conversations.insert(request.identifier, *request.conversationId);
    else
        m_conversations.remove(request.identifier);
    m_service->post(request.identifier,
                    ScreenNoticeContent{request.title, request.body, QString::fromLatin1(ScheduleNotices::kSoundName)});
}

void ScheduleDesktopNotices::withdraw(const QStringList &identifiers)
{
    for (const QString &identifier : identifiers) {
        // Forgotten even when the service is gone, so the map does not keep entries for withdrawn
        // notices.
        m_conversations.remove(identifier);
        if (m_service)
            m_service->withdraw(identifier);
    }
}

void ScheduleDesktopNotices::askPermission()
{
    // The cast gives null for a missing service and for any other kind of service; then nothing is
    // asked.
    if (auto *live = qobject_cast<ScreenDBusNotifications *>(m_service.data()))
        live->requestPermission();
}

// ---- in memory

void ScheduleFakeNotices::post(const ScheduleNoticeRequest &request)
{
    posted.append(request);
    shown.insert(request.identifier, request);
}

void ScheduleFakeNotices::withdraw(const QStringList &identifiers)
{
    for (const QString &identifier : identifiers) {
        withdrawn.append(identifier);
        shown.remove(identifier);
    }
}

void ScheduleFakeNotices::click(const QString &identifier)
{
    // A notice that is not up still emits tapped, with a null conversation.
    const auto found = shown.constFind(identifier);
    const QUuid conversation =
        found != shown.cend() && found->conversationId ? *found->conversationId : QUuid();
    emit tapped(identifier, conversation);
}

// ---- the pending tap

namespace {

std::function<void(const QUuid &)> &opener()
{
    // A static inside the function is built on first use, so it does not depend on the order in
    // which files initialise their globals.
    static std::function<void(const QUuid &)> open;
    return open;
}

std::function<QDateTime()> &tapClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

} // namespace

PendingTap &PendingTap::shared()
{
    static PendingTap tap{std::nullopt, QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc())};
    return tap;
}

void PendingTap::open(const QUuid &conversationId)
{
    assertMainThread("PendingTap::open");
    const QDateTime now = tapClock() ? tapClock()() : QDateTime::currentDateTimeUtc();
    // Recorded before the opener runs, so a window that comes up inside that call can already take
    // the tap. A later tap replaces an earlier one that nobody took.
    shared() = PendingTap{conversationId, now};
    if (opener())
        opener()(conversationId);
}

std::optional<QUuid> PendingTap::take(const QDateTime &now)
{
    PendingTap &tap = shared();
    std::optional<QUuid> taken;
    // A tap at 12:00:00 is still given at 12:01:00 (60 seconds) but not at 12:01:01 (61).
    if (tap.conversation && tap.at.secsTo(now) <= kFreshSeconds)
        taken = tap.conversation;
    // Cleared whether fresh or stale, so one tap opens a conversation at most once through here.
    tap.conversation.reset();
    return taken;
}

void PendingTap::setOpener(std::function<void(const QUuid &)> open)
{
    opener() = std::move(open);
}

void PendingTap::setClock(std::function<QDateTime()> clock)
{
    tapClock() = std::move(clock);
}

// ---- the delegate

ScheduleNoticeDelegate::ScheduleNoticeDelegate(ScheduleNoticeCenter *center, std::function<void()> checkDue,
                                               QObject *parent)
    : QObject(parent), m_checkDue(std::move(checkDue))
{
    if (center)
        connect(center, &ScheduleNoticeCenter::tapped, this, &ScheduleNoticeDelegate::onTapped);
}

void ScheduleNoticeDelegate::onTapped(const QString &identifier, const QUuid &conversationId)
{
    // scheduleId gives none for run notices, so clicking one skips the due check and only opens
    // its conversation. For a fire notice the check runs before anything is opened.
    if (ScheduleNotices::scheduleId(identifier) && m_checkDue)
        m_checkDue();
    if (!conversationId.isNull())
        PendingTap::open(conversationId);
}
