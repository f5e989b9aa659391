import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The meeting sheet: what meeting transcription does for this chat, and Close.
Rectangle {
    id: root
    required property ChatViewModel view
    readonly property MeetingSheetModel sheet: view.toolbar.meeting

    width: 560
    implicitWidth: 560
    implicitHeight: Math.max(540, column.implicitHeight + 2 * 28)
    color: KitPalette.sheet

    Column {
        id: column
        x: 28
        y: 28
        width: root.width - 56
        spacing: 14

        KitIcon {
            name: "waveform.badge.mic"
            size: KitType.scaled(34)
            tint: KitPalette.accent
        }
        Text {
            width: parent.width
            text: root.sheet.title
            font: KitType.brand(20, KitType.Heavy)
            color: KitPalette.ink
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
        }
        Text {
            width: parent.width
            text: root.sheet.message
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.ink
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: root.sheet.status
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
        }
    }

    Rectangle {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 28
        implicitWidth: Math.max(80, closeText.implicitWidth + 32)
        implicitHeight: closeText.implicitHeight + 12
        radius: height / 2
        color: KitPalette.action
        opacity: KitControls.plainOpacity(closeArea.pressed, true)
        Text {
            id: closeText
            anchors.centerIn: parent
            text: root.sheet.closeLabel
            font: KitType.brand(13, KitType.Semibold)
            color: KitPalette.onAction
        }
        MouseArea {
            id: closeArea
            anchors.fill: parent
            onClicked: root.sheet.close()
        }
        Accessible.role: Accessible.Button
        Accessible.name: root.sheet.closeLabel
        Accessible.onPressAction: root.sheet.close()
    }

    Shortcut {
        sequence: "Esc"
        onActivated: root.sheet.close()
    }
}
