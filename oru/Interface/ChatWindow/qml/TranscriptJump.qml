import QtQuick
import Oru.Interface.Answer
import Oru.Interface.ChatWindow

// The transcript's jump button, made the first time the transcript shows it.
// It is made hidden and shown a moment later, so its first appearance fades
// in as every later one does (a value set while it is being made does not
// animate).
TranscriptJumpButton {
    id: root
    required property ChatTranscript transcript
    property bool made: false

    shown: root.made && root.transcript.showsJumpButton
    onActivated: root.transcript.jumpToLatest()
    Timer {
        interval: 0
        running: !root.made
        onTriggered: root.made = true
    }
}
