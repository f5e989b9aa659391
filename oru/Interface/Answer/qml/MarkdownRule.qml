import QtQuick
import Oru.Interface.Answer

// A thematic break: one line across the answer.
Rectangle {
    property MarkdownBlock block
    width: block ? Math.max(0, block.width - block.indent) : 0
    implicitHeight: block ? block.look.ruleThickness : 1
    color: block ? block.look.ruleColor : "transparent"
}
