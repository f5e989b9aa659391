pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Answer

// What a block draws beside its content, made only for a block that has one
// of them: the bars of the quotes it sits in, and its list marker. Placed at
// the block's origin. The bars are counted only, so a block handed to
// another row, or growing taller, keeps its bars; the marker hides for a row
// without one.
Item {
    id: marks
    property MarkdownBlock block

    Repeater {
        model: marks.block ? marks.block.quoteBars.count : 0
        delegate: Rectangle {
            required property int index
            readonly property real barTop: marks.block.quoteBars.top[index] ?? 0
            x: marks.block.quoteBars.x[index] ?? 0
            y: barTop
            width: marks.block.look.quoteBarWidth
            height: Math.max(0, marks.block.height - barTop)
            color: marks.block.look.quoteBarColor
        }
    }

    MarkdownMarker {
        block: marks.block
        x: marks.block ? marks.block.marker.x : 0
        y: marks.block ? marks.block.gap + marks.block.firstBaseline : 0
        visible: marks.block ? marks.block.marker.kind !== "" : false
    }
}
