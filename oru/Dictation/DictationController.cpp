/*
 * Decides when a dictation may start and turns shortcut, menu and desktop events into calls on the
 * engine, whose updates it passes on. Construction only loads the stored settings; activate() then
 * wires the callbacks and installs the shortcut if dictation is enabled. A start from idle must
 * pass canStartDictation(), while readiness() answers a similar question for display and changes
 * nothing. Settings are stored as they change, and a new shortcut mode or route cancels a running
 * dictation. The controller's own messages sit in m_feedback, and updated() tells observers to
 * read the state again.
 */
#include "oru/Dictation/DictationController.h"

#include "oru/Dictation/DictationLocalModel.h"
#include "oru/Platform/UserDefaults.h"

namespace {

// installShortcut() recognizes this message and the next one by the letters "ccessibility" and
// clears them after a successful install, so new wording must keep that word.
const QString kInstallFailed = QStringLiteral(
    "O.ru could not reach the accessibility bus. Turn on assistive technologies in this computer's accessibility "
    "settings, then try again.");
const QString kNeedsAccessibility =
    QStringLiteral("Allow O.ru in Accessibility so it can recognize the shortcut and insert text.");
const QString kNeedsMicrophone = QStringLiteral("Allow O.ru in Microphone settings before dictating.");
const QString kNeedsLocalModel =
    QStringLiteral("Download the local model in Dictation Settings before using On this Computer.");
// canStartDictation() finds this message by the words "AI data" to clear it once consent is given;
// keep them when rewording.
const QString kNeedsConsent = QStringLiteral("Review AI data processing in Dictation Settings before transcribing.");

} // namespace

