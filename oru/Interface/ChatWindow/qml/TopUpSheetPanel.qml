import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The balance is empty: one link to the service's top-up page for this
// account, and Done. Return and Escape close it too; the link leaves it open.
// Any view that offers more credits shows it with its own sheet model; the
// chat's is TopUpSheet.
Rectangle {
    id: root
    required property TopUpSheetModel sheet

    width: 360
    implicitWidth: 360
    implicitHeight: column.implicitHeight + 2 * 28
    color: KitPalette.sheet

    Column {
        id: column
        x: 28
        y: 28
        width: root.width - 56
        spacing: 14

        WaveOrb {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 56
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.sheet.title
            font: KitType.brand(20, KitType.Heavy)
            color: KitPalette.ink
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.sheet.message
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.sheet.linkTitle
            font: KitType.brand(14, KitType.Bold)
            color: KitPalette.accent
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.sheet.openLink()
            }
            Accessible.role: Accessible.Link
            Accessible.name: root.sheet.linkTitle
            Accessible.onPressAction: root.sheet.openLink()
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: Math.max(80, doneText.implicitWidth + 32)
            implicitHeight: doneText.implicitHeight + 12
            radius: height / 2
            color: KitPalette.action
            opacity: KitControls.plainOpacity(doneArea.pressed, true)
            Text {
                id: doneText
                anchors.centerIn: parent
                text: root.sheet.doneLabel
                font: KitType.brand(13, KitType.Semibold)
                color: KitPalette.onAction
            }
            MouseArea {
                id: doneArea
                anchors.fill: parent
                onClicked: root.sheet.close()
            }
            Accessible.role: Accessible.Button
            Accessible.name: root.sheet.doneLabel
            Accessible.onPressAction: root.sheet.close()
        }
        // Never seen: it only gives Escape its meaning (the spacing before it stays).
        Item {
            width: 0
            height: 0
            Accessible.ignored: true
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.sheet.close()
    }
    Shortcut {
        sequence: "Esc"
        onActivated: root.sheet.close()
    }
}
