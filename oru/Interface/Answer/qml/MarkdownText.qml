import QtQuick
import Oru.Interface.Answer

// The selectable rich text of a heading or paragraph.
//
// The block's Loader sizes this item and reads its implicit width. A text
// edit asked for its implicit width lays its whole text out again without
// wrapping, on every change of the text (ten times a second while an answer
// streams); the plain item around it answers at no cost.
Item {
    id: root
    property MarkdownBlock block
    implicitHeight: edit.height
    baselineOffset: edit.baselineOffset

    TextEdit {
        id: edit
        width: root.width
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        text: root.block ? root.block.richText : ""
        font: root.block ? root.block.blockFont : Qt.font({})
        color: root.block ? root.block.textColor : "transparent"
        selectionColor: root.block ? root.block.look.selectionColor : "transparent"
        selectedTextColor: color
        onLinkActivated: (link) => root.block.answer.activateLink(link)
        Accessible.role: root.block && root.block.kind === "heading" ? Accessible.Heading : Accessible.StaticText
        HoverHandler {
            cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }
}
