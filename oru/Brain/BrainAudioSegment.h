#pragma once
// One transcribed stretch of a recording, and how moments of a recording are
// written for people ("0:07", "1:02:03").
#include "oru/Platform/Json.h"

#include <QList>
#include <QString>

struct BrainAudioSegment
{
    double start = 0; // seconds from the start of the recording
    double end = 0;   // seconds
    QString text;

    bool operator==(const BrainAudioSegment &) const = default;

    // {"start": …, "end": …, "text": …}. Throws Json::WriteError later, when
    // written, for a time that is not finite.
    Json::Value toJson() const;
    // Throws Json::TypeError for a missing key or a value of the wrong type.
    static BrainAudioSegment fromJson(const Json::Value &value);

    // A list of segments as one JSON array, as the transcript cache keeps it.
    static QByteArray listToJson(const QList<BrainAudioSegment> &segments);
    // Nothing when the bytes are not such an array.
    static std::optional<QList<BrainAudioSegment>> listFromJson(const QByteArray &json);
};

// A moment of a recording: "%d:%02d" (minutes, seconds) under an hour,
// "%d:%02d:%02d" (hours, minutes, seconds) from an hour on, after rounding to
// whole seconds (halves away from zero). A negative time or one that is not
// a number reads as 0:00; a time beyond the longest label we write (about
// 68 years, including infinity) reads as that longest label rather than
// overflowing.
QString brainAudioTimeLabel(double seconds);
