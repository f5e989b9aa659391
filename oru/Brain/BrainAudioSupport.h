#pragma once
// Whether the recordings of linked folders can be transcribed, and the work
// an index job leaves for transcription.
//
// The person switches transcription on with the setting
// "oru-brain-audio-transcription". Recordings are transcribed with the local
// speech model once it is installed; until then they are listed and wait
// (modelMissing).
#include "oru/Brain/BrainRecords.h"

#include "oru/Chat/BrainConnection.h"

#include <QList>
#include <QString>
#include <QUrl>

class UserDefaults;

namespace BrainAudioSupport {

inline constexpr const char *kSettingKey = "oru-brain-audio-transcription";

enum class Availability {
    ready,        // the local engine can transcribe
    disabled,     // the person has not switched transcription on: recordings are not even listed
    modelMissing, // switched on, but no local model: recordings are listed and wait
};

// The availability the setting gives (absent or off: disabled). Reads the
// installed settings store when none is given. Safe on any thread.
Availability availability(const UserDefaults *defaults = nullptr);

} // namespace BrainAudioSupport

// A recording an index job found new or changed; it waits for transcription.
struct BrainPendingRecording
{
    QUrl file;
    QString relativePath;
    bool operator==(const BrainPendingRecording &) const = default;
};

// The transcription runs: after a folder's text is indexed its waiting
// recordings are transcribed one after another on the brain queue, their
// outcomes counted, the run's totals written into the folder's index and
// its status published; a run cut short (heat, battery, a busy model) is
// tried again 900 s later. One run per folder is current; a newer one makes
// the older one's remaining work do nothing.
namespace BrainAudioRuns {

inline constexpr int kRetrySeconds = 900;

// Brain queue only. Starts a run over the folder's recordings (replacing
// what it had waiting); `textCompleted` is what the index job that found
// them had accounted for.
void start(const BrainConnection &connection, const QList<BrainPendingRecording> &recordings,
           qint64 textCompleted = 0);
// The recordings of a folder that have no final outcome yet.
QList<BrainPendingRecording> waiting(const QString &connectionKey);
// Whether a retry of the folder is scheduled.
bool retryPending(const QString &connectionKey);
// Forgets a folder's waiting recordings (its index is being removed).
void drop(const QString &connectionKey);
void dropAll();

} // namespace BrainAudioRuns
