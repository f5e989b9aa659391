/*
 * Builds the sentences, date phrases and search results the Memory screens show, and reads the
 * notes folder's catalog for them. The counting lines share one helper for the plural. The date
 * phrases climb from seconds to years, changing from elapsed time to calendar days once a full day
 * has passed. A search runs over documents made from the notes, and its hits are turned back into
 * notes by title. For the left-out lines, load decides once whether titles alone may be read, has
 * the store run the read and wraps the catalog; lines then makes the sentences from it.
 */
#include "oru/Interface/Memory/Notes/MemoryListing.h"

#include "oru/Memory/Store/MemorySearch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/RelativeTime.h"

#include <QHash>

#include <cstdlib>

#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Platform/UserDefaults.h"

namespace {

// Exactly one takes the singular, so zero gives "0 notes".
QString counted(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" note") : QStringLiteral(" notes"));
}

// "in 3 days" / "3 days ago" with the unit's singular for one.
QString unitPhrase(qint64 amount, const char *unit, bool future)
{
    // The sign is dropped because the direction comes in through `future`: -5, "minute" and false
    // give "5 minutes ago".
    const qint64 n = std::llabs(amount);
    const QString words = QString::number(n) + QLatin1Char(' ') + QLatin1String(unit) +
                          (n == 1 ? QString() : QStringLiteral("s"));
    return future ? QStringLiteral("in ") + words : words + QStringLiteral(" ago");
}

// The named phrase for one step of a unit, else the counted phrase.
QString namedOrCounted(qint64 amount, const char *unit, bool future, const char *last, const char *next)
{
    if (std::llabs(amount) == 1)
        return QLatin1String(future ? next : last);
    return unitPhrase(amount, unit, future);
}

} // namespace

QString MemoryListing::keptLine(qsizetype count)
{
    return counted(count) + QStringLiteral(", kept until you delete them");
}

QString MemoryListing::addedLine(qsizetype count)
{
    return QStringLiteral("Added ") + counted(count) + QStringLiteral(" to Memory.");
}

QString MemoryListing::copiedLine(qsizetype count)
{
    return QStringLiteral("Copied ") + counted(count) + QStringLiteral(".");
}

QList<MemoryNote> MemoryListing::matching(const QList<MemoryNote> &notes, const QString &query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return notes;
    QList<MemorySearch::Document> documents;
    documents.reserve(notes.size());
    for (const MemoryNote &note : notes)
        documents.append(MemorySearch::Document{note.title, note.text, note.modified});
    // Hits are matched back by title, so each title keeps its earliest index: titles A, B, A give
    // A at 0 and B at 1, and a hit on the third note shows the first.
    QHash<QString, qsizetype> firstOfTitle;
    firstOfTitle.reserve(notes.size());
    for (qsizetype i = 0; i < notes.size(); ++i)
        if (!firstOfTitle.contains(notes[i].title))
            firstOfTitle.insert(notes[i].title, i);
    QList<MemoryNote> matches;
    QSet<QString> taken;
    // The order of the hits is kept. A title hit twice is listed once, and a hit whose title is
    // not in the map is passed over.
    for (const MemorySearch::Hit &hit : MemorySearch::search(trimmed, documents)) {
        const auto found = firstOfTitle.constFind(hit.title);
        if (found == firstOfTitle.cend() || taken.contains(hit.title))
            continue;
        taken.insert(hit.title);
        matches.append(notes[*found]);
    }
    return matches;
}

