import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The AI-data consent question: Allow or Decline, stored by the view model.
Rectangle {
    id: root
    required property ChatOpening opening

    implicitWidth: 420
    implicitHeight: content.implicitHeight + 2 * 22
    radius: 14
    color: KitPalette.sheet
    border.width: 1
    border.color: KitPalette.line

    Column {
        id: content
        x: 22
        y: 22
        width: root.width - 44
        spacing: 12

        Text {
            width: parent.width
            text: root.opening.consentTitle
            font: KitType.brand(18, KitType.Heavy)
            color: KitPalette.ink
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
        }
        Text {
            width: parent.width
            text: root.opening.consentMessage
            font: KitType.brand(13)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            AttachmentAlertButton {
                text: qsTr("Decline")
                prominent: false
                onClicked: root.opening.decideConsent(false)
            }
            AttachmentAlertButton {
                text: qsTr("Allow")
                onClicked: root.opening.decideConsent(true)
            }
        }
    }
}
