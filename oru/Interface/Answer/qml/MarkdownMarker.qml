import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer

// The marker of a list item: bullet or number, right-aligned in the marker
// column, or a task box. Its top is placed on the first line's baseline.
Item {
    id: root
    property MarkdownBlock block
    // A typed value from the answer's model (MarkdownListMarker); its kind
    // is empty for a block that has no marker.
    readonly property var marker: block ? block.marker : null
    readonly property string kind: marker ? marker.kind : ""
    readonly property bool task: kind === "taskOpen" || kind === "taskDone"
    width: marker ? marker.width : 0
    // A task's box leaves the text empty: it stops following the
    // transcript's moves (see TextViewport).
    Component.onCompleted: TextViewport.settle(root)

    Text {
        visible: !root.task
        width: root.width
        y: -baselineOffset
        horizontalAlignment: Text.AlignRight
        text: root.marker ? root.marker.text : ""
        font: root.marker ? root.marker.font : Qt.application.font
        color: root.marker ? root.marker.color : "transparent"
        Accessible.ignored: true
    }
    Rectangle {
        visible: root.task
        readonly property real box: root.marker ? root.marker.box : 0
        x: root.width - box
        y: -box * 0.88
        width: box
        height: box
        radius: box * 0.22
        color: root.kind === "taskDone" ? root.marker.boxColor : "transparent"
        border.width: root.kind === "taskOpen" ? Math.max(1, box / 12) : 0
        border.color: root.marker ? root.marker.boxColor : "transparent"
        KitIcon {
            anchors.centerIn: parent
            visible: root.kind === "taskDone"
            name: visible ? "checkmark" : ""
            size: parent.width * 0.62
            weight: KitType.Bold
            tint: KitPalette.onAction
        }
        Accessible.role: Accessible.CheckBox
        Accessible.checked: root.kind === "taskDone"
    }
}