// Members are initialized in declaration order, so m_parts has to be declared before m_engine and
// m_hotkey, which are moved out of it. A missing hotkey is replaced below, but a missing engine is
// not, and later calls use it unchecked.
DictationController::DictationController(Parts parts, QObject *parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_engine(std::move(m_parts.engine))
    , m_hotkey(std::move(m_parts.hotkey))
{
    const UserDefaults &store = defaults();
    m_shortcut = DictationShortcut::load(store);
    m_enabled = store.boolValue(QString::fromLatin1(kEnabledKey)).value_or(false);
    m_sticky = DictationShortcut::loadSticky(store);
    m_route = DictationRoutes::fromStored(store.stringValue(QString::fromLatin1(DictationRoutes::kRouteKey)));
    if (!m_hotkey)
        m_hotkey = std::make_unique<DictationHotkey>(m_shortcut, nullptr);
}

DictationController::~DictationController() = default;

UserDefaults &DictationController::defaults() const
{
    return m_parts.defaults ? *m_parts.defaults : UserDefaults::standard();
}

QString DictationController::consent() const
{
    if (m_parts.consent)
        return m_parts.consent();
    // Only "allowed" opens the cloud route, so a choice that was never stored reads as "unknown"
    // and refuses it.
    return UserDefaults::standard().stringOr(QString::fromLatin1(kConsentKey), QStringLiteral("unknown"));
}

DictationController::MicrophoneAccess DictationController::microphone() const
{
    // Without a hook the microphone counts as authorized, so neither readiness() nor
    // canStartDictation() stops there.
    return m_parts.microphone ? m_parts.microphone() : MicrophoneAccess::authorized;
}

bool DictationController::localModelReady() const
{
    return m_parts.localModelReady ? m_parts.localModelReady() : DictationLocalModel::shared()->ready();
}

void DictationController::setControllerFeedback(std::optional<DictationFeedback> feedback)
{
    m_feedback = std::move(feedback);
}

// Repeated calls do nothing until shutDown() resets the flag. The callbacks are set before
// installShortcut() runs, because a failed install reports its reason through onFailure.
void DictationController::activate()
{
    if (m_activated)
        return;
    m_activated = true;
    m_accessibility = m_hotkey->hasAccessibilityPermission();
    if (m_parts.removeLeftovers)
        m_parts.removeLeftovers(DictationAudioRecorder::kPrefix);
    m_hotkey->setShortcut(m_shortcut);
    // The callbacks are held by the hotkey object, so they go through a guarded pointer and do
    // nothing once the controller is gone.
    QPointer<DictationController> self(this);
    m_hotkey->onPressed = [self] {
        if (self)
            self->handleShortcutPress();
    };
    m_hotkey->onReleased = [self] {
        if (self)
            self->handleShortcutRelease();
    };
    m_hotkey->onFailure = [self](const QString &message) {
        if (!self)
            return;
        self->setControllerFeedback(DictationFeedback::error(message));
        emit self->updated();
    };
    connect(m_engine.get(), &SystemDictationEngine::updated, this, [this] {
        // m_menuDriven only matters while recording, where it selects the status text. Clearing it
        // when recording is over keeps a later shortcut dictation from showing the menu's wording.
        if (m_engine->state() == SystemDictationEngine::State::idle
            || m_engine->state() == SystemDictationEngine::State::transcribing)
            m_menuDriven = false;
        emit updated();
    });
    m_hotkey->installWakeObserver();
    if (m_enabled)
        installShortcut(false);
    emit updated();
}

// Starts monitoring and refreshes the cached permission either way. On success it removes only a
// message about accessibility and leaves others standing; it does not emit updated() then, so
// callers do that themselves.
void DictationController::installShortcut(bool prompt)
{
    if (m_hotkey->startMonitoring(prompt)) {
        if (m_feedback && m_feedback->message.contains(QLatin1String("ccessibility")))
            setControllerFeedback(std::nullopt);
        m_accessibility = m_hotkey->hasAccessibilityPermission();
        return;
    }
    m_accessibility = m_hotkey->hasAccessibilityPermission();
    // Without the bus the monitor said nothing; a refused grab has said why.
    if (!m_accessibility)
        setControllerFeedback(DictationFeedback::error(kInstallFailed));
    emit updated();
}

void DictationController::refreshAccessibilityPermission()
{
    m_accessibility = m_hotkey->hasAccessibilityPermission();
    // An armed shortcut is left alone; only one that is enabled but not yet working is tried
    // again, without a prompt.
    if (m_enabled && !m_hotkey->armed())
        installShortcut(false);
    emit updated();
}

// There is no early return for an unchanged value, so enabling again retries an install that
// failed before.
void DictationController::setEnabled(bool enabled, bool prompt)
{
    m_enabled = enabled;
    defaults().set(QString::fromLatin1(kEnabledKey), DefaultsValue(enabled));
    // Cleared before the install, so that an error reported by installShortcut() survives.
    setControllerFeedback(std::nullopt);
    if (!enabled) {
        m_menuDriven = false;
        m_hotkey->setMonitoringRequested(false);
        m_hotkey->stopMonitoring(true);
        m_engine->cancel(QStringLiteral("Dictation is off."));
    } else {
        installShortcut(prompt);
    }
    emit updated();
}

void DictationController::setStickyHotkey(bool sticky)
{
    if (sticky == m_sticky)
        return;
    m_sticky = sticky;
    defaults().set(QString::fromLatin1(DictationShortcut::kStickyKey), DefaultsValue(sticky));
    // The mode decides how a recording ends. If the user holds the shortcut while sticky is
    // switched on, handleShortcutRelease() would ignore the release and the recording would go on,
    // so it is cancelled.
    if (m_engine->state() != SystemDictationEngine::State::idle)
        m_engine->cancel(QStringLiteral("Dictation stopped because the shortcut mode changed."));
    emit updated();
}

void DictationController::setTranscriptionRoute(DictationRoute route)
{
    if (route == m_route)
        return;
    m_route = route;
    defaults().set(QString::fromLatin1(DictationRoutes::kRouteKey), DefaultsValue(DictationRoutes::raw(route)));
    // An old message may name a need of the former route, such as the local model download.
    setControllerFeedback(std::nullopt);
    if (m_engine->state() != SystemDictationEngine::State::idle)
        m_engine->cancel(QStringLiteral("Dictation stopped because transcription mode changed."));
    emit updated();
}

// Reports the first unmet condition in this order. With the microphone undecided and cloud consent
// missing, the answer is willRequestMicrophone, and consent shows up only after the microphone is
// settled. Accessibility comes from the cached m_accessibility, while the other permissions are
// asked for on each call.
DictationController::Readiness DictationController::readiness() const
{
    if (!m_enabled)
        return Readiness::off;
    if (!m_accessibility)
        return Readiness::needsAccessibility;
    switch (microphone()) {
    case MicrophoneAccess::notDetermined:
        return Readiness::willRequestMicrophone;
    case MicrophoneAccess::denied:
        return Readiness::needsMicrophone;
    case MicrophoneAccess::authorized:
        break;
    }
    if (m_route == DictationRoute::cloud && consent() != QLatin1String("allowed"))
        return Readiness::needsCloudConsent;
    if (m_route == DictationRoute::local && !localModelReady())
        return Readiness::needsLocalModel;
    return Readiness::ready;
}

QString DictationController::readinessLine() const
{
    switch (readiness()) {
    case Readiness::off: return QStringLiteral("Dictation off");
    case Readiness::needsAccessibility: return QStringLiteral("Accessibility permission needed");
    case Readiness::willRequestMicrophone: return QStringLiteral("Microphone permission will be requested");
    case Readiness::needsMicrophone: return QStringLiteral("Microphone permission needed");
    case Readiness::needsCloudConsent: return QStringLiteral("Cloud AI permission needed");
    case Readiness::needsLocalModel: return QStringLiteral("Local model download needed");
    case Readiness::ready: break;
    }
    // Both places are filled in one pass, so a percent sign in the title cannot disturb the
    // shortcut's text.
    return QStringLiteral("Dictation ready · %1 (%2)").arg(DictationRoutes::title(m_route), m_shortcut.displayText());
}

// Engine activity takes precedence over readiness: a permission lost during a recording does not
// hide the recording line. Only an idle engine falls through to readinessLine().
QString DictationController::menuStatusText() const
{
    if (!m_enabled)
        return QStringLiteral("Dictation off");
    switch (m_engine->state()) {
    case SystemDictationEngine::State::transcribing:
        return QStringLiteral("Transcribing…");
    case SystemDictationEngine::State::recording:
        if (m_menuDriven)
            return QStringLiteral("● Recording — choose Stop Dictation to finish");
        return (m_sticky ? QStringLiteral("● Recording — press ") : QStringLiteral("● Recording — release "))
               + m_shortcut.displayText() + QStringLiteral(" to stop");
    case SystemDictationEngine::State::requestingPermission:
        return QStringLiteral("Waiting for microphone permission…");
    case SystemDictationEngine::State::idle:
        break;
    }
    return readinessLine();
}

void DictationController::refuse(const QString &sentence)
{
    setControllerFeedback(DictationFeedback::error(sentence));
    emit updated();
}

// The gate for a start from idle; on refusal it has already published the reason through refuse().
// Unlike readiness(), it lets an undecided microphone pass, since the engine has a state of its
// own for requesting that permission.
bool DictationController::canStartDictation()
{
    if (!m_accessibility) {
        refuse(kNeedsAccessibility);
        return false;
    }
    if (microphone() == MicrophoneAccess::denied) {
        refuse(kNeedsMicrophone);
        return false;
    }
    // The local route needs the model but no consent; the check for consent below applies to cloud
    // transcription.
    if (m_route == DictationRoute::local) {
        if (!localModelReady()) {
            refuse(kNeedsLocalModel);
            return false;
        }
        setControllerFeedback(std::nullopt);
        return true;
    }
    if (consent() != QLatin1String("allowed")) {
        refuse(kNeedsConsent);
        return false;
    }
    if (m_feedback && m_feedback->message.contains(QLatin1String("AI data")))
        setControllerFeedback(std::nullopt);
    return true;
}

void DictationController::handleShortcutPress()
{
    if (!m_enabled)
        return;
    // Checked only when idle, so a press during a running dictation still reaches the engine even
    // if a permission or consent was withdrawn meanwhile.
    if (m_engine->state() == SystemDictationEngine::State::idle && !canStartDictation())
        return;
    m_menuDriven = false;
    // The argument is true when holding the shortcut records and its release stops, and false in
    // sticky mode, where a second press stops.
    m_engine->handlePress(!m_sticky);
}

void DictationController::handleShortcutRelease()
{
    if (m_enabled && !m_sticky)
        m_engine->handleRelease(true);
}

void DictationController::handleExternalToggle()
{
    // A start from the desktop's own shortcut is one press; there is no release to wait for.
    if (!m_enabled)
        return;
    if (m_engine->state() == SystemDictationEngine::State::idle && !canStartDictation())
        return;
    m_menuDriven = false;
    // Passes false whatever m_sticky says, as in sticky mode: the next toggle has to do the
    // stopping.
    m_engine->handlePress(false);
}

void DictationController::startOrStopFromMenu()
{
    // When dictation is off, this choice only turns it on, prompting for permission if needed;
    // recording takes a second choice.
    if (!m_enabled) {
        setEnabled(true, true);
        return;
    }
    if (m_engine->state() == SystemDictationEngine::State::idle && !canStartDictation())
        return;
    switch (m_engine->state()) {
    case SystemDictationEngine::State::idle:
        // Set before handlePress(), so a status read during that call already sees the menu's
        // wording.
        m_menuDriven = true;
        m_engine->handlePress(false);
        break;
    case SystemDictationEngine::State::requestingPermission:
        m_engine->cancel();
        break;
    case SystemDictationEngine::State::recording:
        m_menuDriven = false;
        m_engine->handlePress(false);
        break;
    // A transcription under way is neither cancelled nor restarted from the menu.
    case SystemDictationEngine::State::transcribing:
        break;
    }
    emit updated();
}

void DictationController::copyLastDictation()
{
    // Without an earlier transcript nothing happens, and an existing message stays.
    const std::optional<QString> &text = m_engine->lastTranscript();
    if (!text)
        return;
    if (m_parts.copyToClipboard)
        m_parts.copyToClipboard(*text);
    m_engine->setFeedback(DictationFeedback::information(QStringLiteral("Last dictation copied.")));
}

void DictationController::requestAccessibility()
{
    if (m_enabled) {
        installShortcut(true);
    } else {
        // With dictation off, monitoring is started just for its permission prompt and undone at
        // once; otherwise the shortcut would stay active while dictation is off.
        m_hotkey->startMonitoring(true);
        m_hotkey->setMonitoringRequested(false);
        m_hotkey->stopMonitoring(true);
    }
    m_accessibility = m_hotkey->hasAccessibilityPermission();
    if (m_parts.openAccessibilitySettings)
        m_parts.openAccessibilitySettings();
    emit updated();
}

void DictationController::beginShortcutCapture(std::function<void(const DictationCaptureEvent &)> callback)
{
    // Copied now and kept by the callback, so a refused capture can restore the shortcut that was
    // in force when capturing began.
    const DictationShortcut previous = m_shortcut;
    QPointer<DictationController> self(this);
    m_hotkey->beginCapture([self, previous, callback](const DictationCaptureEvent &event) {
        if (self)
            self->handleCapturedShortcut(event, previous, callback);
    });
}

void DictationController::handleCapturedShortcut(const DictationCaptureEvent &event, const DictationShortcut &previous,
                                                 const std::function<void(const DictationCaptureEvent &)> &callback)
{
    switch (event.kind) {
    case DictationCaptureEvent::Kind::rejected:
        setControllerFeedback(DictationFeedback::warning(event.message));
        if (callback)
            callback(event);
        break;
    case DictationCaptureEvent::Kind::cancelled:
        if (callback)
            callback(event);
        break;
    case DictationCaptureEvent::Kind::captured: {
        const std::optional<DictationShortcut> other = m_parts.otherShortcut ? m_parts.otherShortcut() : std::nullopt;
        // A shortcut already taken by the other feature is not saved. The hotkey gets the previous
        // one back, and the caller receives a cancelled event instead of the captured one, so it
        // does not show a shortcut that was not accepted.
        if (other && *other == event.shortcut) {
            m_hotkey->setShortcut(previous);
            setControllerFeedback(
                DictationFeedback::warning(event.shortcut.displayText() + QStringLiteral(" already starts Speak Selection.")));
            if (callback)
                callback(DictationCaptureEvent::cancelled());
        } else {
            m_shortcut = event.shortcut;
            m_shortcut.save(defaults());
            setControllerFeedback(std::nullopt);
            if (callback)
                callback(event);
        }
        break;
    }
    }
    emit updated();
}

// Cancels the engine before the hotkey goes away. The enabled setting stays as stored, so the next
// launch starts from the same choice.
void DictationController::shutDown()
{
    m_engine->cancel();
    m_hotkey->shutDown();
    m_activated = false;
}
