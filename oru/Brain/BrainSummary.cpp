/*
 * Gathers what an index records about itself into one summary: row counts from its tables, scan
 * and job facts from its stored meta texts. The parsers turn missing or malformed text into zero,
 * off, none or no date, so a damaged value costs one field and not the whole summary. Failing to
 * read the main counts is passed on to the caller, while failing to count silent recordings is
 * not. No transaction is opened here, so a caller that needs all the values from one moment must
 * hold one.
 */
#include "oru/Brain/BrainSummary.h"

#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainError.h"
#include "oru/Brain/BrainLog.h"
#include "oru/Platform/Log.h"

#include <cmath>
#include <limits>

namespace {

// The four counts in one statement, so that they describe one moment of the
// index even while a job commits between reads.
constexpr const char *kCountsSql = "SELECT\n"
                                   "    (SELECT COUNT(*) FROM documents\n"
                                   "        WHERE index_complete = 1 AND metadata != 'transcript no-speech'),\n"
                                   "    (SELECT COUNT(*) FROM edges WHERE kind != 'folder'),\n"
                                   "    (SELECT COUNT(*) FROM chunks c JOIN documents d ON d.id = c.doc_id\n"
                                   "        WHERE d.index_complete = 1),\n"
                                   "    (SELECT COUNT(*) FROM sections s JOIN documents d ON d.id = s.doc_id\n"
                                   "        WHERE d.index_complete = 1)";

// The counterpart of the metadata test in the counts above: silent recordings are left out of the
// documents and added to the unreadable files, so the two texts must stay equal.
constexpr const char *kNoSpeechSql = "SELECT COUNT(*) FROM documents WHERE metadata = 'transcript no-speech'";

// Recordings in which no speech was found count among the unreadable files;
// a failure to count them must not hide the rest of the summary.
qint64 noSpeechCount(BrainDatabase &database)
{
    try {
        BrainDatabase::Statement statement = database.prepare(kNoSpeechSql);
        return statement.step() ? statement.integer(0) : 0;
    } catch (const BrainError &error) {
        qCInfo(BrainLog::log()) << "Could not count silent recordings; counting none:" << Log::masked(error.description());
        return 0;
    }
}

bool isFlagOn(const std::optional<QString> &value)
{
    // Only the exact text 1 is on; a missing value, "true" or " 1" is off.
    return value && *value == QLatin1String("1");
}

} // namespace

// These words are the ones audioPressureFromRawValue recognises, so both functions must change
// together.
QString rawValue(BrainAudioPressure pressure)
{
    switch (pressure) {
    case BrainAudioPressure::thermal:
        return QStringLiteral("thermal");
    case BrainAudioPressure::battery:
        return QStringLiteral("battery");
    case BrainAudioPressure::none:
        break;
    }
    return QStringLiteral("none");
}

BrainAudioPressure audioPressureFromRawValue(const std::optional<QString> &raw)
{
    if (!raw)
        return BrainAudioPressure::none;
    if (*raw == QLatin1String("thermal"))
        return BrainAudioPressure::thermal;
    if (*raw == QLatin1String("battery"))
        return BrainAudioPressure::battery;
    // An unknown word, or a known one in other letter case, reads as none.
    return BrainAudioPressure::none;
}

namespace BrainSummary {

// Reads one optional sign and then plain digits up to the end. Texts such as "12a", " 12" or "+"
// give 0, which callers cannot tell from a stored 0.
qint64 wholeNumber(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return 0;
    const QString &text = *value;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
    }
    if (i == text.size())
        return 0;
    // Accumulated towards the negative side, which reaches one further, so
    // that the smallest 64-bit value still reads.
    qint64 result = 0;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Compared by code so that only ASCII digits pass; digits of other scripts would give
        // wrong values in the subtraction below.
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c - u'0';
        // Tested before multiplying, as signed overflow is undefined. At -922337203685477580 a
        // further 8 fits and lands exactly on the minimum, while for a 9 the bound becomes
        // -922337203685477579 and the text is refused.
        if (result < (kMin + digit) / 10)
            return 0;
        result = result * 10 - digit;
    }
    if (negative)
        return result;
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus gives 0.
    if (result == kMin)
        return 0;
    return -result;
}

std::optional<QDateTime> storedDate(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    // Surrounding blanks are no part of a number we wrote.
    if (value->front().isSpace() || value->back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double seconds = value->toDouble(&ok);
    // The conversion accepts words such as "inf" and "nan", so success alone does not prove a
    // usable number.
    if (!ok || !std::isfinite(seconds))
        return std::nullopt;
    // Beyond what a date can hold is no date.
    if (std::fabs(seconds) > 1e14)
        return std::nullopt;
    // The limit above keeps the product within 1e17, well inside 64 bits. For example,
    // 1700000000.25 becomes 1700000000250 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

BrainDatabaseSummary summary(BrainDatabase &database)
{
    BrainDatabaseSummary result;
    {
        BrainDatabase::Statement counts = database.prepare(kCountsSql);
        // A select of counts yields a row even on empty tables, so no row means the read failed.
        if (!counts.step())
            throw BrainError::sqlite(QString::fromUtf8(BrainError::kCouldNotReadStatus));
        result.documentCount = counts.integer(0);
        result.linkCount = counts.integer(1);
        result.chunkCount = counts.integer(2);
        result.sectionCount = counts.integer(3);
    }

    // The older key is consulted only when the first is missing; a first value that is present but
    // malformed gives no date.
    std::optional<QString> lastIndexed = database.metaValue(QStringLiteral("last_indexed"));
    if (!lastIndexed)
        lastIndexed = database.metaValue(QStringLiteral("last_full_scan"));
    result.lastIndexed = storedDate(lastIndexed);
    result.truncated = isFlagOn(database.metaValue(QStringLiteral("scan_truncated")));
    result.oversizedDocumentCount = wholeNumber(database.metaValue(QStringLiteral("scan_oversize_skipped")));
    const qint64 unreadable = wholeNumber(database.metaValue(QStringLiteral("scan_unreadable")));
    const qint64 audioUnreadable = wholeNumber(database.metaValue(QStringLiteral("scan_audio_unreadable")));
    result.longMediaCount = wholeNumber(database.metaValue(QStringLiteral("scan_media_too_long")));
    result.audioEngineFailed = isFlagOn(database.metaValue(QStringLiteral("scan_audio_failed")));
    result.audioDeferred = audioPressureFromRawValue(database.metaValue(QStringLiteral("scan_audio_deferred")));
    // Kept as raw text; BrainStatus::storedStatus compares it with "running".
    result.jobState = database.metaValue(QStringLiteral("index_job_state"));
    result.jobCompleted = wholeNumber(database.metaValue(QStringLiteral("index_job_completed")));
    result.jobTotal = wholeNumber(database.metaValue(QStringLiteral("index_job_total")));

    // Saturating: the meta values come from disk and may be anything.
    qint64 sum = 0;
    for (qint64 part : {unreadable, audioUnreadable, noSpeechCount(database)}) {
        // On overflow the builtin leaves a wrapped sum, which is replaced by the limit on the side
        // of the part just added: the maximum plus 1 stays at the maximum.
        if (__builtin_add_overflow(sum, part, &sum))
            sum = part > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    result.unreadableDocumentCount = sum;

    result.indexByteCount = database.indexByteCount();
    result.repository = database.repository();
    return result;
}

} // namespace BrainSummary
