import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// A small alert over the window: a heading, a message and one or two
// buttons. Dismissing it any other way counts as the second button (or the
// first when there is only one).
Popup {
    id: root
    property bool shown: false
    property string heading
    property string message
    property string primaryLabel
    property bool primaryDestructive: false
    property string secondaryLabel
    signal primary()
    signal secondary()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 320
    modal: true
    padding: 18
    visible: shown
    closePolicy: Popup.CloseOnEscape
    onClosed: if (shown) root.secondary()

    background: Rectangle {
        radius: 12
        color: KitPalette.kitControlBackground
        border.color: KitPalette.kitSeparator
        border.width: 1
    }
    contentItem: Column {
        spacing: 10
        Text {
            width: root.availableWidth
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            text: root.heading
            font: KitType.brand(14, KitType.Semibold)
            color: KitPalette.kitLabel
        }
        Text {
            width: root.availableWidth
            visible: root.message.length > 0
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            text: root.message
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Button {
                visible: root.secondaryLabel.length > 0
                text: root.secondaryLabel
                onClicked: root.secondary()
            }
            Button {
                objectName: "primaryButton"
                text: root.primaryLabel
                palette.buttonText: root.primaryDestructive ? KitPalette.kitRed : KitPalette.kitLabel
                onClicked: root.primary()
            }
        }
    }
}
