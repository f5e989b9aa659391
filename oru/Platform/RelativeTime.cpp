#include "oru/Platform/RelativeTime.h"

#include <QHash>

#include <optional>

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

namespace {

// The ICU locale of `locale` with the Gregorian calendar whatever the
// locale's default (a Thai or Japanese locale would otherwise count years in
// its own era).
QByteArray icuLocaleId(const QLocale &locale)
{
    return locale.name().toLatin1() + "@calendar=gregorian";
}

QString icuZoneId(const DisplayCalendar &calendar)
{
    return QString::fromUtf8(calendar.timeZone.isValid() ? calendar.timeZone.id() : QByteArray("UTC"));
}

// Opening an ICU formatter or pattern generator reads the locale's data and
// costs far more than formatting with it (about a millisecond against a few
// microseconds), and a list draws many dates in a few patterns: each thread
// keeps the ones it opened, closed when it ends.
class FormatterCache
{
public:
    FormatterCache() = default;
    FormatterCache(const FormatterCache &) = delete;
    FormatterCache &operator=(const FormatterCache &) = delete;
    ~FormatterCache() { clear(); }

    // The formatter for the pattern in the zone and locale; null when ICU refuses them.
    UDateFormat *formatter(const QByteArray &loc, const QString &zone, const QString &pattern)
    {
        const QString key = QString::fromLatin1(loc) + QChar(0) + zone + QChar(0) + pattern;
        if (const auto kept = m_formats.constFind(key); kept != m_formats.cend())
            return *kept;
        UErrorCode status = U_ZERO_ERROR;
        UDateFormat *fmt = udat_open(UDAT_PATTERN, UDAT_PATTERN, loc.constData(),
                                     reinterpret_cast<const UChar *>(zone.utf16()), int32_t(zone.size()),
                                     reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()),
                                     &status);
        if (U_FAILURE(status)) {
            if (fmt)
                udat_close(fmt);
            return nullptr;
        }
        if (m_formats.size() >= kMostKept)
            clear();
        m_formats.insert(key, fmt);
        return fmt;
    }

    // The locale's best pattern for a skeleton; nothing when ICU has none.
    std::optional<QString> bestPattern(const QByteArray &loc, const QString &skeleton)
    {
        const QString key = QString::fromLatin1(loc) + QChar(0) + skeleton;
        if (const auto kept = m_patterns.constFind(key); kept != m_patterns.cend())
            return *kept;
        UErrorCode status = U_ZERO_ERROR;
        UDateTimePatternGenerator *gen = udatpg_open(loc.constData(), &status);
        if (U_FAILURE(status)) {
            if (gen)
                udatpg_close(gen);
            return std::nullopt;
        }
        UChar pattern[128];
        const int32_t length = udatpg_getBestPattern(gen, reinterpret_cast<const UChar *>(skeleton.utf16()),
                                                     int32_t(skeleton.size()), pattern, 128, &status);
        udatpg_close(gen);
        if (U_FAILURE(status))
            return std::nullopt;
        if (m_patterns.size() >= kMostKept)
            m_patterns.clear();
        const QString found(reinterpret_cast<const QChar *>(pattern), length);
        m_patterns.insert(key, found);
        return found;
    }

private:
    // Locales, zones and patterns in use at once are few; a thread that
    // goes through many starts afresh rather than growing without end.
    static constexpr qsizetype kMostKept = 64;

    void clear()
    {
        for (UDateFormat *fmt : std::as_const(m_formats))
            udat_close(fmt);
        m_formats.clear();
    }

    QHash<QString, UDateFormat *> m_formats;
    QHash<QString, QString> m_patterns;
};

FormatterCache &formatterCache()
{
    thread_local FormatterCache cache;
    return cache;
}

// Formats with an ICU pattern in the calendar's zone and the locale.
QString formatPattern(const QDateTime &date, const DisplayCalendar &calendar, const QLocale &locale,
                      const QString &pattern)
{
    UDateFormat *fmt = formatterCache().formatter(icuLocaleId(locale), icuZoneId(calendar), pattern);
    if (!fmt)
        return {};
    // Gregorian throughout, whatever the locale's default calendar.
    UErrorCode status = U_ZERO_ERROR;
    UChar out[256];
    const int32_t n = udat_format(fmt, UDate(date.toMSecsSinceEpoch()), out, 256, nullptr, &status);
    if (U_FAILURE(status))
        return {};
    return QString(reinterpret_cast<const QChar *>(out), n);
}

// Formats from a localized template (skeleton such as "MMMd").
QString formatTemplate(const QDateTime &date, const DisplayCalendar &calendar, const QLocale &locale,
                       const QString &skeleton)
{
    const auto pattern = formatterCache().bestPattern(icuLocaleId(locale), skeleton);
    if (!pattern)
        return {};
    return formatPattern(date, calendar, locale, *pattern);
}

} // namespace

DisplayCalendar DisplayCalendar::current()
{
    return DisplayCalendar{QTimeZone::systemTimeZone()};
}

QDate DisplayCalendar::dayOf(const QDateTime &date) const
{
    return date.toTimeZone(timeZone).date();
}

int dayDifference(const QDateTime &a, const QDateTime &b, const DisplayCalendar &calendar)
{
    if (!a.isValid() || !b.isValid())
        return 0;
    return int(calendar.dayOf(a).daysTo(calendar.dayOf(b)));
}

QString relativeTimeText(const QDateTime &date, const QDateTime &now, const DisplayCalendar &calendar,
                         const QLocale &locale)
{
    const qint64 s = date.secsTo(now);
    if (s < 60)
        return QStringLiteral("Just now");
    if (s < 3600)
        return QString::number(s / 60) + QStringLiteral(" min ago");
    const int d = dayDifference(date, now, calendar);
    if (d == 1)
        return QStringLiteral("Yesterday");
    if (d == 0)
        return QString::number(s / 3600) + QStringLiteral(" hr ago");
    if (d >= 2 && d <= 6)
        return formatPattern(date, calendar, locale, QStringLiteral("EEEE"));
    const bool sameYear = calendar.dayOf(date).year() == calendar.dayOf(now).year();
    return formatTemplate(date, calendar, locale, sameYear ? QStringLiteral("MMMd") : QStringLiteral("yMMMd"));
}
