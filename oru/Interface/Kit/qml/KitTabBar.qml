import QtQuick
import QtQuick.Templates as T

// A row of tabs of equal width over a thin line, the chosen tab standing on
// the line. Built on the controls' own type: a window that names it reads no
// file of the style for its picker (each such file is compiled on the
// engine's loading thread before the window's first frame, and kept).
T.TabBar {
    id: bar

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    // Neighbouring tabs share their edge.
    spacing: -1

    contentItem: ListView {
        model: bar.contentModel
        currentIndex: bar.currentIndex
        spacing: bar.spacing
        orientation: ListView.Horizontal
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.AutoFlickIfNeeded
        snapMode: ListView.SnapToItem
        highlightMoveDuration: 0
    }

    background: Item {
        implicitHeight: 21
        Rectangle {
            width: parent.width
            height: 1
            y: bar.position === T.TabBar.Header ? parent.height - 1 : 0
            // The window's ground, darkened.
            color: Qt.darker(bar.palette.window, 1.4)
        }
    }
}
