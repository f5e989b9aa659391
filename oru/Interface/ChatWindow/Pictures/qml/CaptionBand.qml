import QtQuick
import Oru.Interface.ChatWindow.Pictures

// The dark caption band at the top-left corner of a comparison panel
// `panelWidth` x `panelHeight`; drawn only when the panel is tall enough. Place
// it at the panel's top-left corner: it keeps its own W/40 margin. It reads
// left to right in any interface direction, takes no pointer input and is
// hidden from accessibility (the panel carries the label).
Item {
    id: root
    property string text
    property real panelWidth
    property real panelHeight
    // 0: derived from the panel width
    property real textSize: 0

    readonly property var look: CaptionBands.look(panelWidth, textSize)
    readonly property bool fits: text.length > 0 && CaptionBands.fits(text, textSize, panelWidth, panelHeight)

    visible: fits
    enabled: false
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true
    Accessible.ignored: true
    x: root.look.margin
    y: root.look.margin
    width: Math.min(label.implicitWidth + 2 * root.look.insetH, root.look.maxWidth)
    height: label.implicitHeight + 2 * root.look.insetV

    Rectangle {
        anchors.fill: parent
        radius: root.look.insetV
        color: Qt.rgba(0, 0, 0, 0.62)
    }
    Text {
        id: label
        x: root.look.insetH
        y: root.look.insetV
        width: root.width - 2 * root.look.insetH
        text: root.text
        font: root.look.font
        color: "white"
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
    }
}
