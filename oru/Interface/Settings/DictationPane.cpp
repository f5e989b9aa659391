/*
 * Presents the dictation controller to the Settings pane and passes the person's choices back to
 * it. Most properties are worked out on each read from the controller, its engine, the consent
 * record and the local model; the pane itself keeps just what belongs to it, such as whether a
 * shortcut is being recorded and whether the consent sheet is open. Updates from the controller
 * and the consent record are merged into one changed signal. The controller may be null, so each
 * use checks for it or has a fallback.
 */
#include "oru/Interface/Settings/DictationPane.h"

#include "oru/Dictation/DictationLocalModel.h"
#include "oru/Interface/ChatWindow/CloudAIConsent.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/PrivacySettingsLink.h"

namespace {
using State = SystemDictationEngine::State;
using Readiness = DictationController::Readiness;
} // namespace

DictationPaneModel::DictationPaneModel(Parts parts, QObject *parent)
    : QObject(parent)
    , m_controller(parts.controller)
    , m_microphone(parts.microphone ? parts.microphone : new PrivacySettingsLink(PrivacyPane::microphone))
    , m_consent(parts.defaults ? new CloudAIConsent(*parts.defaults, this) : new CloudAIConsent(this))
    , m_localModelReady(std::move(parts.localModelReady))
    , m_modelRow(parts.modelRow)
{
    // Whether it was handed in or made above, the link belongs to the pane from here on.
    m_microphone->setParent(this);
    // The controller is connected but not given a parent: it stays with its owner and can outlive
    // the pane.
    if (m_controller)
        connect(m_controller, &DictationController::updated, this, &DictationPaneModel::changed);
    connect(m_consent, &CloudAIConsent::decisionChanged, this, &DictationPaneModel::changed);
    // Finishing the consent sheet closes it whatever the decision was; the warning is judged
    // separately from the stored decision. The callback may hold a bare this because the consent
    // object is made as the pane's child.
    m_consent->onFinished = [this] {
        m_showConsent = false;
        emit changed();
    };
}

DictationPaneModel::~DictationPaneModel()
{
    // Ends a recording begun here, so that the hotkey is not left capturing for a pane that is
    // gone.
    if (m_recordingShortcut && m_controller)
        m_controller->hotkey().cancelCapture();
}

bool DictationPaneModel::enabled() const
{
    return m_controller && m_controller->isEnabled();
}

bool DictationPaneModel::showsAccessibilityWarning() const
{
    // The check of enabled() comes first because it also proves the controller is not null.
    return enabled() && !m_controller->hasAccessibilityPermission();
}

QString DictationPaneModel::accessibilityWarning() const
{
    return QStringLiteral("The accessibility bus lets O.ru see which field has the focus and type into it. Turn on "
                          "assistive technologies in this computer's accessibility settings.");
}

bool DictationPaneModel::showsMicrophoneWarning() const
{
    return m_controller && m_controller->readiness() == Readiness::needsMicrophone;
}

QStringList DictationPaneModel::routeOptions() const
{
    // The order is a contract with routeIndex() and chooseRoute(): 0 is cloud and 1 is local.
    // Change all three together.
    return {DictationRoutes::title(DictationRoute::cloud), DictationRoutes::title(DictationRoute::local)};
}

int DictationPaneModel::routeIndex() const
{
    return m_controller && m_controller->transcriptionRoute() == DictationRoute::local ? 1 : 0;
}

QString DictationPaneModel::localModelLine() const
{
    // A callback given at construction takes the place of the shared model, which is then not
    // asked at all.
    const bool ready = m_localModelReady ? m_localModelReady() : DictationLocalModel::shared()->ready();
    return ready ? QStringLiteral("Whisper Small: ready for offline dictation")
                 : QStringLiteral("Whisper Small: not installed on this computer yet");
}

QString DictationPaneModel::cloudText() const
{
    return QStringLiteral("The default. Uses less battery and sends audio through O.ru's accounted transcription "
                          "service. Available credit is required.");
}

bool DictationPaneModel::showsConsentWarning() const
{
    // Anything but "allowed" counts, so an open question warns just as a refusal does. The local
    // route never warns.
    return !isLocal() && m_consent->decision() != QLatin1String("allowed");
}

