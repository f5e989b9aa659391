import QtQuick
import Oru.Interface.Kit

// The header row of a code block: the language on the left, Copy on the right.
// It is a control: its text stops growing at the largest ordinary size.
//
// Placed by hand, not by a row layout: every code block of an answer has a
// header, and a layout measured and placed its three items again in its own
// polish whenever the block came into being, was handed another row or changed
// width, the costliest part of the frame that shows a new block. The places are
// the ones the layout gave: sizes rounded up to whole pixels, the label at the
// left padding, Copy at the right one (never over the label: past it, with the
// layout's two gaps between, when the row is too narrow for both), each centred
// on a whole pixel.
Rectangle {
    id: root
    ReaderType.chromeCap: true
    property string language
    property bool copied: false
    property string copyTitle: "Copy"
    property string copySymbol: "doc.on.doc"
    property color copyInk
    property var look: ({})
    signal copy()

    // Too narrow for the language and Copy side by side: Copy, kept clear
    // of the language, ends past the header's right edge.
    readonly property bool crowded: button.x + button.width > width
    readonly property real padding: look.codeHeaderPadding !== undefined ? look.codeHeaderPadding : 12
    // The space between the label, the space left and Copy, counted twice.
    readonly property real gaps: 2 * 8

    implicitHeight: Math.max(look.minimumHit !== undefined ? look.minimumHit : 44, label.height, button.height)
    color: look.codeHeaderBackground !== undefined ? look.codeHeaderBackground : "transparent"

    Text {
        id: label
        objectName: "codeLanguage"
        x: root.padding
        y: Math.round((root.height - height) / 2)
        width: Math.ceil(implicitWidth)
        height: Math.ceil(implicitHeight)
        text: root.language
        font: root.look.codeHeaderFont
        color: root.look.codeHeaderInk
    }
    Item {
        id: button
        objectName: "codeCopy"
        x: root.padding + Math.max(Math.round(root.width - 2 * root.padding - width), label.width + root.gaps)
        y: Math.round((root.height - height) / 2)
        width: Math.ceil(Math.max(root.look.minimumHit, buttonRow.implicitWidth))
        height: Math.ceil(Math.max(root.look.minimumHit, buttonRow.implicitHeight))
        opacity: KitControls.plainOpacity(area.pressed, true)
        Row {
            id: buttonRow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: root.copySymbol
                size: root.look.codeHeaderFont.pixelSize
                weight: KitType.Semibold
                tint: root.copyInk
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.copyTitle
                font: root.look.codeHeaderFont
                color: root.copyInk
            }
        }
        MouseArea {
            id: area
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.copy()
        }
        Accessible.role: Accessible.Button
        Accessible.name: root.copyTitle
        Accessible.onPressAction: root.copy()
    }
}
