#pragma once
// Where decoded speech is played: clips of mono 24 kHz float samples,
// chained back to back without a gap, each reported once it has been heard.
//
// The live output keeps one sound-server stream open on a thread of its own
// and feeds it from the clips scheduled, silence between them, so that the
// next clip starts on the very sample after the last one and the interface
// thread never waits for the sound server.
#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

class SpeechOutput
{
public:
    virtual ~SpeechOutput() = default;
    // Opens the output when it is not open; false when it cannot play.
    virtual bool ensureRunning() = 0;
    // Plays `samples` after everything scheduled before; `played` runs on the
    // interface thread once the last sample has gone out.
    virtual void schedule(QByteArray samples, std::function<void()> played) = 0;
    // Drops everything scheduled at once; their `played` never runs.
    virtual void stop() = 0;
};

// The live output over Qt Multimedia's default output device. `context`
// lives on the interface thread; the reports of a clip are dropped once it is gone.
std::unique_ptr<SpeechOutput> makeSpeechOutput(QObject *context);
