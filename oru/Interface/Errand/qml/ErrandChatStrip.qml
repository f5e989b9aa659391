import QtQuick
import Oru.Interface.Errand

// The step strip of the conversation's latest errand under the chat's
// transcript, inset 12 points on each side and 4 below.
Item {
    id: root
    required property ErrandStripModel errand

    implicitWidth: 420
    implicitHeight: strip.implicitHeight + 4

    StepStrip {
        id: strip
        x: 12
        width: root.width - 24
        strip: root.errand.strip
    }
}