QString DictationPaneModel::consentWarning() const
{
    return QStringLiteral("Review where voice audio and transcripts are processed before using Cloud dictation.");
}

QString DictationPaneModel::processingFooter() const
{
    return isLocal() ? QStringLiteral("After setup, audio and transcripts stay on this computer and dictation works "
                                      "offline. Local inference uses more battery than Cloud.")
                     : QString();
}

QString DictationPaneModel::hotkeyText() const
{
    // While a shortcut is being recorded the prompt hides the current one, which comes back if the
    // recording is cancelled.
    if (m_recordingShortcut)
        return QStringLiteral("Press a shortcut…");
    return m_controller ? m_controller->shortcut().displayText() : QString();
}

QString DictationPaneModel::hotkeyColor() const
{
    return m_recordingShortcut ? QStringLiteral("accent") : QStringLiteral("inkMuted");
}

QString DictationPaneModel::changeHotkeyLabel() const
{
    return m_recordingShortcut ? QStringLiteral("Cancel shortcut recording") : QStringLiteral("Change shortcut…");
}

bool DictationPaneModel::sticky() const
{
    // Without a controller this answers true, and statusFooter() then shows the press-once text.
    return !m_controller || m_controller->stickyHotkey();
}

QString DictationPaneModel::stickyHelp() const
{
    return QStringLiteral("On: press once to start and again to stop. Off: hold while speaking and release to finish.");
}

QString DictationPaneModel::hotkeyFooter() const
{
    return QStringLiteral("Shortcuts must include Control or Alt. O.ru takes the shortcut so it does not reach the "
                          "program where you are typing.");
}

QString DictationPaneModel::desktopShortcutNote() const
{
    return QStringLiteral("On Wayland a program cannot take a global shortcut: add a shortcut in the desktop's "
                          "keyboard settings that runs \"oru --dictate\"; each press starts or stops dictation.");
}

QString DictationPaneModel::statusSymbol() const
{
    if (!m_controller)
        return QStringLiteral("mic.slash");
    // What the engine is doing right now outranks readiness. Only an idle engine falls through to
    // the second switch, so a running recording shows its own symbol even while readiness is
    // "ready".
    switch (m_controller->engine().state()) {
    case State::recording: return QStringLiteral("record.circle.fill");
    case State::transcribing: return QStringLiteral("waveform");
    case State::requestingPermission: return QStringLiteral("mic.badge.clock");
    case State::idle: break;
    }
    switch (m_controller->readiness()) {
    case Readiness::off: return QStringLiteral("mic.slash");
    case Readiness::willRequestMicrophone: return QStringLiteral("mic.badge.clock");
    case Readiness::ready: return QStringLiteral("checkmark.circle.fill");
    // Takes in needsMicrophone and whatever other readiness has no symbol of its own.
    default: return QStringLiteral("exclamationmark.triangle.fill");
    }
}

QString DictationPaneModel::statusColor() const
{
    // Calm needs readiness and no recording in progress. Transcribing while ready therefore stays
    // in the accent colour, whereas recording, being switched off or having no controller gives
    // the alert colour.
    const bool calm = m_controller && m_controller->engine().state() != State::recording
                      && m_controller->readiness() == Readiness::ready;
    return calm ? QStringLiteral("accent") : QStringLiteral("alert");
}

QString DictationPaneModel::statusLine() const
{
    return m_controller ? m_controller->menuStatusText() : QStringLiteral("Dictation is not available");
}

std::optional<DictationFeedback> DictationPaneModel::detailFeedback() const
{
    if (!m_controller)
        return std::nullopt;
    // The controller's own message wins over the engine's. The text and its colour both come
    // through here, so they describe the same feedback.
    if (m_controller->controllerFeedback())
        return m_controller->controllerFeedback();
    return m_controller->engine().feedback();
}

QString DictationPaneModel::statusDetail() const
{
    const auto feedback = detailFeedback();
    return feedback ? feedback->message : QString();
}

QString DictationPaneModel::statusDetailColor() const
{
    const auto feedback = detailFeedback();
    // No feedback gives the muted colour, to go with the empty text.
    return feedback && feedback->kind != DictationFeedback::Kind::information ? QStringLiteral("alert")
                                                                              : QStringLiteral("inkMuted");
}

