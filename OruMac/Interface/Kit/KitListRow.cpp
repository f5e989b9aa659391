/*
 * Holds what a list row shows and speaks: category and badge names, category looks, relative times
 * and the spoken label. KitListRowModel keeps the row's values, announces each real change through
 * the one signal changed(), and builds its texts on request from the free functions.
 * KitMinuteClock ticks at the start of each minute; a row's date text moves on only when setNow
 * gives it a new time.
 */
#include "OruMac/Interface/Kit/KitListRow.h"

#include <QStringList>
#include <QTimeZone>
#include <cmath>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

namespace {
// Indexed by the enum's number in toRaw and turned back into it in taskCategoryFromRaw, so the
// order must match TaskCategory, and a new entry also needs the loop's 9 raised. The badge table
// below follows the same rule with 3.
const char *const kCategoryRaw[] = {"calendar", "memory", "reminders", "clipboard", "files",
                                    "skill", "web", "chats", "general"};
const char *const kBadgeRaw[] = {"none", "running", "waiting"};

// Formats `date` with the best localized pattern for an ICU skeleton.
QString icuFormat(const QDateTime &date, const QLocale &locale, const QString &skeleton)
{
    // ICU picks the order and punctuation for the locale: the skeleton "MMMd" becomes "MMM d" in
    // US English. Any ICU failure, including a text too long for its buffer, gives an empty
    // string.
    const QByteArray loc = locale.name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    UDateTimePatternGenerator *gen = udatpg_open(loc.constData(), &status);
    if (U_FAILURE(status))
        return {};
    UChar pattern[128];
    const int32_t patternLength = udatpg_getBestPattern(
        gen, reinterpret_cast<const UChar *>(skeleton.utf16()), int32_t(skeleton.size()), pattern, 128, &status);
    // Closed before the status is looked at, so the generator is freed on failure too.
    udatpg_close(gen);
    if (U_FAILURE(status))
        return {};
    // Uses the system's zone, so the printed day agrees with the local days counted in
    // kitRelativeTimeText. Without a zone name, ICU takes its own default.
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    UDateFormat *fmt = udat_open(UDAT_PATTERN, UDAT_PATTERN, loc.constData(),
                                 zone.isEmpty() ? nullptr : reinterpret_cast<const UChar *>(zone.utf16()),
                                 zone.isEmpty() ? 0 : int32_t(zone.size()), pattern, patternLength, &status);
    if (U_FAILURE(status))
        return {};
    UChar out[256];
    const int32_t n = udat_format(fmt, UDate(date.toMSecsSinceEpoch()), out, 256, nullptr, &status);
    udat_close(fmt);
    if (U_FAILURE(status))
        return {};
    return QString(reinterpret_cast<const QChar *>(out), n);
}
} // namespace

QString toRaw(TaskCategory category)
{
    return QString::fromLatin1(kCategoryRaw[int(category)]);
}

TaskCategory taskCategoryFromRaw(const QString &raw)
{
    for (int i = 0; i < 9; ++i)
        if (raw == QLatin1String(kCategoryRaw[i]))
            return static_cast<TaskCategory>(i);
    return TaskCategory::general;
}

QString toRaw(KitRowBadge badge)
{
    return QString::fromLatin1(kBadgeRaw[int(badge)]);
}

KitRowBadge kitRowBadgeFromRaw(const QString &raw)
{
    for (int i = 0; i < 3; ++i)
        if (raw == QLatin1String(kBadgeRaw[i]))
            return static_cast<KitRowBadge>(i);
    return KitRowBadge::none;
}

