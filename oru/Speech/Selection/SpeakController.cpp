#include "oru/Speech/Selection/SpeakController.h"

#include "oru/Client/OruAPI.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Conversation/AudioClaims.h"

#include <algorithm>

namespace {

const QLoggingCategory &speakLog()
{
    return ORU_LOG_APP("speak");
}

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

using Feedback = SpeakController::Feedback;

Feedback error(QString message)
{
    return {Feedback::Kind::error, std::move(message)};
}

const QString kAccessibilityRefusal =
    QStringLiteral("Allow O.ru in Accessibility so it can recognize the shortcut and read the selection.");
const QString kMonitoringFailed = QStringLiteral(
    "O.ru cannot watch for its shortcut here. In your desktop\u2019s Settings \u2192 Accessibility, turn on "
    "assistive technologies, and use O.ru in an X11 session.");
const QString kConsentRefusal = QStringLiteral("Review AI data processing in Voice Settings before using the Oru voice.");

} // namespace

const QList<double> &SpeakController::speedChoices()
{
    static const QList<double> speeds{1.0, 1.25, 1.5, 2.0};
    return speeds;
}

KeyShortcut SpeakController::defaultShortcut()
{
    // Ctrl+Alt+S: the keysym of "s".
    return {0x73, KeyShortcut::kControl | KeyShortcut::kAlt, QStringLiteral("S")};
}

QString SpeakController::rawRoute(Route route)
{
    return route == Route::mac ? QStringLiteral("mac") : QStringLiteral("oru");
}

QList<SpeakController::Route> SpeakController::routes()
{
    return {Route::oru, Route::mac};
}

