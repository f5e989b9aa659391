#pragma once
// Speak Selection: reads aloud the text selected in the program in front,
// when the person presses its global shortcut or chooses "Speak Selection"
// in the menu, in the service's voice or this computer's own, at one of four
// speeds. A second press while it fetches or speaks stops it.
//
// One controller owns the feature: its settings (kept in the settings store
// under the "oru-speak-" keys), its own shortcut monitor, the readiness the
// menu and Settings show, the reading's state (idle, fetching, speaking) and
// the one line of feedback for the person.
//
// Every reading carries a generation: each start and each stop adds one, and
// whatever of an older reading comes back late (a capture, a start of sound,
// an end, a failure) finds itself outdated and changes nothing. While a
// reading runs the controller holds the audio claim, so no voice sample plays
// over it.
//
// Interface thread only.
#include "oru/Speech/Playback/SelectionSpeakers.h"
#include "oru/Speech/Selection/KeyShortcut.h"
#include "oru/Speech/Selection/SelectionCapture.h"

#include "oru/Platform/Async.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

class SpeakController : public QObject
{
    Q_OBJECT

public:
    enum class State { idle, fetching, speaking };
    // In the order the settings list them.
    enum class Route { oru, mac };
    enum class Readiness { off, needsAccessibility, needsCloudConsent, ready };

    struct Feedback
    {
        enum class Kind { information, warning, error };
        Kind kind = Kind::information;
        QString message;
        bool operator==(const Feedback &) const = default;
    };

    // What the controller uses of the rest of the program.
    struct Dependencies
    {
        std::function<QCoro::Task<SelectionCapture::Outcome>()> captureSelection;
        std::function<std::unique_ptr<SelectionSpeaker>(Route route, double speed)> makeSpeaker;
        // The cloud-AI consent reads "allowed".
        std::function<bool()> cloudConsent;
        // A system-wide dictation records or transcribes.
        std::function<bool()> dictationBusy;
        std::function<bool()> voiceSessionLive;
        // Opens the desktop's accessibility settings.
        std::function<void()> openAccessibilitySettings;
        // The other feature's shortcut, which this one may not take.
        std::function<std::optional<KeyShortcut>()> dictationShortcut;
    };

    static constexpr const char *kEnabledKey = "oru-speak-enabled";
    static constexpr const char *kRouteKey = "oru-speak-route";
    static constexpr const char *kSpeedKey = "oru-speak-speed";
    static constexpr const char *kKeyCodeKey = "oru-speak-keycode";
    static constexpr const char *kModifiersKey = "oru-speak-modifiers";
    static constexpr const char *kKeyLabelKey = "oru-speak-key-label";

    static const QList<double> &speedChoices();
    static KeyShortcut defaultShortcut();
    static QString rawRoute(Route route);
    static QList<Route> routes();

    SpeakController(UserDefaults &defaults, std::unique_ptr<ShortcutMonitor> monitor, Dependencies dependencies,
                    QObject *parent = nullptr);
    ~SpeakController() override;

    bool isEnabled() const { return m_enabled; }
    const KeyShortcut &shortcut() const { return m_shortcut; }
    Route route() const { return m_route; }
    double speed() const { return m_speed; }
    State state() const { return m_state; }
    const std::optional<Feedback> &feedback() const { return m_feedback; }
    bool hasAccessibilityPermission() const { return m_hasAccessibility; }
    bool activated() const { return m_activated; }
    qint64 generation() const { return m_generation; }
    ShortcutMonitor &monitor() const { return *m_monitor; }

    // Once per run: wires the monitor and watches for the shortcut when on.
    void activate();
    void refreshAccessibilityPermission();
    Readiness readiness() const;
    // The menu's fix when accessibility is missing.
    void requestAccessibility();
    // A press of the shortcut, or the menu's item when it may run.
    void handleShortcutPress();
    QString statusLine() const;

    void setEnabled(bool enabled, bool prompt);
    void setRoute(Route route);
    void setSpeed(double speed);
    // Records a new shortcut; `completion` gets the event the caller acts on.
    void beginShortcutCapture(std::function<void(const ShortcutCaptureEvent &)> completion);
    // Ends any reading at once; the feedback stays.
    void stop();
    // At quit: stops, shuts the monitor down, and reads as not activated.
    void shutDown();

    // The feedback for a speaker's failure (never a cancellation).
    static Feedback feedbackForSpeechError(const std::exception_ptr &error);

    // Told after every change the menu and Settings redraw for.
    std::function<void()> onUpdate;

signals:
    void changed();

private:
    void update();
    void setState(State state);
    void setFeedback(std::optional<Feedback> feedback);
    void installShortcut(bool prompt);
    void startSpeaking();
    QCoro::Task<void> runReading(qint64 generation, Route route, double speed, CancelToken token);
    void speakerStarted(qint64 generation);
    void finishReading(qint64 generation, std::optional<Feedback> feedback);
    bool current(qint64 generation, const CancelToken &token) const;
    void handleCapturedShortcut(const ShortcutCaptureEvent &event, const KeyShortcut &previous,
                                const std::function<void(const ShortcutCaptureEvent &)> &completion);
    void loadShortcut();
    void saveShortcut();

    UserDefaults &m_defaults;
    std::unique_ptr<ShortcutMonitor> m_monitor;
    Dependencies m_dependencies;
    bool m_enabled = false;
    KeyShortcut m_shortcut;
    Route m_route = Route::oru;
    double m_speed = 1.0;
    State m_state = State::idle;
    std::optional<Feedback> m_feedback;
    bool m_hasAccessibility = false;
    std::unique_ptr<SelectionSpeaker> m_speaker;
    std::optional<CancelSource> m_reading;
    qint64 m_generation = 0;
    bool m_activated = false;
};
