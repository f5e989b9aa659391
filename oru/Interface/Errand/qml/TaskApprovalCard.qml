import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// The card of a step waiting for the person's OK: the heading, the tool's
// warning, what the step will do (scrolling inside the card when it is
// taller than the model allows) and the answers, pushed to the trailing edge.
ErrandCard {
    id: root
    required property TaskApprovalCardModel card

    visible: card.shown
    padding: 14

    // The window's cancel and default keys answer the card while it shows.
    Shortcut {
        enabled: root.visible
        sequence: "Escape"
        onActivated: root.card.cancelKey()
    }
    Shortcut {
        enabled: root.visible && root.card.defaultKeyAllowed(root.Window.activeFocusItem)
        sequences: ["Return", "Enter"]
        onActivated: root.card.defaultKey()
    }

    Column {
        id: stack
        width: parent.width
        spacing: 10

        Text {
            objectName: "approvalHeading"
            width: stack.width
            ReaderType.reading: true
            text: root.card.heading
            textFormat: Text.PlainText
            font: KitType.brand(16 * ReaderType.scale, KitType.Semibold)
            color: KitPalette.kitLabel
            wrapMode: Text.Wrap
        }
        Row {
            objectName: "approvalWarning"
            visible: root.card.hasWarning
            width: stack.width
            spacing: 6
            KitIcon {
                objectName: "approvalWarningSymbol"
                name: root.card.warningSymbol
                size: 13 * warningText.ReaderType.scale
                weight: KitType.Medium
                tint: KitPalette.kitRed
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: warningText
                width: stack.width - x
                ReaderType.reading: true
                text: root.card.warning
                textFormat: Text.PlainText
                font: KitType.brand(13 * ReaderType.scale, KitType.Medium)
                color: KitPalette.kitRed
                wrapMode: Text.Wrap
            }
        }
        ScrollView {
            id: detailScroll
            objectName: root.card.detailScrolls(detail.implicitHeight) ? "approvalDetailScroll" : "approvalDetailPlain"
            width: stack.width
            height: Math.min(detail.implicitHeight, root.card.detailLimit)
            contentWidth: availableWidth
            clip: true
            ScrollBar.vertical.policy: root.card.detailScrolls(detail.implicitHeight) ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            TextEdit {
                id: detail
                objectName: "approvalDetail"
                width: detailScroll.availableWidth
                ReaderType.reading: true
                readOnly: true
                selectByMouse: true
                text: root.card.detail
                textFormat: TextEdit.PlainText
                font: KitType.brand(15 * ReaderType.scale, KitType.Regular)
                color: KitPalette.kitSecondaryLabel
                selectionColor: KitPalette.alpha(KitPalette.kitButtonFill, 0.3)
                selectedTextColor: KitPalette.kitLabel
                wrapMode: TextEdit.Wrap
            }
        }
        Item {
            width: stack.width
            height: buttons.height
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 10
                ApprovalTextButton {
                    objectName: "approvalSkip"
                    title: root.card.skipTitle
                    accessibleName: root.card.skipAccessibleName
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: root.card.decide(false)
                }
                ApprovalTextButton {
                    objectName: "approvalForErrand"
                    visible: root.card.showsForErrand
                    title: root.card.forErrandTitle
                    accessibleName: root.card.forErrandAccessibleName
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: root.card.allowForErrand()
                }
                // The filled capsule; the whole 44-point-high label answers a click.
                Item {
                    objectName: "approvalAllow"
                    implicitWidth: capsule.width
                    implicitHeight: 44
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.role: Accessible.Button
                    Accessible.name: root.card.allowAccessibleName
                    Accessible.onPressAction: root.card.decide(true)
                    Rectangle {
                        id: capsule
                        anchors.verticalCenter: parent.verticalCenter
                        width: allowText.implicitWidth + 36
                        height: Math.max(34, allowText.implicitHeight + 12)
                        radius: height / 2
                        color: KitPalette.kitButtonFill
                        Text {
                            id: allowText
                            anchors.centerIn: parent
                            text: root.card.allowTitle
                            font: KitType.brand(16, KitType.Semibold)
                            color: KitPalette.kitOnButton
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.card.decide(true)
                    }
                }
            }
        }
    }
}
