import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// A step's outcome mark: a spinner for "progress", else the filled symbol
// of done, skipped or failed in its colour.
Item {
    id: root
    property string mark: "progress"
    property real size: 15
    implicitWidth: size
    implicitHeight: size

    BusyIndicator {
        anchors.centerIn: parent
        width: root.size * 1.6
        height: root.size * 1.6
        scale: 0.6
        running: root.visible && root.mark === "progress"
        visible: root.mark === "progress"
    }
    KitIcon {
        anchors.centerIn: parent
        visible: root.mark !== "progress"
        size: root.size
        name: root.mark === "done" ? "checkmark.circle.fill"
            : root.mark === "skipped" ? "stop.circle.fill" : "xmark.circle.fill"
        tint: root.mark === "done" ? KitPalette.kitGreen
            : root.mark === "skipped" ? KitPalette.kitYellow : KitPalette.kitRed
    }
}
