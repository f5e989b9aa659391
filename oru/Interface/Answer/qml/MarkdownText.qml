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
    // Read apart from the role: a binding that reads the block's properties
    // runs as script, and a script that names an enumeration has the engine
    // build that type's whole table of names the first time it runs, in the
    // first answer a launch shows. Bound to this item's own property, the
    // role's binding is compiled and its names are plain numbers.
    readonly property bool heading: block ? block.kind === "heading" : false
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
        // Through the item's id, which the compiler knows the type of (see
        // the role above).
        cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
