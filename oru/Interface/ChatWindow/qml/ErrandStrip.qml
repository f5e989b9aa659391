import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The strip of the conversation's running errand under the transcript: the
// errand screens' step strip when they are there, else a plain line.
Item {
    id: root
    required property ChatViewModel view

    implicitHeight: (steps.active ? steps.implicitHeight : strip.height) + 8

    Loader {
        id: steps
        y: 8
        width: root.width
        active: root.view.errandStripModel !== null
        Component.onCompleted: {
            if (root.view.errandStripModel !== null)
                setSource(root.view.errandStripComponent, {errand: root.view.errandStripModel});
        }
    }

    Rectangle {
        id: strip
        visible: !steps.active
        y: 8
        x: 12
        width: root.width - 24
        height: 34
        radius: 10
        color: KitPalette.chip

        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: 12
            spacing: 8
            ThinkingSwell {
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 10
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.view.errandTitle
                font: KitType.brand(13, KitType.Semibold)
                color: KitPalette.chipInk
                elide: Text.ElideRight
                width: strip.width - 64
            }
        }
    }
}
