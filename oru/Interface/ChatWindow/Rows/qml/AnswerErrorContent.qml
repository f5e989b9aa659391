import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// A failed answer: its error text and the way to ask again.
Column {
    id: root
    required property MessageRowModel row
    spacing: 7

    Text {
        width: root.width
        text: root.row.errorText
        textFormat: Text.PlainText
        font: KitType.brand(14, KitType.Regular)
        color: KitPalette.alert
        wrapMode: Text.Wrap
    }
    // A small prominent button: the bright fill with its own text colour.
    Button {
        id: tryAgain
        text: qsTr("Try Again")
        font: KitType.brand(12, KitType.Semibold)
        leftPadding: 12
        rightPadding: 12
        topPadding: 5
        bottomPadding: 5
        onClicked: root.row.trigger("tryAgain")
        contentItem: Text {
            text: tryAgain.text
            font: tryAgain.font
            color: KitPalette.onAction
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 6
            color: KitPalette.action
            opacity: KitControls.plainOpacity(tryAgain.pressed, true)
        }
        HoverHandCursor {}
    }
}
