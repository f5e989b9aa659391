#pragma once
// Speech played faster without raising its voice: decoded samples (mono
// 32-bit float at the player's rate) shortened by a factor while their pitch
// stays where it was, the way a person who talks faster still sounds like
// themselves.
//
// A few milliseconds per sentence: callers run it off the interface thread.
// Thread-safe.
#include <QByteArray>

namespace SpeechTempo {

// The samples said `speed` times as fast (1.0: unchanged). A speed that is
// not a finite number above zero, or empty samples, give the samples back
// unchanged.
QByteArray stretch(const QByteArray &samples, double speed, int sampleRate);

} // namespace SpeechTempo