namespace MemoryRowDate {

QString relativePhrase(const QDateTime &date, const QDateTime &now, const DisplayCalendar &calendar)
{
    const qint64 seconds = now.secsTo(date);  // positive: in the future
    const bool future = seconds > 0;
    const qint64 span = std::llabs(seconds);
    if (span < 1)
        return QStringLiteral("now");
    if (span < 60)
        return unitPhrase(seconds, "second", future);
    // Units are cut, not rounded: 90 seconds give 1 minute and 3599 seconds give 59. The bound
    // before each division leaves at least one whole unit, so no phrase counts zero.
    if (span < 3600)
        return unitPhrase(seconds / 60, "minute", future);
    if (span < 86400)
        return unitPhrase(seconds / 3600, "hour", future);
    const int days = dayDifference(now, date, calendar);  // positive: date on a later day
    // A full 86400 seconds can still fall within one calendar day, as when a clock change makes
    // the day 25 hours long. That zero becomes one day in the right direction.
    const int dayCount = days == 0 ? (future ? 1 : -1) : days;
    if (std::abs(dayCount) < 7)
        return namedOrCounted(dayCount, "day", future, "yesterday", "tomorrow");
    // Ten days back is -10 / 7 = -1, so "last week"; 14 days back is "2 weeks ago".
    if (std::abs(dayCount) < 30)
        return namedOrCounted(dayCount / 7, "week", future, "last week", "next week");
    const QDate from = calendar.dayOf(now);
    const QDate to = calendar.dayOf(date);
    // Counts month borders crossed, not days. From 1 to 31 January is 30 days but crosses none, so
    // the zero is taken as one step below and reads "last month".
    const int months = (to.year() - from.year()) * 12 + (to.month() - from.month());
    if (std::abs(months) < 12)
        return namedOrCounted(months == 0 ? (future ? 1 : -1) : months, "month", future, "last month", "next month");
    return namedOrCounted(months / 12, "year", future, "last year", "next year");
}

QString dateText(const QDateTime &modified, const QDateTime &now, const DisplayCalendar &calendar)
{
    // Tested before elapsed time: a note changed 20 minutes ago, but before the day turned, reads
    // "Yesterday" and not "20 minutes ago".
    if (dayDifference(modified, now, calendar) == 1)
        return QStringLiteral("Yesterday");
    return relativePhrase(modified, now, calendar);
}

} // namespace MemoryRowDate

namespace MemoryReads {

MemoryCatalog readCatalog(MemoryStore &store)
{
    return store.loadCatalog();
}

MemoryCatalog readCatalogOrTitles(MemoryStore &store, bool titlesOnly)
{
    return titlesOnly ? store.listTitles() : store.loadCatalog();
}

} // namespace MemoryReads

QStringList MemoryLeftOut::lines(bool named, const QLocale &locale) const
{
    QStringList lines;
    // Either field alone brings a line. Titles are listed only when there are some and `named`
    // allows it; otherwise the sentence tells of left-out notes without naming them.
    if (!catalog.omitted.isEmpty() || catalog.omittedUnnamed > 0) {
        if (!catalog.omitted.isEmpty() && named)
            lines.append(QStringLiteral("Past 500 notes or 5 MB, search reads the newest. Left out: ") +
                         catalog.omitted.join(QStringLiteral(", ")) + QStringLiteral("."));
        else
            lines.append(QStringLiteral("Past 500 notes or 5 MB, search reads the newest, and some notes are left out."));
    }
    if (catalog.unlisted > 0)
        lines.append(QStringLiteral("Only notes at the top of your notes folder are read, so subfolders and files "
                                    "that cannot be notes (too long, or holding text O.ru reserves) are left out."));
    if (catalog.beyondListing > 0)
        lines.append(beyondListingLine(catalog.beyondListing, locale));
    return lines;
}

QString MemoryLeftOut::beyondListingLine(qsizetype count, const QLocale &locale)
{
    return QStringLiteral("Only the first ") + locale.toString(5000) +
           QStringLiteral(" items in your notes folder are read. ") + locale.toString(qint64(count)) +
           QStringLiteral(" more were left unread.");
}

QCoro::Task<std::optional<MemoryLeftOut>> MemoryLeftOut::load(MemoryStore &store, MemoryLock &lock)
{
    // Decided here, before the read: while Memory is locked no note is read.
    const bool titlesOnly = MemoryLock::lockSettingOn(UserDefaults::standard()) && !lock.unlockedThisLaunch();
    // Carries the decision by value, so the read itself does not consult the lock. The store is
    // held by reference and must outlive the task.
    auto read = [&store, titlesOnly] { return MemoryReads::readCatalogOrTitles(store, titlesOnly); };
    try {
        MemoryCatalog catalog = co_await store.runAfterRecovery(read);
        co_return MemoryLeftOut{std::move(catalog)};
    } catch (const std::exception &failure) {
        // A std::exception ends here as a log line and an empty result; anything else passes on to
        // the awaiting caller.
        qWarning("the notes folder could not be read for its left-out lines: %s - none is shown", failure.what());
        co_return std::nullopt;
    }
}
