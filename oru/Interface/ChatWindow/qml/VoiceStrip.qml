import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The bar under the transcript while a voice conversation runs: what the
// conversation is doing, the microphone's level, what was heard, the one
// line of trouble, and the button that ends it. A tap on the bar is the
// conversation's tap (end the turn, interrupt the answer, listen again).
Rectangle {
    id: root
    required property ChatViewModel view
    readonly property ChatVoiceControls voice: view.voice
    readonly property ChatVoiceEngine engine: view.voiceEngine
    readonly property string heard: engine ? (engine.spokenText.length > 0 ? engine.spokenText : engine.transcript) : ""
    readonly property string trouble: engine ? engine.errorMessage : ""

    implicitWidth: row.implicitWidth + 24
    implicitHeight: Math.max(row.implicitHeight, texts.implicitHeight) + 16
    color: KitPalette.surface

    MouseArea {
        id: barArea
        anchors.fill: parent
        onClicked: if (root.engine) root.engine.tap()
    }

    Row {
        id: row
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        WaveOrb {
            anchors.verticalCenter: parent.verticalCenter
            size: 28
            scale: 1 + (root.engine ? root.engine.level * 0.35 : 0)
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: root.width - 24 - 28 - 10 - stopButton.width - 12
            spacing: 2
            Row {
                spacing: 8
                Text {
                    text: root.voice.stripTitle
                    font: KitType.brand(13, KitType.Semibold)
                    color: KitPalette.ink
                }
                Text {
                    text: root.engine ? root.engine.statusLine : ""
                    font: KitType.brand(12)
                    color: KitPalette.inkMuted
                }
            }
            Text {
                width: parent.width
                visible: root.heard.length > 0
                text: root.heard
                elide: Text.ElideLeft
                font: KitType.brand(12)
                color: KitPalette.inkMuted
            }
            Text {
                width: parent.width
                visible: root.trouble.length > 0
                text: root.trouble
                elide: Text.ElideRight
                font: KitType.brand(12)
                color: KitPalette.alert
            }
        }
    }
    Item {
        id: stopButton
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
