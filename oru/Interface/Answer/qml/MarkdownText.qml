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
    // Read into a flag of this item first: the role's binding then names its
    // enumeration values only in compiled code, so the accessibility
    // namespace's whole table of names is never built at run time for it.
    readonly property bool heading: block !== null && block.kind === "heading"
    Accessible.role: edit.heading ? Accessible.Heading : Accessible.StaticText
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
        // Through the text's id, whose type is known, so the binding is
        // compiled: run as script, its first look-up of a cursor's name
        // built the table of every name in the Qt namespace (some 0.2 MB,
        // kept for the program's life).
        cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
