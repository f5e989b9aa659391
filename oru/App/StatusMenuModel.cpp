/*
 * Turns one VoiceStatus into what the tray item, its menu and the activity panel show, and into
 * the command a click should run. The functions keep no state and call no controller, so equal
 * readings give equal answers. Titles and commands share helpers such as fixCommand and
 * dictationFeedback, which keeps the wording in step with the action. Where several conditions
 * hold at once, the order of the tests decides which one the person sees.
 */
#include "oru/App/StatusMenuModel.h"

#include "oru/Interface/Kit/KitPalette.h"

namespace StatusMenuModel {

// The first match wins: recording, speaking, feedback, then readiness. Feedback of kind
// information adds no mark and falls through to the readiness test.
Title statusTitle(const VoiceStatus &v)
{
    const QString dot = QStringLiteral(" \u25CF");
    const QString bang = QStringLiteral(" !");
    if (v.engineState == DictationEngineState::recording)
        return {dot, Title::Tone::recording};
    if (v.speakState == SpeakState::speaking)
        return {dot, Title::Tone::speaking};
    if (const auto feedback = dictationFeedback(v)) {
        if (feedback->kind == VoiceFeedback::Kind::warning)
            return {bang, Title::Tone::warning};
        if (feedback->kind == VoiceFeedback::Kind::error)
            return {bang, Title::Tone::error};
    }
    // A microphone permission not asked for yet is no warning, because starting a dictation is
    // still possible then. Enabled with needsCloudConsent gives " !"; the same readiness with
    // dictation switched off gives no mark.
    if (v.dictationEnabled && v.dictationReadiness != DictationReadiness::ready
        && v.dictationReadiness != DictationReadiness::microphoneNotAsked)
        return {bang, Title::Tone::warning};
    return {};
}

QColor toneColor(Title::Tone tone)
{
    switch (tone) {
    case Title::Tone::recording:
    case Title::Tone::error:
        return kitColor(KitColor::kitRed, false);
    case Title::Tone::warning:
        return kitColor(KitColor::kitOrange, false);
    case Title::Tone::speaking:
        return QColor::fromRgbF(62 / 255.0f, 201 / 255.0f, 1.0f, 1.0f);
    case Title::Tone::none:
        break;
    }
    return {};
}

ActivityHud::Activity hudActivity(const VoiceStatus &v)
{
    using Kind = ActivityHud::Kind;
    // An engine that only waits for the microphone permission counts as idle.
    if (v.engineState == DictationEngineState::recording)
        return {Kind::recording, v.dictationStatusText};
    // Both dictation states are tested before speech, so the panel shows the dictation if a
    // reading has the two active together.
    if (v.engineState == DictationEngineState::transcribing)
        return {Kind::working, v.dictationStatusText};
    switch (v.speakState) {
    case SpeakState::idle:
        return {};
    case SpeakState::fetching:
        return {Kind::working, v.speakStatusText};
    case SpeakState::speaking:
        return {Kind::speaking, v.speakStatusText};
    }
    return {};
}

std::optional<VoiceFeedback> dictationFeedback(const VoiceStatus &v)
{
    // The controller's feedback wins whatever its kind: its information hides an engine error,
    // from the tray mark as well as from the tool tip.
    return v.controllerFeedback ? v.controllerFeedback : v.engineFeedback;
}

std::optional<QString> fixItemTitle(const VoiceStatus &v)
{
    switch (fixCommand(v)) {
    case FixCommand::openMicrophoneSettings:
        return QStringLiteral("Open Microphone Settings…");
    case FixCommand::requestDictationAccessibility:
    case FixCommand::requestSpeakAccessibility:
        return QStringLiteral("Open Accessibility Settings…");
    case FixCommand::none:
        break;
    }
    return std::nullopt;
}

FixCommand fixCommand(const VoiceStatus &v)
{
    // One fix is offered at a time, microphone first. The need of Speak Selection shows only once
    // dictation has neither of the two problems above.
    if (v.dictationReadiness == DictationReadiness::microphoneDenied)
        return FixCommand::openMicrophoneSettings;
    if (v.dictationReadiness == DictationReadiness::needsAccessibility)
        return FixCommand::requestDictationAccessibility;
    if (v.speakReadiness == SpeakReadiness::needsAccessibility)
        return FixCommand::requestSpeakAccessibility;
    return FixCommand::none;
}

QString dictationActionTitle(const VoiceStatus &v)
{
    switch (v.engineState) {
    case DictationEngineState::idle:
        return QStringLiteral("Start Dictation");
    case DictationEngineState::requestingPermission:
        return QStringLiteral("Cancel Dictation");
    case DictationEngineState::recording:
        return QStringLiteral("Stop Dictation");
    case DictationEngineState::transcribing:
        return QStringLiteral("Transcribing…");
    }
    return {};
}

bool dictationActionEnabled(const VoiceStatus &v)
{
    // While permission is being requested the item stays enabled, since it then reads "Cancel
    // Dictation".
    return v.dictationEnabled && v.engineState != DictationEngineState::transcribing;
}

QString speakActionTitle(const VoiceStatus &v)
{
    // Fetching counts as speaking here, so speech can be stopped before any sound is heard.
    return v.speakState == SpeakState::idle ? QStringLiteral("Speak Selection") : QStringLiteral("Stop Speaking");
}

QString toolTip(const VoiceStatus &v)
{
    const auto feedback = dictationFeedback(v);
    return feedback ? feedback->message : v.dictationStatusText;
}

bool mustStopSpeaking(const VoiceStatus &v)
{
    return v.engineState != DictationEngineState::idle && v.speakState != SpeakState::idle;
}

VoiceCommand dictationCommand(const VoiceStatus &v)
{
    // A dictation in progress can be toggled even if readiness was lost meanwhile; otherwise the
    // click would open Settings instead of stopping it.
    const bool inProgress = v.engineState != DictationEngineState::idle;
    const bool canStart = v.dictationReadiness == DictationReadiness::ready
                          || v.dictationReadiness == DictationReadiness::microphoneNotAsked;
    return inProgress || canStart ? VoiceCommand::toggle : VoiceCommand::openDictationSettings;
}

VoiceCommand speakCommand(const VoiceStatus &v)
{
    // As with dictation, running speech can be stopped whatever the readiness says.
    const bool busy = v.speakState != SpeakState::idle;
    return busy || v.speakReadiness == SpeakReadiness::ready ? VoiceCommand::toggle
                                                              : VoiceCommand::openDictationSettings;
}

} // namespace StatusMenuModel

StatusMenuSourcesNotice &StatusMenuSourcesNotice::shared()
{
    // Never deleted, so a controller that announces a change while the program exits still finds a
    // live object.
    static auto *notice = new StatusMenuSourcesNotice;
    return *notice;
}
