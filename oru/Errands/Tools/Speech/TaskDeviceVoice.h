#pragma once
// The app's voice for errands: the system speech synthesizer (Qt
// TextToSpeech through speech-dispatcher) behind TaskSpeaking.
//
// One instance serves every errand (sharedTaskDeviceVoice), so a second
// request while the first is still being said is answered busy instead of
// cutting it off or queueing behind it. Before speaking it asks, in this
// order: is its own speech still going, is the app's voice in use elsewhere
// (`busy`), is the output muted (`muted`).
//
// The synthesizer lives on a thread of its own ("oru-voice"): starting the
// speech service may take a while, and the interface thread must never wait
// for it. Whether the output is muted is read from the sound server
// (PulseAudio, or PipeWire through its PulseAudio service) on a worker,
// within a time limit; an output that cannot be read is not called muted.
#include "oru/Errands/Tools/Speech/TaskSpeak.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The synthesizer as the voice uses it. Made on first use and kept.
class TaskVoiceEngine
{
public:
    virtual ~TaskVoiceEngine() = default;
    // Whether the speech it was last given is still being said. Any thread.
    virtual bool speaking() const = 0;
    // Starts saying `text` in the system voice for `language` (the default
    // voice when there is none for it) and returns at once. After this call
    // speaking() is true until the speech ends or fails.
    virtual void say(const QString &text, const QString &language) = 0;
};

// Interface thread only: its checks and its engine are not shared with
// other threads.
class TaskDeviceVoice final : public TaskSpeaking
{
public:
    using Busy = std::function<bool()>;
    using Muted = std::function<QCoro::Task<bool>()>;
    using EngineMaker = std::function<std::unique_ptr<TaskVoiceEngine>()>;

    // Empty `busy` or `muted`: never busy, never muted. Empty `engine`: the
    // live synthesizer.
    TaskDeviceVoice(Busy busy, Muted muted, EngineMaker engine = {});

    QCoro::Task<TaskSpeakResult> speak(QString text, QString language) override;

private:
    TaskVoiceEngine &engine();

    Busy m_busy;
    Muted m_muted;
    EngineMaker m_makeEngine;
    std::unique_ptr<TaskVoiceEngine> m_engine;
};

// The one voice of the process: busy = deviceVoiceBusy, muted =
// deviceVoiceMuted, the live synthesizer. Made on first use.
std::shared_ptr<TaskDeviceVoice> sharedTaskDeviceVoice();

// Whether the app's own voice is in use elsewhere (a spoken conversation is
// live, or selected text is being read out). The voice part tells it
// through setDeviceVoiceInUse; until it does, the voice is never in use.
bool deviceVoiceBusy();
void setDeviceVoiceInUse(std::function<bool()> inUse);

// Whether the default output is muted or at zero volume, read from the sound
// server within kMuteReadLimit; false when it cannot be read.
QCoro::Task<bool> deviceVoiceMuted();
inline constexpr std::chrono::seconds kMuteReadLimit{2};

// The sound server's default output as read: muted, or its loudest channel
// at zero, is muted; nothing read is not.
bool outputMuted(std::optional<bool> mute, std::optional<quint32> loudestVolume);

// The live synthesizer on its own thread.
std::unique_ptr<TaskVoiceEngine> makeQtVoiceEngine();
