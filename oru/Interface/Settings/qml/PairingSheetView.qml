pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Settings

// The pairing sheet over the window: the code and its time, the digits to
// compare, or the linked phone. Its phase comes from the model at each tick.
Popup {
    id: root
    required property PairingSheetModel sheet
    property bool shown
    // Closed by something other than its own buttons.
    signal dismissed

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 420
    modal: true
    visible: shown
    padding: 28
    closePolicy: Popup.CloseOnEscape
    onClosed: if (root.shown) root.dismissed()
    background: Rectangle {
        radius: 14
        color: KitPalette.sheet
        border.color: KitPalette.line
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: 18

        // Linked.
        KitIcon {
            visible: root.sheet.phase === "linked"
            Layout.alignment: Qt.AlignHCenter
            name: "checkmark.circle.fill"
            size: 54
            tint: KitPalette.accent
        }
        Text {
            visible: root.sheet.phase === "linked"
            Layout.alignment: Qt.AlignHCenter
            text: root.sheet.linkedTitle
            font: KitType.brand(22, KitType.Bold)
            color: KitPalette.ink
        }
        Text {
            visible: root.sheet.phase === "linked"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.sheet.linkedNote
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
        }
        Button {
            visible: root.sheet.phase === "linked"
            Layout.alignment: Qt.AlignHCenter
            text: "Done"
            highlighted: true
            onClicked: root.sheet.done()
        }

        // Expired.
        KitIcon {
            visible: root.sheet.phase === "expired"
            Layout.alignment: Qt.AlignHCenter
            name: "clock.badge.xmark"
            size: 54
            tint: KitPalette.alert
        }
        Text {
            visible: root.sheet.phase === "expired"
            Layout.alignment: Qt.AlignHCenter
            text: root.sheet.expiredTitle
            font: KitType.brand(22, KitType.Bold)
            color: KitPalette.ink
        }
        Text {
            visible: root.sheet.phase === "expired"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.sheet.expiredNote
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
        }
        Button {
            visible: root.sheet.phase === "expired"
            Layout.alignment: Qt.AlignHCenter
            text: "Show a New Code"
            highlighted: true
            onClicked: root.sheet.showNewCode()
        }

        // The code.
        Text {
            visible: root.sheet.phase === "waiting" || root.sheet.phase === "comparing"
            Layout.alignment: Qt.AlignHCenter
            text: root.sheet.codeTitle
            font: KitType.brand(22, KitType.Bold)
            color: KitPalette.ink
        }
        Rectangle {
            visible: (root.sheet.phase === "waiting" || root.sheet.phase === "comparing") && code.valid
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 244
            implicitHeight: 244
            radius: 16
            color: "white"
            PairingCodeImage {
                id: code
                objectName: "pairingCode"
                anchors.centerIn: parent
                width: 220
                height: 220
                text: root.sheet.pairingURL
                Accessible.name: "Pairing QR code"
            }
        }
        Text {
            visible: root.sheet.phase === "comparing"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.sheet.confirmLine
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
        }
        Text {
            visible: root.sheet.phase === "comparing"
            Layout.alignment: Qt.AlignHCenter
            text: root.sheet.verificationCode
            font: KitType.brand(34, KitType.Bold, true)
            color: KitPalette.ink
        }
        Button {
            visible: root.sheet.phase === "comparing"
            Layout.alignment: Qt.AlignHCenter
            text: "Codes match"
            highlighted: true
            onClicked: root.sheet.codesMatch()
        }
        Text {
            visible: root.sheet.phase === "waiting"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.sheet.scanInstructions
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
        }
        Text {
            visible: root.sheet.phase !== "linked" && root.sheet.message.length > 0
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.sheet.message
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.inkFaint
        }
        Text {
            visible: root.sheet.phase === "waiting" || root.sheet.phase === "comparing"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.sheet.expiryLine
            font: KitType.brand(10, KitType.Regular)
            color: KitPalette.inkFaint
        }
        Button {
            visible: root.sheet.phase !== "linked"
            Layout.alignment: Qt.AlignHCenter
            text: "Cancel"
            onClicked: root.sheet.cancel()
        }
    }
}
