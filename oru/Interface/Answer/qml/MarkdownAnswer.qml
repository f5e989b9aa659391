pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer

// An answer's Markdown, drawn block by block from MarkdownAnswerModel.
// The caller gives the prose, its numbered sources and the flags; the
// model prepares, parses and styles the text, and routes links.
//
// A long answer inside a scrolling view (the transcript) makes only the
// blocks that can be seen, plus a small margin, and reuses them as the
// reader scrolls; the answer's height counts the blocks not made at the
// average height of those made, and settles as they come into view. The
// model reports each change by row, so a refresh while streaming touches
// only the blocks at the end. Outside any scrolling view every block is
// made and the height is exact.
Item {
    id: root
    // The text: `prose`, or the shown text of a StreamingAnswerText (`stream`).
    property alias prose: answerModel.prose
    property alias stream: answerModel.stream
    property var sources: []
    property bool isStreaming: false
    property bool systemFace: false
    property real bodySize: 18
    // Compact width reflows tables wider than three columns into lists.
    property bool compact: false
    // Never load the answer's pictures (memory suggestion cards).
    property bool offlineImages: false
    // The scrolling view the answer is seen through; by default the nearest
    // Flickable (or ListView) around it, none when there is none.
    property Item viewport: null
    readonly property MarkdownAnswerModel model: answerModel
    // Converted once and shared by every block.
    readonly property var look: answerModel.look

    // The nearest scrolling view around the answer.
    readonly property Item scroller: {
        if (root.viewport)
            return root.viewport;
        for (let p = root.parent; p; p = p.parent) {
            if (p instanceof Flickable)
                return p;
        }
        return null;
    }
    // The answer's top in the scroller's visible frame, NaN when not inside it.
    readonly property real topInScroller: {
        const s = root.scroller;
        if (!s)
            return NaN;
        let y = s.contentItem.y;
        let p = root;
        for (; p && p !== s.contentItem; p = p.parent)
            y += p.y;
        return p ? y : NaN;
    }

    implicitWidth: 640
    implicitHeight: answerModel.contentHeight
    height: implicitHeight
    clip: heightAnimation.running

    // Only a change of the text animates the height, never the estimate
    // settling while the reader scrolls.
    property bool textChanging: false
    Connections {
        target: answerModel
        // No handler runs at the refreshes of a streaming answer.
        enabled: answerModel.animateInsertions
        function onBlocksUpdated() {
            root.textChanging = true;
            changeEnd.restart();
        }
    }
    Timer {
        id: changeEnd
        interval: answerModel.changeDuration
        onTriggered: {
            root.textChanging = false;
            answerModel.newRowsShown();
        }
    }
    Behavior on height {
        enabled: answerModel.animateInsertions && root.textChanging
        NumberAnimation {
            id: heightAnimation
            duration: answerModel.changeDuration
            easing.type: Easing.OutQuad
        }
    }

    MarkdownAnswerModel {
        id: answerModel
        sources: root.sources
        isStreaming: root.isStreaming
        systemFace: root.systemFace
        bodySize: root.bodySize
        compact: root.compact
        offlineImages: root.offlineImages
        palette: KitPalette
        textScale: KitType.scale
        reduceMotion: KitMotion.reduceMotion
        layoutWidth: root.width
        // The part of the answer that can be seen: all of it when the answer
        // is not inside a scrolling view.
        topInView: root.topInScroller
        viewHeight: root.scroller ? root.scroller.height : 0
        Component.onCompleted: seeView()
    }

    // Items for the rows near the part that can be seen. Each is placed at
    // its row's top and reports the height it measured, which places the
    // rows below; an item whose row goes out of reach is given another row.
    Repeater {
        model: answerModel.seenRows
        delegate: MarkdownBlock {
            id: block
            required property int row
            // The row's top, sent by the model whenever it moves: a typed
            // value, where a call into the model from this binding made
            // script garbage for every item at every move.
            required property real rowTop
            y: block.rowTop
            // Drawn in the order of the rows, whatever slot shows them: the
            // scene takes an item shown or handed another row into place
            // among its siblings by putting again every sibling drawn after
            // it (each one's whole content taken out of the drawing and put
            // back, and drawn again). A row added at the answer's end, which
            // is where a streaming answer's new block goes, then goes after
            // all the others, and none of them moves.
            z: block.row
            width: root.width
            answer: answerModel
            look: root.look
            // The item's height goes to the model as it changes, from C++;
            // once complete (its content made), the item reports it here.
            MarkdownRowHeight {
                id: rowHeight
                answer: answerModel
                item: block
            }
            // An item handed another row stops its fade; only new rows of a
            // changed answer fade in (while an answer streams, nothing here
            // calls into the model).
            onRowChanged: {
                if (fade.running)
                    fade.stop();
                block.opacity = 1;
                if (answerModel.animateInsertions && answerModel.isNewRow(block.row))
                    fade.start();
            }
            Component.onCompleted: {
                rowHeight.report();
                if (answerModel.animateInsertions && answerModel.isNewRow(block.row))
                    fade.start();
            }
            // New blocks of a changing answer fade in (never the first text shown).
            NumberAnimation {
                id: fade
                target: block
                property: "opacity"
                from: 0
                to: 1
                duration: answerModel.changeDuration
                easing.type: Easing.OutQuad
            }
        }
    }
}
