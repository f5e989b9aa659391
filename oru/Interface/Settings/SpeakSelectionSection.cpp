/*
 * Presents a `SpeakController` to the Voice pane and passes the person's choices back to it. Text
 * and index getters compute their answers from the controller on every read; the model itself
 * holds only two flags, one for the consent sheet and one for a running recording. Changes of the
 * controller, the consent decision and the flags all come out as the single `changed` signal. The
 * controller may be null or go away, so it is checked before each use.
 */
#include "oru/Interface/Settings/SpeakSelectionSection.h"

SpeakSelectionSectionModel::SpeakSelectionSectionModel(SpeakController *speak, UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_speak(speak)
    , m_consent(defaults ? new CloudAIConsent(*defaults, this) : new CloudAIConsent(this))
{
    if (m_speak)
        connect(m_speak, &SpeakController::changed, this, &SpeakSelectionSectionModel::changed);
    connect(m_consent, &CloudAIConsent::decisionChanged, this, &SpeakSelectionSectionModel::changed);
    // Finishing the sheet hides it whatever the answer was; the warning is worked out separately
    // from the stored decision.
    m_consent->onFinished = [this] {
        m_showsConsent = false;
        emit changed();
    };
}

void SpeakSelectionSectionModel::reviewConsent()
{
    m_showsConsent = true;
    emit changed();
}

// The early return for the disabled state also covers a missing controller, which makes the later
// uses of `m_speak` valid.
QString SpeakSelectionSectionModel::footer() const
{
    if (!enabled())
        return QStringLiteral("Select text in any app, press a hotkey, hear it. Press again to stop.");
    const QString keys = m_speak->shortcut().displayText();
    if (m_speak->route() == SpeakController::Route::mac)
        return QStringLiteral("Select text in any app and press %1 to hear this computer\u2019s voice; press again to "
                              "stop. Works offline, free.")
            .arg(keys);
    return QStringLiteral("Select text in any app and press %1 to hear it in the Oru voice; press again to stop. Uses "
                          "your O.ru credit.")
        .arg(keys);
}

// Other getters call this first and then use `m_speak` unchecked, so the null test here has to
// stay.
bool SpeakSelectionSectionModel::enabled() const
{
    return m_speak && m_speak->isEnabled();
}

// Labels pair with `SpeakController::routes()` by position, since `routeIndex` and `chooseRoute`
// count in that list; the two orders must match.
QStringList SpeakSelectionSectionModel::routeLabels() const
{
    return {QStringLiteral("Oru voice"), QStringLiteral("This computer")};
}

int SpeakSelectionSectionModel::routeIndex() const
{
    return m_speak ? int(SpeakController::routes().indexOf(m_speak->route())) : 0;
}

// Only the exact decision "allowed" silences the warning, so an undecided person sees it as well
// as one who refused.
bool SpeakSelectionSectionModel::showsConsentWarning() const
{
    return enabled() && m_speak->route() == SpeakController::Route::oru
        && m_consent->decision() != QStringLiteral("allowed");
}

QStringList SpeakSelectionSectionModel::speedLabels() const
{
    QStringList labels;
    // The 'g' format drops trailing zeros, so 1.5 reads "1.5×" and 2.0 reads "2×".
    for (const double speed : SpeakController::speedChoices())
        labels.append(speed == 1.0 ? QStringLiteral("1\u00d7") : QString::number(speed, 'g') + QStringLiteral("\u00d7"));
    return labels;
}

int SpeakSelectionSectionModel::speedIndex() const
{
    // The search compares doubles exactly; a speed that is not one of the choices gives -1,
    // meaning no selection.
    return m_speak ? int(SpeakController::speedChoices().indexOf(m_speak->speed())) : 0;
}

QString SpeakSelectionSectionModel::hotkeyText() const
{
    if (m_recording)
        return QStringLiteral("Press a shortcut\u2026");
    return m_speak ? m_speak->shortcut().displayText() : QString();
}

QString SpeakSelectionSectionModel::recordButton() const
{
    return m_recording ? QStringLiteral("Cancel shortcut recording") : QStringLiteral("Change hotkey\u2026");
}

QString SpeakSelectionSectionModel::feedback() const
{
    if (!enabled() || !m_speak->feedback())
        return {};
    return m_speak->feedback()->message;
}

// Every kind except information counts as an alert, so a kind added later will show as one by
// default.
bool SpeakSelectionSectionModel::feedbackIsAlert() const
{
    return enabled() && m_speak->feedback()
        && m_speak->feedback()->kind != SpeakController::Feedback::Kind::information;
}

void SpeakSelectionSectionModel::setEnabled(bool on)
{
    if (m_speak)
        m_speak->setEnabled(on, true);
}

void SpeakSelectionSectionModel::chooseRoute(int index)
{
    const QList<SpeakController::Route> routes = SpeakController::routes();
    if (m_speak && index >= 0 && index < routes.size())
        m_speak->setRoute(routes[index]);
}

void SpeakSelectionSectionModel::chooseSpeed(int index)
{
    const QList<double> &speeds = SpeakController::speedChoices();
    if (m_speak && index >= 0 && index < speeds.size())
        m_speak->setSpeed(speeds[index]);
}

void SpeakSelectionSectionModel::toggleRecording()
{
    if (!m_speak)
        return;
    if (m_recording) {
        cancelRecording();
        return;
    }
    // Set before the capture begins, so a callback that arrives at once can clear the flag without
    // being overwritten afterwards.
    m_recording = true;
    emit changed();
    // The controller keeps the callback and may call it after the pane's model is destroyed; the
    // guarded pointer turns that call into nothing.
    QPointer<SpeakSelectionSectionModel> self(this);
    m_speak->beginShortcutCapture([self](const ShortcutCaptureEvent &event) {
        // A refused key leaves the recording running; anything else ends it.
        if (!self || event.kind == ShortcutCaptureEvent::Kind::rejected)
            return;
        self->m_recording = false;
        emit self->changed();
    });
}

void SpeakSelectionSectionModel::cancelRecording()
{
    // The capture may already have ended, so it is stopped only if running, while the flag is
    // cleared in either case.
    if (m_speak && m_speak->monitor().capturing())
        m_speak->monitor().endCapture();
    m_recording = false;
    emit changed();
}

void SpeakSelectionSectionModel::appeared()
{
    if (!m_speak)
        return;
    m_speak->activate();
    m_speak->refreshAccessibilityPermission();
}

void SpeakSelectionSectionModel::disappeared()
{
    if (m_recording)
        cancelRecording();
}
