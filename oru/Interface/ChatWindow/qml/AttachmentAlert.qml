import QtQuick
import Oru.Interface.Kit

// A modal alert over the chat: a title, a message and one or two buttons.
// Clicks outside the card and Escape dismiss it (`dismissed`); the buttons
// say which answer was given. Texts come from the view model.
Item {
    id: root
    property string title
    property string message
    property string primaryText
    property string secondaryText
    signal primary()
    signal secondary()
    signal dismissed()

    focus: visible
    Keys.onEscapePressed: root.dismissed()

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.28)
        MouseArea {
            anchors.fill: parent
            onClicked: root.dismissed()
        }
    }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.min(360, root.width - 40)
        height: content.implicitHeight + 2 * 20
        radius: 14
        color: KitPalette.sheet
        border.width: 1
        border.color: KitPalette.line
        // Clicks on the card stay on the card.
        MouseArea { anchors.fill: parent }

        Column {
            id: content
            x: 20
            y: 20
            width: card.width - 40
            spacing: 10

            Text {
                width: parent.width
                text: root.title
                font: KitType.brand(15, KitType.Bold)
                color: KitPalette.ink
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.Heading
            }
            Text {
                width: parent.width
                text: root.message
                font: KitType.brand(12)
                color: KitPalette.inkMuted
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                lineHeight: 1.15
            }
            Item { width: 1; height: 4 }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                AttachmentAlertButton {
                    visible: root.secondaryText.length > 0
                    text: root.secondaryText
                    prominent: false
                    onClicked: root.secondary()
                }
                AttachmentAlertButton {
                    text: root.primaryText
                    prominent: true
                    onClicked: root.primary()
                }
            }
        }
    }
}