KitCategoryLook kitCategoryLook(TaskCategory category)
{
    switch (category) {
    case TaskCategory::calendar: return {QStringLiteral("calendar"), 20, QStringLiteral("blue")};
    case TaskCategory::memory: return {QStringLiteral("brain"), 20, QStringLiteral("purple")};
    case TaskCategory::reminders: return {QStringLiteral("checklist"), 20, QStringLiteral("orange")};
    case TaskCategory::clipboard: return {QStringLiteral("doc.on.clipboard"), 20, QStringLiteral("gray")};
    case TaskCategory::files: return {QStringLiteral("doc.text"), 20, QStringLiteral("cyan")};
    case TaskCategory::skill: return {QStringLiteral("puzzlepiece"), 20, QStringLiteral("pink")};
    case TaskCategory::web: return {QStringLiteral("globe.americas.fill"), 20, QStringLiteral("teal")};
    case TaskCategory::chats: return {QStringLiteral("bubble.left.fill"), 18, QStringLiteral("gray")};
    case TaskCategory::general: return {QStringLiteral("square.grid.2x2.fill"), 20, QStringLiteral("gray")};
    }
    // Reached only by a number outside the enum; it looks like general.
    return {QStringLiteral("square.grid.2x2.fill"), 20, QStringLiteral("gray")};
}

double kitCircleFillOpacity(bool highlighted)
{
    return highlighted ? 0.35 : 0.18;
}

std::optional<QString> kitBadgeDefaultStatus(KitRowBadge badge)
{
    switch (badge) {
    case KitRowBadge::running: return QStringLiteral("Running");
    case KitRowBadge::waiting: return QStringLiteral("Needs you");
    case KitRowBadge::none: break;
    }
    return std::nullopt;
}

QString kitRowAccessibilityLabel(const QString &title, bool pinned, KitRowBadge badge,
                                 const std::optional<QString> &status, const QString &summary,
                                 const QString &timeText)
{
    QStringList items;
    items << title;
    if (pinned)
        items << QStringLiteral("Pinned");
    // Tests whether there is a status, not whether it has text: an empty status still replaces the
    // badge's default words.
    if (const auto spoken = status ? status : kitBadgeDefaultStatus(badge))
        items << *spoken;
    // Both are added even when empty. A pinned, waiting row reads "Pay rent, Pinned, Needs you,
    // Due today, 5 min ago".
    items << summary << timeText;
    return items.join(QStringLiteral(", "));
}

QString kitRelativeTimeText(const QDateTime &date, const QDateTime &now, const QLocale &locale)
{
    const qint64 seconds = date.secsTo(now);
    // Also catches dates in the future, whose count is negative.
    if (seconds < 60)
        return QStringLiteral("Just now");
    if (seconds < 3600)
        return QString::number(seconds / 60) + QStringLiteral(" min ago");
    // Counts calendar days in local time, not spans of 24 hours: from 22:00 to 01:00 is three
    // hours but reads "Yesterday". From 23:30 to 00:10 still reads "40 min ago", because minutes
    // are tested first.
    const qint64 days = date.toLocalTime().date().daysTo(now.toLocalTime().date());
    if (days == 0)
        return QString::number(seconds / 3600) + QStringLiteral(" hr ago");
    if (days == 1)
        return QStringLiteral("Yesterday");
    // A weekday name is clear only within a week; seven days back would have today's name, so from
    // there on the date is shown, with its year if that differs.
    if (days < 7) // 2..6, and a negative count
        return icuFormat(date, locale, QStringLiteral("EEEE"));
    const bool sameYear = date.toLocalTime().date().year() == now.toLocalTime().date().year();
    return icuFormat(date, locale, sameYear ? QStringLiteral("MMMd") : QStringLiteral("yMMMd"));
}

qint64 msUntilNextMinute(const QDateTime &now)
{
    const qint64 ms = now.toMSecsSinceEpoch();
    // The second modulo keeps times before 1970 right: -1 ms gives 59999, so 1 ms is left. The
    // result runs from 1 to 60000, and an exact minute gives a full 60000, never 0, so the clock's
    // timer cannot spin.
    const qint64 into = ((ms % 60000) + 60000) % 60000;
    return 60000 - into;
}

// ---------------------------------------------------------------- KitMinuteClock

KitMinuteClock::KitMinuteClock(QObject *parent) : QObject(parent)
{
    // Runs once and is set anew after each tick, so small delays do not add up as they could with
    // a fixed interval.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &KitMinuteClock::tick);
    m_now = QDateTime::currentDateTimeUtc();
    schedule();
}

