import QtQuick
import Oru.Interface.Kit

// One note in the notes list: title and date, the same-name mark, the first
// line of the note as typed. Plain texts, not controls: a typed letter makes
// a screenful of rows at once.
Item {
    id: root
    required property string title
    required property string preview
    required property string dateText
    required property bool sameName
    required property string accessibleText
    property bool selected: false
    signal clicked()
    signal menuAsked()

    implicitHeight: column.implicitHeight + 14
    Accessible.role: Accessible.ListItem
    Accessible.name: root.accessibleText

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        radius: 8
        color: root.selected ? KitPalette.chip : (hover.hovered ? KitPalette.kitFaintFill : "transparent")
    }
    HoverHandler {
        id: hover
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onTapped: (eventPoint, button) => {
            if (button === Qt.RightButton)
                root.menuAsked();
            else
                root.clicked();
        }
    }

    // Placed by anchors and a column rather than layouts: a screenful of
    // rows is made at once when the list first shows, and layouts cost each
    // row several times what its texts do.
    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 3

        Item {
            width: column.width
            height: Math.max(titleText.implicitHeight, dateText.implicitHeight)
            Text {
                id: titleText
                anchors.left: parent.left
                anchors.right: dateText.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                font: KitType.brand(15, KitType.Semibold)
                color: KitPalette.ink
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                id: dateText
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: root.dateText
                font: KitType.brand(11)
                color: KitPalette.inkFaint
            }
        }
        Text {
            visible: root.sameName
            text: qsTr("Same name")
            font: KitType.brand(12, KitType.Semibold)
            color: KitPalette.alert
        }
        Text {
            width: column.width
            visible: root.preview.length > 0
            text: root.preview
            textFormat: Text.PlainText
            font: KitType.brand(13)
            color: KitPalette.inkMuted
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
