import QtQuick
import Oru.Interface.Answer

// A block image, at most as wide as the answer, keeping its proportions.
Image {
    property MarkdownBlock block
    source: block ? block.imageSource : ""
    asynchronous: true
    fillMode: Image.PreserveAspectFit
    readonly property real natural: sourceSize.width > 0 ? sourceSize.width : 0
    width: Math.min(block ? Math.max(0, block.width - block.indent) : 0, natural)
    height: natural > 0 ? width * sourceSize.height / sourceSize.width : 0
    Accessible.role: Accessible.Graphic
    Accessible.name: block ? block.imageAlt : ""
}
