#pragma once
// What the menu-bar item reads of system-wide dictation, Speak Selection and
// the device link, and the commands it hands them.
//
// Replaceable: those subsystems install their controllers behind this
// interface (StatusMenuSources::install) and announce every change through
// StatusMenuSourcesNotice; tests install fakes. With nothing installed
// dictation and Speak Selection are off and idle, nothing was dictated, the
// link reports "O.ru is running", and every command does nothing.
// Main thread.
#include "oru/Platform/ServiceSlot.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

enum class DictationReadiness { off, needsAccessibility, microphoneNotAsked, microphoneDenied, needsCloudConsent,
                                localModelNotReady, ready };
enum class DictationEngineState { idle, requestingPermission, recording, transcribing };
enum class TranscriptionRoute { cloud, local };
enum class SpeakState { idle, fetching, speaking };
enum class SpeakReadiness { off, needsAccessibility, needsCloudConsent, ready };

struct VoiceFeedback {
    enum class Kind { information, warning, error };
    Kind kind = Kind::information;
    QString message;
    bool operator==(const VoiceFeedback &) const = default;
};

// One reading of every value the menu mirrors.
struct VoiceStatus {
    bool dictationEnabled = false;
    TranscriptionRoute route = TranscriptionRoute::cloud;
    std::optional<VoiceFeedback> controllerFeedback;
    DictationReadiness dictationReadiness = DictationReadiness::off;
    QString dictationStatusText = QStringLiteral("Dictation off");
    DictationEngineState engineState = DictationEngineState::idle;
    std::optional<VoiceFeedback> engineFeedback;
    std::optional<QString> lastTranscript;
    SpeakState speakState = SpeakState::idle;
    std::optional<VoiceFeedback> speakFeedback;
    SpeakReadiness speakReadiness = SpeakReadiness::off;
    QString speakStatusText;
    bool operator==(const VoiceStatus &) const = default;
};

// Told by the installed controllers whenever a value above changed.
class StatusMenuSourcesNotice : public QObject
{
    Q_OBJECT
public:
    static StatusMenuSourcesNotice &shared();
    void announce() { emit changed(); }
    // "oru-voice-session-began": a voice conversation started; Speak
    // Selection falls silent for it.
    void announceVoiceSessionBegan() { emit voiceSessionBegan(); }
signals:
    void changed();
    void voiceSessionBegan();
};

class StatusMenuSources
{
public:
    virtual ~StatusMenuSources() = default;

    virtual VoiceStatus voice() const { return {}; }

    // Installs both global shortcuts and reads the permissions once per
    // process, at the end of the launch.
    virtual void activateControllers() {}
    // At quit: a recording is cancelled without a message, both shortcuts are
    // removed and both controllers read as not activated.
    virtual void shutDown() {}
    // The device link's one-line status.
    virtual QString linkStatus() const { return QStringLiteral("O.ru is running"); }

    // Both controllers ask the desktop again whether they may watch the keyboard.
    virtual void refreshAccessibilityPermission() {}
    virtual void setDictationEnabled(bool enabled, bool fromMenu)
    {
        Q_UNUSED(enabled);
        Q_UNUSED(fromMenu);
    }
    virtual void toggleDictationFromMenu() {}
    virtual void copyLastDictation() {}
    virtual void setTranscriptionRoute(TranscriptionRoute route) { Q_UNUSED(route); }
    virtual void requestDictationAccessibility() {}
    virtual void toggleSpeakFromMenu() {}
    virtual void requestSpeakAccessibility() {}
    virtual void stopSpeaking() {}
    // Opens the desktop's microphone privacy settings, where there are some.
    virtual void openMicrophoneSettings() {}

    static std::shared_ptr<StatusMenuSources> shared() { return InterfaceSlot<StatusMenuSources>::get(); }
    // Replaces the controllers (nullptr restores "all off") and tells the menu.
    static void install(std::shared_ptr<StatusMenuSources> sources)
    {
        InterfaceSlot<StatusMenuSources>::install(std::move(sources));
        StatusMenuSourcesNotice::shared().announce();
    }
};
