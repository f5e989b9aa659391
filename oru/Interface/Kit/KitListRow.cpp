/*
 * Lookup functions turn raw texts and enum values into a history row's symbol, tint, badge and
 * spoken label, and two objects keep the readings current. The clock arms a single-shot timer for
 * the next minute boundary and emits ticked; a row model is given its time through setNow and
 * words its date against it. The model's setters drop an equal value, store a new one and end in
 * readingsChanged, which emits changed at once and queues a single notice for the spoken label.
 */
#include "oru/Interface/Kit/KitListRow.h"

#include "oru/Platform/RelativeTime.h"

#include <QStringList>
#include <cmath>

namespace {
// Indexed by the enum's value, so the order must match KitRowBadge, and the loop bound in
// kitRowBadgeFromRaw must follow its length.
const char *const kBadgeRaw[] = {"none", "running", "waiting"};
} // namespace

TaskCategory taskCategoryFromRaw(const QString &raw)
{
    return ToolCategories::fromRaw(raw).value_or(TaskCategory::general);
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
    // A given status replaces the badge's text even when it is empty: a running row with an empty
    // status gets an empty item, not "Running".
    if (const auto spoken = status ? status : kitBadgeDefaultStatus(badge))
        items << *spoken;
    items << summary << timeText;
    return items.join(QStringLiteral(", "));
}

QString kitRelativeTimeText(const QDateTime &date, const QDateTime &now, const QLocale &locale)
{
    return relativeTimeText(date, now, DisplayCalendar::current(), locale);
}

qint64 msUntilNextMinute(const QDateTime &now)
{
    const qint64 ms = now.toMSecsSinceEpoch();
    // The second remainder brings times before 1970 into 0..59999: -1 stays -1, then becomes
    // 59999, so 1 ms is left. Exactly on a boundary the result is 60000, not 0, so the clock's
    // timer is not due again at once.
    const qint64 into = ((ms % 60000) + 60000) % 60000;
    return 60000 - into;
}

// ---------------------------------------------------------------- KitMinuteClock

KitMinuteClock::KitMinuteClock(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &KitMinuteClock::tick);
    m_now = QDateTime::currentDateTimeUtc();
    schedule();
}

void KitMinuteClock::setFixedTime(const QDateTime &time)
{
    m_fixed = time;
    if (m_fixed.isValid()) {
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
    // Woken at 12:05:00.030, msUntilNextMinute gives 59970, so 30 ms are taken off and m_now is
    // 12:05:00.000.
    const QDateTime current = QDateTime::currentDateTimeUtc();
    // The tick's time is the start of the minute that just began.
    m_now = QDateTime::fromMSecsSinceEpoch(current.toMSecsSinceEpoch() - (60000 - msUntilNextMinute(current)) % 60000,
                                           Qt::UTC);
    emit ticked();
    schedule();
}

void KitMinuteClock::schedule()
{
    // tick comes through here after emitting, so a handler of ticked that sets a fixed time leaves
    // the timer stopped. Otherwise the wait is measured afresh from the current time, and a late
    // tick does not delay the ones after it.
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
    const TaskCategory v = taskCategoryFromRaw(raw);
    if (v == m_category)
        return;
    m_category = v;
    readingsChanged();
}

void KitListRowModel::setBadge(const QString &raw)
{
    const KitRowBadge v = kitRowBadgeFromRaw(raw);
    if (v == m_badge)
        return;
    m_badge = v;
    readingsChanged();
}

void KitListRowModel::setTitle(const QString &v)
{
    if (v == m_title)
        return;
    m_title = v;
    readingsChanged();
}

void KitListRowModel::setSummary(const QString &v)
{
    if (v == m_summary)
        return;
    m_summary = v;
    readingsChanged();
}

void KitListRowModel::setDate(const QDateTime &v)
{
    if (v == m_date)
        return;
    m_date = v;
    // dateText has its own notify signal, so changed alone would leave a binding to it stale.
    emit dateTextChanged();
    readingsChanged();
}

void KitListRowModel::setPinned(bool v)
{
    if (v == m_pinned)
        return;
    m_pinned = v;
    readingsChanged();
}

void KitListRowModel::setHighlighted(bool v)
{
    if (v == m_highlighted)
        return;
    m_highlighted = v;
    readingsChanged();
}

QVariant KitListRowModel::status() const
{
    return m_status ? QVariant(*m_status) : QVariant();
}

void KitListRowModel::setStatus(const QVariant &v)
{
    std::optional<QString> s;
    // An absent value leaves s without a text, and the label then falls back to the badge's
    // default.
    if (v.isValid() && !v.isNull())
        s = v.toString();
    setStatusText(s);
}

void KitListRowModel::setStatusText(const std::optional<QString> &v)
{
    if (v == m_status)
        return;
    m_status = v;
    readingsChanged();
}

void KitListRowModel::setNow(const QDateTime &v)
{
    if (v == m_now)
        return;
    m_now = v;
    emit dateTextChanged();
    readingsChanged();
}

void KitListRowModel::readingsChanged()
{
    emit changed();
    if (m_labelNoticeQueued)
        return;
    // Five setters called in a row emit changed five times but queue one label notice. The flag is
    // cleared before that notice is emitted, so a change made by one of its handlers queues
    // another. With this as the context, the call is dropped if the row is destroyed first.
    m_labelNoticeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_labelNoticeQueued = false;
            emit accessibilityLabelChanged();
        },
        Qt::QueuedConnection);
}

QString KitListRowModel::dateText() const
{
    if (!m_date.isValid())
        return {};
    return kitRelativeTimeText(m_date, m_now.isValid() ? m_now : QDateTime::currentDateTimeUtc());
}

QString KitListRowModel::accessibilityLabel() const
{
    // Reads the clock rather than m_now, so the two texts can differ: for a date of 12:04:30 and a
    // tick of 12:05:00, a label read at 12:05:40 says "1 min ago" while dateText still says "Just
    // now".
    const QString time = m_date.isValid() ? kitRelativeTimeText(m_date, QDateTime::currentDateTimeUtc()) : QString();
    return kitRowAccessibilityLabel(m_title, m_pinned, m_badge, m_status, m_summary, time);
}