SpeakController::SpeakController(UserDefaults &defaults, std::unique_ptr<ShortcutMonitor> monitor,
                                 Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_monitor(std::move(monitor))
    , m_dependencies(std::move(dependencies))
{
    m_enabled = m_defaults.boolValue(key(kEnabledKey)).value_or(false);
    m_route = m_defaults.stringValue(key(kRouteKey)) == QStringLiteral("mac") ? Route::mac : Route::oru;
    const double stored = m_defaults.doubleValue(key(kSpeedKey)).value_or(0);
    m_speed = speedChoices().contains(stored) ? stored : 1.0;
    loadShortcut();
    m_monitor->setShortcut(m_shortcut);
}

SpeakController::~SpeakController()
{
    onUpdate = {};
    stop();
    m_monitor->onPressed = {};
    m_monitor->onFailure = {};
}

void SpeakController::loadShortcut()
{
    m_shortcut = defaultShortcut();
    const std::optional<qint64> modifiers = m_defaults.int64Value(key(kModifiersKey));
    const std::optional<qint64> keyCode = m_defaults.int64Value(key(kKeyCodeKey));
    if (!modifiers || !keyCode)
        return;
    // A shortcut without Ctrl or Alt would fire while the person types.
    if (*modifiers < 0 || !(quint64(*modifiers) & (KeyShortcut::kControl | KeyShortcut::kAlt)))
        return;
    const quint16 code = quint16(std::clamp<qint64>(*keyCode, 0, 65535));
    const QString label = m_defaults.stringValue(key(kKeyLabelKey)).value_or(QString());
    m_shortcut = {code, quint64(*modifiers) & KeyShortcut::kModifierMask,
                  label.isEmpty() ? KeyShortcut::labelFor(code) : label};
}

void SpeakController::saveShortcut()
{
    m_defaults.set(key(kKeyCodeKey), qint64(m_shortcut.keyCode));
    m_defaults.set(key(kModifiersKey), qint64(m_shortcut.modifiers));
    m_defaults.set(key(kKeyLabelKey), m_shortcut.keyLabel);
}

void SpeakController::update()
{
    emit changed();
    if (onUpdate)
        onUpdate();
}

void SpeakController::setState(State state)
{
    const bool differs = state != m_state;
    m_state = state;
    // Idle gives the audio back, every time.
    if (state == State::idle)
        AudioClaims::shared().release(this);
    if (differs)
        emit changed();
}

void SpeakController::setFeedback(std::optional<Feedback> feedback)
{
    if (feedback == m_feedback)
        return;
    m_feedback = std::move(feedback);
    emit changed();
}

void SpeakController::activate()
{
    if (m_activated)
        return;
    m_activated = true;
    m_hasAccessibility = m_monitor->hasAccessibilityPermission();
    m_monitor->setShortcut(m_shortcut);
    QPointer<SpeakController> self(this);
    m_monitor->onPressed = [self] {
        if (self)
            self->handleShortcutPress();
    };
    m_monitor->onFailure = [self](const QString &message) {
        if (!self)
            return;
        self->setFeedback(error(message));
        self->update();
    };
    m_monitor->installWakeObserver();
    if (m_enabled)
        installShortcut(false);
    update();
}

void SpeakController::refreshAccessibilityPermission()
{
    m_hasAccessibility = m_monitor->hasAccessibilityPermission();
    if (m_enabled) {
        installShortcut(false);
        update();
    }
}

void SpeakController::installShortcut(bool prompt)
{
    if (m_monitor->startMonitoring(prompt)) {
        if (m_feedback && m_feedback->message.contains(QStringLiteral("Accessibility")))
            setFeedback(std::nullopt);
        m_hasAccessibility = m_monitor->hasAccessibilityPermission();
        return;
    }
    setFeedback(error(kMonitoringFailed));
    update();
    m_hasAccessibility = m_monitor->hasAccessibilityPermission();
}

SpeakController::Readiness SpeakController::readiness() const
{
    if (!m_enabled)
        return Readiness::off;
    if (!m_hasAccessibility)
        return Readiness::needsAccessibility;
    if (m_route == Route::mac)
        return Readiness::ready;
    return m_dependencies.cloudConsent && m_dependencies.cloudConsent() ? Readiness::ready
                                                                         : Readiness::needsCloudConsent;
}

void SpeakController::requestAccessibility()
{
    if (m_enabled) {
        installShortcut(true);
    } else {
        // Only so the desktop asks; nothing is watched while the feature is off.
        m_monitor->startMonitoring(true);
        m_monitor->setMonitoringRequested(false);
        m_monitor->stopMonitoring(true);
    }
    m_hasAccessibility = m_monitor->hasAccessibilityPermission();
    if (m_dependencies.openAccessibilitySettings)
        m_dependencies.openAccessibilitySettings();
    update();
}

void SpeakController::handleShortcutPress()
{
    if (!m_enabled)
        return;
    if (m_state != State::idle) {
        stop();
        update();
        return;
    }
    startSpeaking();
}

QString SpeakController::statusLine() const
{
    switch (m_state) {
    case State::idle:
        return QStringLiteral("Speak Selection ready (") + m_shortcut.displayText() + QLatin1Char(')');
    case State::fetching:
        return m_route == Route::oru ? QStringLiteral("Fetching Oru voice\u2026")
                                     : QStringLiteral("Preparing to speak\u2026");
    case State::speaking:
        return QStringLiteral("Speaking \u2014 press ") + m_shortcut.displayText() + QStringLiteral(" to stop");
    }
    return {};
}

void SpeakController::setEnabled(bool enabled, bool prompt)
{
    m_enabled = enabled;
    m_defaults.set(key(kEnabledKey), enabled);
    setFeedback(std::nullopt);
    if (!enabled) {
        m_monitor->setMonitoringRequested(false);
        m_monitor->stopMonitoring(true);
        stop();
    } else {
        installShortcut(prompt);
    }
    update();
}

void SpeakController::setRoute(Route route)
{
    if (route == m_route)
        return;
    m_route = route;
    m_defaults.set(key(kRouteKey), rawRoute(route));
    setFeedback(std::nullopt);
    stop();
    update();
}

void SpeakController::setSpeed(double speed)
{
    if (speed == m_speed)
        return;
    m_speed = speed;
    m_defaults.set(key(kSpeedKey), speed);
    stop();
    update();
}

void SpeakController::beginShortcutCapture(std::function<void(const ShortcutCaptureEvent &)> completion)
{
    const KeyShortcut previous = m_shortcut;
    QPointer<SpeakController> self(this);
    m_monitor->beginCapture([self, previous, completion](const ShortcutCaptureEvent &event) {
        // A controller that is gone tells nobody anything.
        if (self)
            self->handleCapturedShortcut(event, previous, completion);
    });
}

void SpeakController::handleCapturedShortcut(const ShortcutCaptureEvent &event, const KeyShortcut &previous,
                                             const std::function<void(const ShortcutCaptureEvent &)> &completion)
{
    const auto tell = [&completion](const ShortcutCaptureEvent &told) {
        if (completion)
            completion(told);
    };
    switch (event.kind) {
    case ShortcutCaptureEvent::Kind::captured: {
        const std::optional<KeyShortcut> dictation =
            m_dependencies.dictationShortcut ? m_dependencies.dictationShortcut() : std::nullopt;
        if (dictation && *dictation == event.shortcut) {
            m_monitor->setShortcut(previous);
            setFeedback(Feedback{Feedback::Kind::warning,
                                 event.shortcut.displayText() + QStringLiteral(" already starts Dictation.")});
            tell(ShortcutCaptureEvent{ShortcutCaptureEvent::Kind::cancelled, {}, {}});
        } else {
            m_shortcut = event.shortcut;
            saveShortcut();
            setFeedback(std::nullopt);
            emit changed();
            tell(event);
        }
        break;
    }
    case ShortcutCaptureEvent::Kind::rejected:
        setFeedback(Feedback{Feedback::Kind::warning, event.message});
        tell(event);
        break;
    case ShortcutCaptureEvent::Kind::cancelled:
        tell(event);
        break;
    }
    update();
}

void SpeakController::startSpeaking()
{
    std::optional<Feedback> refusal;
    if (!m_hasAccessibility)
        refusal = error(kAccessibilityRefusal);
    else if (m_route == Route::oru && !(m_dependencies.cloudConsent && m_dependencies.cloudConsent()))
        refusal = error(kConsentRefusal);
    else if (m_dependencies.dictationBusy && m_dependencies.dictationBusy())
        refusal = error(QStringLiteral("Finish dictating first \u2014 the microphone is in use."));
    else if (m_dependencies.voiceSessionLive && m_dependencies.voiceSessionLive())
        refusal = error(QStringLiteral("A voice conversation is using audio right now."));
    if (refusal) {
        setFeedback(refusal);
        update();
        return;
    }
    setFeedback(std::nullopt);
    // Silences a voice sample and keeps any from starting while this reads.
    AudioClaims::shared().claim(this);
    m_generation += 1;
    setState(State::fetching);
    update();
    m_reading.emplace();
    runReading(m_generation, m_route, m_speed, m_reading->token());
}

bool SpeakController::current(qint64 generation, const CancelToken &token) const
{
    return generation == m_generation && !token.isCancelled();
}

QCoro::Task<void> SpeakController::runReading(qint64 generation, Route route, double speed, CancelToken token)
{
    QPointer<SpeakController> self(this);
    if (!m_dependencies.captureSelection) {
        finishReading(generation, Feedback{Feedback::Kind::information, QStringLiteral("Select some text first, then press ")
                                                                            + m_shortcut.displayText() + QLatin1Char('.')});
        co_return;
    }
    QCoro::Task<SelectionCapture::Outcome> capturing = m_dependencies.captureSelection();
    const SelectionCapture::Outcome outcome = co_await std::move(capturing);
    if (!self || !current(generation, token))
        co_return;
    switch (outcome.kind) {
    case SelectionCapture::Outcome::Kind::empty:
        finishReading(generation, Feedback{Feedback::Kind::information, QStringLiteral("Select some text first, then press ")
                                                                            + m_shortcut.displayText() + QLatin1Char('.')});
        co_return;
    case SelectionCapture::Outcome::Kind::secure:
        finishReading(generation,
                      Feedback{Feedback::Kind::warning, QStringLiteral("O.ru does not read secure fields aloud.")});
        co_return;
    case SelectionCapture::Outcome::Kind::text:
        break;
    }
    m_speaker = m_dependencies.makeSpeaker(route, speed);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> speaking = m_speaker->speak(
            outcome.text,
            [self, generation] {
                if (self)
                    self->speakerStarted(generation);
            },
            token);
        co_await std::move(speaking);
    } catch (const Cancelled &) {
        // Whoever cancelled has settled the state.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !current(generation, token))
        co_return;
    if (failure) {
        const Feedback feedback = feedbackForSpeechError(failure);
        qCInfo(speakLog()) << "reading the selection failed:" << feedback.message;
        finishReading(generation, feedback);
        co_return;
    }
    finishReading(generation, std::nullopt);
}

void SpeakController::speakerStarted(qint64 generation)
{
    if (generation != m_generation || m_state != State::fetching)
        return;
    setState(State::speaking);
    update();
}

void SpeakController::finishReading(qint64 generation, std::optional<Feedback> feedback)
{
    if (generation != m_generation)
        return;
    // The speaker has ended; it is let go on the next turn, outside its own call.
    if (m_speaker)
        QMetaObject::invokeMethod(this, [doomed = std::shared_ptr<SelectionSpeaker>(std::move(m_speaker))] {}, Qt::QueuedConnection);
    m_reading.reset();
    setState(State::idle);
    setFeedback(std::move(feedback));
    update();
}

void SpeakController::stop()
{
    m_generation += 1;
    if (m_reading)
        std::exchange(m_reading, std::nullopt)->cancel();
    if (m_speaker) {
        m_speaker->stop();
        // Let go once the reading's own frame has moved on.
        QMetaObject::invokeMethod(this, [doomed = std::shared_ptr<SelectionSpeaker>(std::move(m_speaker))] {}, Qt::QueuedConnection);
    }
    setState(State::idle);
}

void SpeakController::shutDown()
{
    stop();
    m_monitor->shutDown();
    m_activated = false;
}

SpeakController::Feedback SpeakController::feedbackForSpeechError(const std::exception_ptr &failure)
{
    const QString general =
        QStringLiteral("Speaking failed. Try again, or switch to this computer\u2019s voice in Voice Settings.");
    try {
        std::rethrow_exception(failure);
    } catch (const OruAPI::APIError &e) {
        if ((e.kind() == OruAPI::APIError::Kind::http && e.status() == 402)
            || e.kind() == OruAPI::APIError::Kind::quotaExhausted)
            return error(QStringLiteral("O.ru needs available credit for the Oru voice. This computer\u2019s voice "
                                        "is free \u2014 switch in Voice Settings."));
        if (e.kind() == OruAPI::APIError::Kind::aiDataConsentRequired)
            return error(kConsentRefusal);
        return error(general);
    } catch (const UrlError &e) {
        if (e.code() == UrlError::Code::notConnectedToInternet)
            return error(QStringLiteral("O.ru is offline. This computer\u2019s voice works without a connection "
                                        "\u2014 switch in Voice Settings."));
        return error(general);
    } catch (...) {
        return error(general);
    }
}
