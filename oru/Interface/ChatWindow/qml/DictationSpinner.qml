import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The small spinner dictation shows while its words are transcribed, in
// place of its glyph.
BusyIndicator {
    id: spinner
    required property ChatVoiceControls voice

    visible: spinner.voice.dictationShowsProgress
    running: spinner.voice.dictationShowsProgress && !KitMotion.frozen
    // The style draws its arc in the text colour.
    palette.text: KitPalette.inkMuted
    width: 26
    height: 26
}
