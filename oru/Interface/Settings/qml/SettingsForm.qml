import QtQuick
import QtQuick.Controls

// A pane's scrolling form: its groups stacked with room between them.
Flickable {
    id: root
    default property alias groups: column.data
    property int inset: 20
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * inset
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    Column {
        id: column
        x: root.inset
        y: root.inset
        width: root.width - 2 * root.inset
        spacing: 18
    }
}
