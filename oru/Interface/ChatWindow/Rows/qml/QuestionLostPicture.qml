import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// Under a question whose picture was lost: the way to bring it back, a
// line of small text that acts as a button. Read only for such a question.
Text {
    id: root
    required property MessageRowModel row

    text: root.row.lostPictureText
    font: KitType.brand(11, KitType.Regular)
    color: KitPalette.inkFaint
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignRight
    MouseArea {
        anchors.fill: parent
        onClicked: root.row.trigger("lostPicture")
    }
    HoverHandCursor {}
    Accessible.role: Accessible.Button
    Accessible.name: text
}
