import QtQuick
import QtQuick.Templates as T

// A menu bar: its titles side by side on the window's ground, over a line
// a little darker than the ground. Built on the controls' own type: a window
// that names it reads no file of the style for its bar (each such file is
// compiled on the engine's loading thread before the window's first frame).
T.MenuBar {
    id: bar

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    contentItem: Row {
        spacing: bar.spacing
        Repeater {
            model: bar.contentModel
        }
    }

    background: Rectangle {
        implicitHeight: 20
        color: bar.palette.window

        // Three fifths of the ground darkened, two of the ground's edge
        // colour lightened.
        Rectangle {
            readonly property color shade: Qt.darker(bar.palette.window, 1.2)
            readonly property color edge: Qt.lighter(Qt.darker(bar.palette.window, 1.4), 1.4)
            y: parent.height - height
            width: parent.width
            height: 1
            color: Qt.rgba(blend(shade.r, edge.r), blend(shade.g, edge.g), blend(shade.b, edge.b), 1)
            // Each share of a channel is taken in whole steps of 255.
            function blend(a, b) {
                return (Math.floor(Math.round(a * 255) * 60 / 100) + Math.floor(Math.round(b * 255) * 40 / 100)) / 255;
            }
        }
    }
}
