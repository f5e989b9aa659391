#include "oru/Platform/RelativeTime.h"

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

// Formats with an ICU pattern in the calendar's zone and the locale.
QString formatPattern(const QDateTime &date, const DisplayCalendar &calendar, const QLocale &locale,
                      const QString &pattern)
{
    const QByteArray loc = icuLocaleId(locale);
    const QString zone = icuZoneId(calendar);
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat *fmt = udat_open(UDAT_PATTERN, UDAT_PATTERN, loc.constData(),
                                 reinterpret_cast<const UChar *>(zone.utf16()), int32_t(zone.size()),
                                 reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()), &status);
    if (U_FAILURE(status))
        return {};
    // Gregorian throughout, whatever the locale's default calendar.
    UChar out[256];
    const int32_t n = udat_format(fmt, UDate(date.toMSecsSinceEpoch()), out, 256, nullptr, &status);
    udat_close(fmt);
    if (U_FAILURE(status))
        return {};
    return QString(reinterpret_cast<const QChar *>(out), n);
}

// Formats from a localized template (skeleton such as "MMMd").
QString formatTemplate(const QDateTime &date, const DisplayCalendar &calendar, const QLocale &locale,
                       const QString &skeleton)
{
    const QByteArray loc = icuLocaleId(locale);
    UErrorCode status = U_ZERO_ERROR;
    UDateTimePatternGenerator *gen = udatpg_open(loc.constData(), &status);
    if (U_FAILURE(status))
        return {};
    UChar pattern[128];
    const int32_t length = udatpg_getBestPattern(gen, reinterpret_cast<const UChar *>(skeleton.utf16()),
                                                 int32_t(skeleton.size()), pattern, 128, &status);
    udatpg_close(gen);
    if (U_FAILURE(status))
        return {};
    return formatPattern(date, calendar, locale, QString(reinterpret_cast<const QChar *>(pattern), length));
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
