import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.App

// The detail column when no conversation is shown: the orb, the greeting,
// one line on what O.ru does, and the New Chat button (Return).
Rectangle {
    id: root
    required property ChatWindowHost host
    color: KitPalette.canvas

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 14
        WaveOrb {
            Layout.alignment: Qt.AlignHCenter
            size: 84
        }
        Text {
            objectName: "startGreeting"
            Layout.alignment: Qt.AlignHCenter
            text: root.host ? root.host.startGreeting : ""
            font: KitType.brand(24, KitType.Heavy)
            color: KitPalette.ink
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: root.host ? root.host.startLine : ""
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.inkMuted
        }
        Button {
            id: startButton
            objectName: "startNewChat"
            Layout.alignment: Qt.AlignHCenter
            text: root.host ? root.host.startButtonTitle : ""
            enabled: root.host !== null && root.host.canStartChat
            highlighted: true
            onClicked: root.host.newChat()
        }
    }

    // Return starts a chat while the start screen shows.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.visible && startButton.enabled
        onActivated: root.host.newChat()
    }
}
