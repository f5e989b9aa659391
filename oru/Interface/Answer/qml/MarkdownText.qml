import QtQuick
import Oru.Interface.Answer

// The selectable rich text of a heading or paragraph.
TextEdit {
    id: edit
    property MarkdownBlock block
    width: block ? Math.max(0, block.width - block.indent) : 0
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    font: block ? block.blockFont : Qt.font({})
    color: block ? block.textColor : "transparent"
    selectionColor: block ? block.look.selectionColor : "transparent"
    selectedTextColor: color
    onLinkActivated: (link) => block.answer.activateLink(link)
    Accessible.role: block && block.kind === "heading" ? Accessible.Heading : Accessible.StaticText
    // The text: a paragraph that grows as an answer streams has only its
    // new words added.
    GrowingRichText {
        target: edit
        html: edit.block ? edit.block.richText : ""
    }
    HoverHandler {
        cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