// A valid time freezes the clock; an invalid one sets it going again. Listeners hear ticked() in
// both cases, even if the time is the same.
void KitMinuteClock::setFixedTime(const QDateTime &time)
{
    m_fixed = time;
    if (m_fixed.isValid()) {
        // A tick still waiting would otherwise replace the fixed time.
        m_timer.stop();
        m_now = m_fixed;
    } else {
        m_now = QDateTime::currentDateTimeUtc();
        schedule();
    }
    emit ticked();
}

void KitMinuteClock::tick()
{
    // At 12:34:00.250 there are 59750 ms left, so 250 are taken off and m_now is 12:34:00.000. If
    // the timer fires a little early, m_now stays in the old minute and schedule() waits out the
    // short rest.
    const QDateTime current = QDateTime::currentDateTimeUtc();
    // The tick's time is the start of the minute that just began.
    m_now = QDateTime::fromMSecsSinceEpoch(current.toMSecsSinceEpoch() - (60000 - msUntilNextMinute(current)) % 60000,
                                           Qt::UTC);
    emit ticked();
    schedule();
}

void KitMinuteClock::schedule()
{
    if (m_fixed.isValid())
        return;
    m_timer.start(int(msUntilNextMinute(QDateTime::currentDateTimeUtc())));
}

// ---------------------------------------------------------------- KitListRowModel

KitListRowModel::KitListRowModel(QObject *parent) : QObject(parent)
{
    m_now = QDateTime::currentDateTimeUtc();
}

void KitListRowModel::setCategory(const QString &raw)
{
    // Compared after parsing: an unknown name means general, so giving one to a general row
    // changes nothing and emits nothing.
    const TaskCategory v = taskCategoryFromRaw(raw);
    if (v == m_category)
        return;
    m_category = v;
    emit changed();
}

void KitListRowModel::setBadge(const QString &raw)
{
    const KitRowBadge v = kitRowBadgeFromRaw(raw);
    if (v == m_badge)
        return;
    m_badge = v;
    emit changed();
}

void KitListRowModel::setTitle(const QString &v)
{
    if (v == m_title)
        return;
    m_title = v;
    emit changed();
}

void KitListRowModel::setSummary(const QString &v)
{
    if (v == m_summary)
        return;
    m_summary = v;
    emit changed();
}

void KitListRowModel::setDate(const QDateTime &v)
{
    // QDateTime compares moments, so the same moment written in another zone counts as no change.
    if (v == m_date)
        return;
    m_date = v;
    emit changed();
}

void KitListRowModel::setPinned(bool v)
{
    if (v == m_pinned)
        return;
    m_pinned = v;
    emit changed();
}

void KitListRowModel::setHighlighted(bool v)
{
    if (v == m_highlighted)
        return;
    m_highlighted = v;
    emit changed();
}

// Gives only the row's own status; without one the variant is invalid, and the badge's default
// words are not filled in.
QVariant KitListRowModel::status() const
{
    return m_status ? QVariant(*m_status) : QVariant();
}

void KitListRowModel::setStatus(const QVariant &v)
{
    std::optional<QString> s;
    // An invalid or null variant removes the status, so the badge's default is spoken again.
    if (v.isValid() && !v.isNull())
        s = v.toString();
    setStatusText(s);
}

void KitListRowModel::setStatusText(const std::optional<QString> &v)
{
    if (v == m_status)
        return;
    m_status = v;
    emit changed();
}

void KitListRowModel::setNow(const QDateTime &v)
{
    if (v == m_now)
        return;
    m_now = v;
    emit changed();
}

QString KitListRowModel::dateText() const
{
    if (!m_date.isValid())
        return {};
    // Measured from m_now, so the text stays the same between two calls of setNow; an invalid
    // m_now falls back to the current time.
    return kitRelativeTimeText(m_date, m_now.isValid() ? m_now : QDateTime::currentDateTimeUtc());
}

QString KitListRowModel::accessibilityLabel() const
{
    // The age is taken from the system clock at each call, not from m_now. Without a valid date
    // the time is empty.
    const QString time = m_date.isValid() ? kitRelativeTimeText(m_date, QDateTime::currentDateTimeUtc()) : QString();
    return kitRowAccessibilityLabel(m_title, m_pinned, m_badge, m_status, m_summary, time);
}
