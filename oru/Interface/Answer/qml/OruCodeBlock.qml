import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer

// A fenced code block: header (language, Copy), a divider, and the code,
// which scrolls sideways instead of wrapping; a rounded panel on `sheet`.
Item {
    id: root
    // Inside an answer the block gives everything; alone, set the four below.
    property MarkdownBlock block
    // Inside an answer the code is read from the block's row by the
    // block's state, never copied through here.
    property string code
    property var info: block ? block.codeInfo : undefined
    // Inside an answer the highlighted code is read from the block's row
    // by the text's holder, never copied through here.
    property string html
    property var look: block ? block.look : ({})

    width: block ? Math.max(0, block.width - block.indent) : implicitWidth
    implicitHeight: scroller.y + scroller.height
    height: implicitHeight

    OruCodeBlockModel {
        id: codeState
        code: root.code
        info: root.info
        rows: root.block && root.block.answer ? root.block.answer.seenRows : null
        row: root.block ? root.block.index : -1
    }

    Rectangle {
        id: panel
        anchors.fill: parent
        radius: root.look.codeRadius
        color: root.look.codeBackground
    }

    // The header, the divider under it and the code, placed one under the
    // other by their own bindings rather than by a column: the code grows at
    // each refresh of a streaming answer, and a column placed its children
    // again in a polish of its own each time.
    Item {
        id: headerArea
        width: root.width
        height: header.height
        // Cut at the block's edge only when the language leaves Copy no room
        // inside it: a clip is one more node the software renderer measures
        // at every move of the transcript.
        clip: header.crowded
        // The header's fill, its top corners rounded like the panel's: a
        // rounded fill, its lower corners squared off by a plain one, both
        // opaque (cut from a taller rounded fill, this took a clip of its
        // own). The rounded fill reaches only as far down as the plain one
        // needs to cover its lower corners: all below is the plain fill's,
        // drawn over it, and every row the rounded one reached further was
        // filled twice each time the transcript was drawn.
        Rectangle {
            width: parent.width
            height: Math.min(parent.height, 2 * Math.ceil(root.look.codeRadius))
            radius: root.look.codeRadius
            color: root.look.codeHeaderBackground
        }
        Rectangle {
            y: Math.min(parent.height, Math.ceil(root.look.codeRadius))
            width: parent.width
            height: parent.height - y
            color: root.look.codeHeaderBackground
        }
        OruCodeBlockHeader {
            id: header
            width: parent.width
            color: "transparent"
            language: codeState.languageLabel
            copied: codeState.copied
            copyTitle: codeState.copyTitle
            copySymbol: codeState.copySymbol
            copyInk: KitPalette.color(codeState.copyInk)
            look: root.look
            onCopy: codeState.copy()
        }
    }
    Rectangle {
        id: divider
        y: headerArea.height
        width: root.width
        height: root.look.codeBorderWidth
        color: root.look.codeBorder
    }
    Flickable {
        id: scroller
        y: divider.y + divider.height
        width: root.width
        height: codeText.implicitHeight + 2 * root.look.codePadding
        contentWidth: codeText.contentWidth + 2 * root.look.codePadding
        contentHeight: height
        // Code that fits needs no clip: a clip is one more node to
        // measure at every move of the transcript.
        clip: contentWidth > width
        interactive: contentWidth > width + 0.5
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds

        TextEdit {
            id: codeText
            x: root.look.codePadding
            y: root.look.codePadding
            // A width of its own, at least the panel's: left to follow
            // its widest line, the edit gave its document that width
            // each time the line grew (a line streaming in), and the
            // document laid every line out again. Code never wraps, so
            // the width moves no line; it reaches the widest line, so a
            // press anywhere on code scrolled in selects.
            width: Math.max(0, scroller.width - 2 * root.look.codePadding, contentWidth)
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.NoWrap
            // Code that grows while an answer streams keeps its lines
            // above the first that changed; any other change is set
            // whole, with nothing read back from what it held.
            GrowingRichText {
                target: codeText
                html: root.html
                model: root.block && root.block.answer ? root.block.answer.seenRows : null
                row: root.block ? root.block.index : -1
                role: "codeHtml"
                // Lines laid out while the code grows keep the glyphs
                // they were shaped into, for the frame that draws them
                // (code never wraps, so it is never cut).
                growing: root.block && root.block.answer ? root.block.answer.isStreaming : false
            }
            font: root.look.codeFont
            color: root.look.codeTextColor
            selectionColor: root.look.selectionColor
            Accessible.role: Accessible.StaticText
            Accessible.name: codeState.accessibleName
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: root.look.codeRadius
        color: "transparent"
        border.width: root.look.codeBorderWidth
        border.color: root.look.codeBorder
    }
}
