#pragma once
// The cache of transcribed recording windows in a folder's index. A
// recording is transcribed one fixed window at a time; each finished window
// is kept under the recording's content hash, the speech engine and the
// window's number, so a transcription that was interrupted, repeated, or run
// on a moved or copied recording never transcribes a window twice, while a
// changed recording or another engine starts afresh.
//
// Both operations use the caller's open index and take no lock of their
// own: the caller serialises its use of the index as for every other use.
#include "oru/Brain/BrainAudioSegment.h"

#include <QList>
#include <QString>

#include <optional>

class BrainDatabase;

// One window of a recording.
struct BrainAudioWindow
{
    int index = 0;    // its number within the recording
    double start = 0; // seconds from the start of the recording
    double end = 0;   // seconds

    bool operator==(const BrainAudioWindow &) const = default;
};

namespace BrainTranscriptStore {

// The engine of the local transcription.
inline constexpr const char *kLocalEngine = "whisper-small-local-v1";
// How far a stored window's start and end, and a segment past its window's
// edges, may stray (seconds).
inline constexpr double kTimeSlack = 0.5;
// The longest time a window may name (seconds, about 68 years): every later
// use of a time (labels, chunk times) fits it in a 32-bit count of seconds.
inline constexpr double kLongestTime = 2147483647.0;

inline constexpr const char *kTimesMakeNoSense = "A transcribed window carried times that make no sense.";
inline constexpr const char *kCouldNotWriteDown = "A transcribed window could not be written down.";

struct CachedWindow
{
    BrainAudioWindow window;
    QList<BrainAudioSegment> segments;

    bool operator==(const CachedWindow &) const = default;
};

// The stored window of that recording, engine and number, or nothing when
// none is stored or what is stored does not read back as sound segments
// (that window is then simply transcribed again). Throws BrainError when the
// query cannot be prepared or its values cannot be bound.
std::optional<CachedWindow> cachedWindow(BrainDatabase &database, const QString &contentHash, const QString &engine,
                                         int index);

// Whether a stored window can stand in for the one about to be transcribed:
// its start and end each lie within kTimeSlack of the wanted one's.
bool isReusable(const BrainAudioWindow &stored, const BrainAudioWindow &wanted);

// Stores one finished window, replacing a stored one of the same recording,
// engine and number in every column but the key, with the segment texts
// joined by single spaces and the present time. Refused before the index is
// touched: times that are not finite or beyond kLongestTime, a window that
// starts after it ends, a segment that does, or one that starts more than
// kTimeSlack before its window or ends more than kTimeSlack after it
// (kTimesMakeNoSense); segments that cannot be coded (kCouldNotWriteDown).
// The write is one immediate transaction, rolled back on failure. Throws
// BrainError of kind Sqlite.
void storeWindow(BrainDatabase &database, int index, const QList<BrainAudioSegment> &segments,
                 const QString &contentHash, const QString &engine, double start, double end);

} // namespace BrainTranscriptStore
