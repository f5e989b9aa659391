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
    // new words added, and lays out only its last lines again. Read from
    // the block's row in C++, never through a script string (see
    // GrowingRichText).
    GrowingRichText {
        target: edit
        model: edit.block && edit.block.answer ? edit.block.answer.seenRows : null
        row: edit.block ? edit.block.index : -1
        role: "richText"
        growing: edit.block && edit.block.answer ? edit.block.answer.isStreaming : false
    }
    HoverHandler {
        cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
