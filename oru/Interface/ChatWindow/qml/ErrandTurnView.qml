import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.Interface.ChatWindow.Rows

// An answer that belongs to an errand. The errand screens draw its turn
// when they are there; else it stays one plain line. Its add-credits action
// is the transcript's, which opens the top-up sheet.
Item {
    id: root
    required property MessageRowModel row
    required property ChatTranscript transcript

    readonly property QtObject errand: root.transcript.errandTurn(root.row)
    readonly property url errandComponent: root.transcript.errandTurnComponent(root.row)

    implicitHeight: turn.active ? turn.implicitHeight : plain.height

    Loader {
        id: turn
        width: root.width
        active: root.errand !== null
        // Set once the address and the model are both there.
        Component.onCompleted: {
            if (root.errand !== null)
                setSource(root.errandComponent, {errand: root.errand});
        }
    }

    Rectangle {
        id: plain
        visible: !turn.active
        width: root.width
        height: 40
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
}
