import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// An answer that belongs to an errand, as one line in the transcript (until
// the errand cards bring the full turn). Its add-credits action is the
// transcript's, which opens the top-up sheet.
Rectangle {
    id: root
    required property MacMessageRowModel row
    required property ChatTranscript transcript

    implicitHeight: 40
    radius: 12
    color: KitPalette.surface
    border.width: 1
    border.color: KitPalette.line

    Text {
        anchors.verticalCenter: parent.verticalCenter
        x: 14
        text: qsTr("Errand turn")
        font: KitType.brand(13, KitType.Semibold)
        color: KitPalette.inkMuted
    }
}
