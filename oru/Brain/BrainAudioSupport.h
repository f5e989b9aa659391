#pragma once
// Whether the recordings of linked folders can be transcribed, and the work
// an index job leaves for transcription.
//
// The person switches transcription on with the setting
// "oru-brain-audio-transcription". Until the local speech model is part of
// this program, switching it on makes recordings wait (modelMissing): they
// are listed and kept for the transcription that a later version runs, but
// nothing transcribes them yet.
#include "oru/Brain/BrainRecords.h"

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

// What happens to the recordings a job leaves. Transcription is not part of
// this program yet: the default keeps the latest list of each folder so the
// transcription can start from it, and transcribes nothing.
namespace BrainAudioRuns {

// Hands a folder's waiting recordings over (replacing what it had waiting).
void start(const QString &connectionKey, const QList<BrainPendingRecording> &recordings);
// The recordings a folder has waiting.
QList<BrainPendingRecording> waiting(const QString &connectionKey);
// Forgets a folder's waiting recordings (its index is being removed).
void drop(const QString &connectionKey);
void dropAll();

} // namespace BrainAudioRuns
