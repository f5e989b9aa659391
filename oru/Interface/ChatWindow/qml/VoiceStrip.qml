import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The bar under the transcript while a voice conversation runs, with the
// button that ends it.
Rectangle {
    id: root
    required property ChatViewModel view
    readonly property ChatVoiceControls voice: view.voice

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 16
    color: KitPalette.surface

    Row {
        id: row
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        WaveOrb {
            anchors.verticalCenter: parent.verticalCenter
            size: 28
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.voice.stripTitle
            font: KitType.brand(13, KitType.Semibold)
            color: KitPalette.ink
        }
    }
    Item {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: stopIcon.width
        implicitHeight: stopIcon.height
        opacity: KitControls.plainOpacity(stopArea.pressed, true)
        KitIcon {
            id: stopIcon
            name: "stop.circle.fill"
            size: KitType.scaled(22)
            tint: KitPalette.alert
        }
        MouseArea {
            id: stopArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.voice.stopVoice()
        }
        ToolTip.visible: stopArea.containsMouse
        ToolTip.delay: 1000
        ToolTip.text: root.voice.stripStopLabel
        Accessible.role: Accessible.Button
        Accessible.name: root.voice.stripStopLabel
        Accessible.onPressAction: root.voice.stopVoice()
    }
}
