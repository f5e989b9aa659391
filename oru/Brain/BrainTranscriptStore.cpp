/*
 * Keeps transcribed windows in the transcripts table, one row for each content hash, engine and
 * window number. Reading and writing pass through the same check of times, so a row that could not
 * have been stored is not handed out either. The two sides treat trouble differently: a row that
 * cannot be read or decoded becomes a miss, while a failing write is rolled back and thrown to the
 * caller. Whether a stored window fits the wanted one is a separate comparison, which cachedWindow
 * does not make.
 */
#include "oru/Brain/BrainTranscriptStore.h"

#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainLog.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>

namespace BrainTranscriptStore {

namespace {

// cachedWindow reads these columns by position, counted from 0, and binds the parameters in this
// order, counted from 1.
constexpr const char *kSelectWindow = "SELECT window_start, window_end, segments_json FROM transcripts\n"
                                      "WHERE content_hash = ? AND engine = ? AND window_index = ?";

// The conflict clause needs a unique key over exactly these three columns. Storing the same window
// twice then overwrites the row instead of failing.
constexpr const char *kUpsertWindow = "INSERT INTO transcripts(\n"
                                      "    content_hash, engine, window_index, window_start, window_end,\n"
                                      "    text, segments_json, completed_at\n"
                                      ")\n"
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n"
                                      "ON CONFLICT(content_hash, engine, window_index) DO UPDATE SET\n"
                                      "    window_start = excluded.window_start,\n"
                                      "    window_end = excluded.window_end,\n"
                                      "    text = excluded.text,\n"
                                      "    segments_json = excluded.segments_json,\n"
                                      "    completed_at = excluded.completed_at";

// A time a recording can hold: finite, and small enough that every later
// conversion to whole seconds fits.
bool isUsableTime(double seconds)
{
    return std::isfinite(seconds) && std::fabs(seconds) <= kLongestTime;
}

// Segments may come in any order and may overlap; each is checked only against the window. With a
// slack of 0.5, a window from 30 to 60 accepts a segment from 29.5 to 60.5 and refuses one
// starting at 29.4. A window without segments passes.
bool timesMakeSense(double start, double end, const QList<BrainAudioSegment> &segments)
{
    if (!isUsableTime(start) || !isUsableTime(end) || start > end)
        return false;
    for (const BrainAudioSegment &segment : segments) {
        if (!isUsableTime(segment.start) || !isUsableTime(segment.end) || segment.start > segment.end)
            return false;
        if (segment.start < start - kTimeSlack || segment.end > end + kTimeSlack)
            return false;
    }
    return true;
}

QString joinedText(const QList<BrainAudioSegment> &segments)
{
    QStringList texts;
    texts.reserve(segments.size());
    for (const BrainAudioSegment &segment : segments)
        texts.append(segment.text);
    return texts.join(u' ');
}

// Turns any coding failure into a BrainError, so storeWindow reports it as the same type as a
// failing database.
QString encodedSegments(const QList<BrainAudioSegment> &segments)
{
    try {
        return QString::fromUtf8(BrainAudioSegment::listToJson(segments));
    } catch (const std::exception &error) {
        qCWarning(BrainLog::log()) << "a transcribed window could not be coded:" << error.what()
                                   << "- the window is not stored";
        throw BrainError::sqlite(QString::fromUtf8(kCouldNotWriteDown));
    }
}

} // namespace

std::optional<CachedWindow> cachedWindow(BrainDatabase &database, const QString &contentHash, const QString &engine,
                                         int index)
{
    // Preparing and binding stay outside the try below, so their errors reach the caller instead
    // of counting as a miss.
    BrainDatabase::Statement select = database.prepare(kSelectWindow);
    select.bindText(1, contentHash);
    select.bindText(2, engine);
    select.bindInteger(3, index);
    // A failing read is a miss: the window is transcribed again and the
    // write that follows reports a database that really is broken.
    bool found = false;
    try {
        found = select.step();
    } catch (const BrainError &error) {
        qCWarning(BrainLog::log()) << "a cached transcript window could not be read:" << error.message()
                                   << "- it is transcribed again";
    }
    if (!found)
        return std::nullopt;
    // The query does not select the window number, so it is taken from the argument.
    CachedWindow cached{BrainAudioWindow{index, select.real(0), select.real(1)}, {}};
    auto segments = BrainAudioSegment::listFromJson(select.text(2).toUtf8());
    if (!segments)
        return std::nullopt;
    // A row damaged into impossible times is treated like one that does not
    // decode, rather than handing them on to the labels and chunks.
    if (!timesMakeSense(cached.window.start, cached.window.end, *segments)) {
        qCWarning(BrainLog::log()) << "a cached transcript window holds impossible times - it is transcribed again";
        return std::nullopt;
    }
    cached.segments = std::move(*segments);
    return cached;
}

bool isReusable(const BrainAudioWindow &stored, const BrainAudioWindow &wanted)
{
    // A difference of exactly kTimeSlack still passes: a stored window from 0 to 30 serves a
    // wanted end of 30.5 but not 30.6.
    return std::fabs(stored.start - wanted.start) <= kTimeSlack && std::fabs(stored.end - wanted.end) <= kTimeSlack;
}

void storeWindow(BrainDatabase &database, int index, const QList<BrainAudioSegment> &segments,
                 const QString &contentHash, const QString &engine, double start, double end)
{
    if (!timesMakeSense(start, end, segments))
        throw BrainError::sqlite(QString::fromUtf8(kTimesMakeNoSense));
    // Coding comes before BEGIN, so a failure here leaves no transaction to undo.
    const QString json = encodedSegments(segments);
    const QString text = joinedText(segments);
    // Milliseconds become seconds with a fraction: 1500 ms is stored as 1.5.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;

    // IMMEDIATE takes the write lock now rather than at the first write. It stands outside the try
    // because a failed BEGIN opened nothing, and a ROLLBACK could then end a transaction of the
    // caller's.
    database.execute("BEGIN IMMEDIATE");
    try {
        {
            // The inner block ends the statement's life before COMMIT runs.
            BrainDatabase::Statement upsert = database.prepare(kUpsertWindow);
            upsert.bindText(1, contentHash);
            upsert.bindText(2, engine);
            upsert.bindInteger(3, index);
            upsert.bindReal(4, start);
            upsert.bindReal(5, end);
            upsert.bindText(6, text);
            upsert.bindText(7, json);
            upsert.bindReal(8, now);
            upsert.finish();
        }
        database.execute("COMMIT");
    } catch (const std::exception &error) {
        qCWarning(BrainLog::log()) << "a transcribed window could not be stored:" << error.what()
                                   << "- the write is rolled back";
        try {
            database.execute("ROLLBACK");
        } catch (const BrainError &rollback) {
            qCWarning(BrainLog::log()) << "rolling back a transcript window failed:" << rollback.message()
                                       << "- the first failure is reported";
        }
        // Rethrows the failure of the write, even when the rollback has failed as well.
        throw;
    }
}

} // namespace BrainTranscriptStore
