#pragma once
// The one owner of dictation into other programs: the person's settings
// (on or off, hold or press-to-toggle, the shortcut, the transcription
// route), the engine and the shortcut monitor; whether a dictation may
// start now, and in one line what is missing; the status line of the menu.
//
// Settings live under "oru-dictation-enabled", "oru-dictation-sticky",
// "oru-dictation-transcription-route" and the shortcut's keys; each is
// written when it changes. The cloud route needs the AI-data consent
// ("oru-ai-data-consent-v3" reads "allowed"); the local route needs the
// local model to be ready. Interface thread.
#include "oru/Dictation/DictationHotkey.h"
#include "oru/Dictation/DictationShortcut.h"
#include "oru/Dictation/DictationVocabulary.h"
#include "oru/Dictation/SystemDictationEngine.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

class DictationController : public QObject
{
    Q_OBJECT
public:
    enum class Readiness { off, needsAccessibility, willRequestMicrophone, needsMicrophone, needsCloudConsent,
                           needsLocalModel, ready };
    enum class MicrophoneAccess { notDetermined, authorized, denied };

    struct Parts
    {
        UserDefaults *defaults = nullptr; // null: the standard settings
        std::unique_ptr<SystemDictationEngine> engine;
        std::unique_ptr<DictationHotkey> hotkey;
        std::function<bool()> localModelReady;    // null: the installed local model
        std::function<MicrophoneAccess()> microphone; // null: authorized
        std::function<QString()> consent;           // null: the standard settings' consent
        std::function<void(const QString &)> removeLeftovers; // null: nothing to remove
        std::function<void()> openAccessibilitySettings;
        std::function<void(const QString &)> copyToClipboard;
        // The other shortcut (Speak Selection's), which this one may not take.
        std::function<std::optional<DictationShortcut>()> otherShortcut;
    };

    explicit DictationController(Parts parts, QObject *parent = nullptr);
    ~DictationController() override;

    static constexpr const char *kEnabledKey = "oru-dictation-enabled";
    static constexpr const char *kConsentKey = "oru-ai-data-consent-v3";

    bool isEnabled() const { return m_enabled; }
    bool stickyHotkey() const { return m_sticky; }
    DictationShortcut shortcut() const { return m_shortcut; }
    DictationRoute transcriptionRoute() const { return m_route; }
    const std::optional<DictationFeedback> &controllerFeedback() const { return m_feedback; }
    bool activated() const { return m_activated; }
    bool menuDrivenSession() const { return m_menuDriven; }
    bool hasAccessibilityPermission() const { return m_accessibility; }
    SystemDictationEngine &engine() { return *m_engine; }
    const SystemDictationEngine &engine() const { return *m_engine; }
    DictationHotkey &hotkey() { return *m_hotkey; }

    void activate();
    void refreshAccessibilityPermission();
    void setEnabled(bool enabled, bool prompt);
    void setStickyHotkey(bool sticky);
    void setTranscriptionRoute(DictationRoute route);
    Readiness readiness() const;
    QString readinessLine() const;
    QString menuStatusText() const;
    void requestAccessibility();
    void startOrStopFromMenu();
    void copyLastDictation();
    void beginShortcutCapture(std::function<void(const DictationCaptureEvent &)> callback);
    // At quit: a dictation is dropped without a word and the shortcut removed.
    void shutDown();

    // The shortcut was pressed or released, or a program was started with
    // "--dictate" (a press in toggle mode).
    void handleShortcutPress();
    void handleShortcutRelease();
    void handleExternalToggle();

signals:
    void updated();

private:
    void installShortcut(bool prompt);
    bool canStartDictation();
    void refuse(const QString &sentence);
    void setControllerFeedback(std::optional<DictationFeedback> feedback);
    void handleCapturedShortcut(const DictationCaptureEvent &event, const DictationShortcut &previous,
                                const std::function<void(const DictationCaptureEvent &)> &callback);
    UserDefaults &defaults() const;
    QString consent() const;
    MicrophoneAccess microphone() const;
    bool localModelReady() const;

    Parts m_parts;
    std::unique_ptr<SystemDictationEngine> m_engine;
    std::unique_ptr<DictationHotkey> m_hotkey;
    bool m_enabled = false;
    bool m_sticky = true;
    DictationShortcut m_shortcut;
    DictationRoute m_route = DictationRoute::cloud;
    std::optional<DictationFeedback> m_feedback;
    bool m_activated = false;
    bool m_menuDriven = false;
    bool m_accessibility = false;
};
