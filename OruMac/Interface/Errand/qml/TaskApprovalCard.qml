import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.Interface.Errand

// The approval card waiting for the person: what the step will do, what to
// review, and the answers the card offers.
ErrandCard {
    id: root
    required property TaskApprovalCardModel card

    visible: card.shown
    padding: 14

    Column {
        id: stack
        width: parent.width
        spacing: 8
        Text {
            objectName: "approvalHeading"
            width: stack.width
            text: root.card.heading
            font: KitType.brand(14, KitType.Semibold)
            color: KitPalette.kitLabel
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "approvalDetail"
            width: stack.width
            text: root.card.detail
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "approvalSnapshot"
            visible: root.card.hasSnapshot
            width: stack.width
            text: root.card.snapshot
            font: KitType.brand(12, KitType.Regular, true)
            color: KitPalette.kitLabel
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 12
            elide: Text.ElideRight
        }
        Text {
            objectName: "approvalWarning"
            visible: root.card.hasWarning
            width: stack.width
            text: root.card.warning
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.kitRed
            wrapMode: Text.Wrap
        }
        Row {
            spacing: 10
            AttachmentAlertButton {
                objectName: "approvalSkip"
                prominent: false
                text: root.card.skipTitle
                onClicked: root.card.decide(false)
            }
            AttachmentAlertButton {
                objectName: "approvalForErrand"
                visible: root.card.offersForErrand
                prominent: false
                text: root.card.forErrandTitle
                onClicked: root.card.allowForErrand()
            }
            AttachmentAlertButton {
                objectName: "approvalAllow"
                text: root.card.allowTitle
                onClicked: root.card.decide(true)
            }
        }
    }
}