bool DictationPaneModel::canCopyLast() const
{
    return m_controller && m_controller->engine().lastTranscript().has_value();
}

QString DictationPaneModel::statusFooter() const
{
    return sticky() ? QStringLiteral("Press once to record and again to finish. The tray icon stays red while the "
                                     "microphone is active.")
                    : QStringLiteral("Hold while speaking and release to finish. Releasing during a permission prompt "
                                     "cancels the pending recording.");
}

void DictationPaneModel::appeared()
{
    if (!m_controller)
        return;
    // Showing the pane activates the controller and checks the accessibility permission again, as
    // it may have changed since the last look.
    m_controller->activate();
    m_controller->refreshAccessibilityPermission();
}

void DictationPaneModel::disappeared()
{
    cancelCapture();
}

void DictationPaneModel::becameActive()
{
    if (m_controller)
        m_controller->refreshAccessibilityPermission();
    // Emitted even without a controller, because values such as the local model's readiness are
    // read on demand and may have changed while the person was elsewhere.
    emit changed();
}

void DictationPaneModel::setEnabled(bool on)
{
    if (m_controller)
        m_controller->setEnabled(on, true);
}

void DictationPaneModel::openAccessibility()
{
    if (m_controller)
        m_controller->requestAccessibility();
}

void DictationPaneModel::openMicrophone()
{
    // No null check is needed: the constructor makes a link when none is given.
    m_microphone->open();
}

void DictationPaneModel::chooseRoute(int index)
{
    // Any other index is dropped, for example the -1 a list gives when nothing is selected.
    if (m_controller && (index == 0 || index == 1))
        m_controller->setTranscriptionRoute(index == 1 ? DictationRoute::local : DictationRoute::cloud);
}

void DictationPaneModel::toggleShortcutCapture()
{
    if (!m_controller)
        return;
    // The same button starts and stops. This comes before the check for enabled, so a recording
    // can still be cancelled after dictation was switched off.
    if (m_recordingShortcut) {
        cancelCapture();
        return;
    }
    if (!m_controller->isEnabled())
        return;
    m_captureMessage.clear();
    // Set before the capture begins. If an event arrived during the call below, setting the flag
    // afterwards would overwrite its result and leave the pane waiting.
    m_recordingShortcut = true;
    // The controller can keep the callback longer than the pane lives; the guarded pointer turns
    // null then and the event is dropped.
    QPointer<DictationPaneModel> self(this);
    m_controller->beginShortcutCapture([self](const DictationCaptureEvent &event) {
        if (!self)
            return;
        switch (event.kind) {
        case DictationCaptureEvent::Kind::captured:
            self->m_recordingShortcut = false;
            self->m_captureMessage.clear();
            break;
        case DictationCaptureEvent::Kind::rejected:
            // A rejected shortcut leaves the recording flag up, so the prompt stays along with the
            // reason and another shortcut can be tried. Captured and cancelled both end the
            // recording.
            self->m_captureMessage = event.message;
            break;
        case DictationCaptureEvent::Kind::cancelled:
            self->m_recordingShortcut = false;
            break;
        }
        emit self->changed();
    });
    emit changed();
}

void DictationPaneModel::cancelCapture()
{
    // Asks the hotkey itself and not the pane's flag, so a capture that has already ended is not
    // cancelled again. The flag is lowered in any case, without waiting for a cancelled event.
    if (m_controller && m_controller->hotkey().capturing())
        m_controller->hotkey().cancelCapture();
    m_recordingShortcut = false;
    emit changed();
}

void DictationPaneModel::setSticky(bool on)
{
    // Like the other setters that go to the controller, this emits nothing itself; QML hears of
    // the change when the controller reports updated.
    if (m_controller)
        m_controller->setStickyHotkey(on);
}

void DictationPaneModel::copyLast()
{
    if (m_controller)
        m_controller->copyLastDictation();
}

void DictationPaneModel::reviewConsent()
{
    // Only opens the sheet. The flag stays up until the consent object calls onFinished, set in
    // the constructor.
    m_showConsent = true;
    emit changed();
}
