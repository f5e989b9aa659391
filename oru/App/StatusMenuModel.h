#pragma once
// Every decision of the menu-bar item, as plain functions of one reading of
// the voice controllers: what the item beside the icon says, what the
// activity panel shows, the titles, enabling and check marks of the voice
// items, and what each command does in the state it is chosen in. The menu
// (StatusMenu) only copies these onto its items.
#include "oru/App/ActivityHud.h"
#include "oru/App/StatusMenuSources.h"

#include <QColor>
#include <QString>

#include <optional>

namespace StatusMenuModel {

// The short mark beside the icon: empty text means none.
struct Title {
    enum class Tone { none, recording, speaking, warning, error };
    QString text;
    Tone tone = Tone::none;
    bool operator==(const Title &) const = default;
};
Title statusTitle(const VoiceStatus &v);
// The colour of each tone (none: invalid colour).
QColor toneColor(Title::Tone tone);

ActivityHud::Activity hudActivity(const VoiceStatus &v);

// The controller's feedback, else the engine's.
std::optional<VoiceFeedback> dictationFeedback(const VoiceStatus &v);
std::optional<QString> fixItemTitle(const VoiceStatus &v);
QString dictationActionTitle(const VoiceStatus &v);
bool dictationActionEnabled(const VoiceStatus &v);
QString speakActionTitle(const VoiceStatus &v);
// The tool tip: the dictation feedback, else the dictation status line.
QString toolTip(const VoiceStatus &v);
// Dictation and speaking never run together.
bool mustStopSpeaking(const VoiceStatus &v);

// What a command does when chosen now.
enum class FixCommand { none, openMicrophoneSettings, requestDictationAccessibility, requestSpeakAccessibility };
FixCommand fixCommand(const VoiceStatus &v);
// Start/stop and Speak Selection either go to their controller or, when it
// cannot start yet, open Settings on the dictation pane.
enum class VoiceCommand { toggle, openDictationSettings };
VoiceCommand dictationCommand(const VoiceStatus &v);
VoiceCommand speakCommand(const VoiceStatus &v);

} // namespace StatusMenuModel
