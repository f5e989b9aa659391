#pragma once
// Who is using the computer's audio, so that a voice sample never talks over
// the program's own recording or speech.
//
// Every part that records or speaks (dictation, a meeting, reading aloud, a
// voice conversation) claims the audio before it starts and gives the claim
// back when it is done. A claim stops a sample that is playing at once, and
// no sample starts while any claim is held. One owner holds at most one
// claim, however often it claims. Thread-safe: every step runs under one
// lock, which is never held while waiting on anything else.
#include <QObject>

#include <functional>
#include <mutex>
#include <set>

class AudioClaims
{
public:
    // The one process-wide set.
    static AudioClaims &shared();

    // Claims the audio for `owner` and stops the sample playing, if any.
    void claim(const void *owner);
    // Gives the claim back; a claim never made changes nothing.
    void release(const void *owner);
    // Stops the sample playing; claims are untouched.
    void stopPreview();
    bool claimed() const;

    // Starts a sample through `play` only while no claim is held, atomically
    // with the claims; `stop` is what stops it later. False: nothing started.
    bool startPreview(const std::function<void()> &play, std::function<void()> stop);

private:
    mutable std::mutex m_lock;
    std::set<const void *> m_owners;
    std::function<void()> m_stopPlaying;
};

// Whether a voice conversation is running; Speak Selection, the voice sample
// and the errands' speak tool stay quiet while it is. Thread-safe.
namespace VoiceSession {
bool live();
void setLive(bool live);
} // namespace VoiceSession

// Told on the interface thread each time a voice conversation begins, so that
// Speak Selection falls silent for it.
class VoiceSessionNotice : public QObject
{
    Q_OBJECT
public:
    static VoiceSessionNotice &shared();
    void announceBegan() { emit began(); }
signals:
    void began();
};
