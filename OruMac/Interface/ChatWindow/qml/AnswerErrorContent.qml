import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// A failed answer: its error text and the way to ask again.
Column {
    id: root
    required property MacMessageRowModel row
    spacing: 7

    Text {
        width: root.width
        text: root.row.errorText
        textFormat: Text.PlainText
        font: KitType.brand(14, KitType.Regular)
        color: KitPalette.alert
        wrapMode: Text.Wrap
    }
    Button {
        text: qsTr("Try Again")
        highlighted: true
        font: KitType.brand(12, KitType.Semibold)
        onClicked: root.row.trigger("tryAgain")
    }
}
