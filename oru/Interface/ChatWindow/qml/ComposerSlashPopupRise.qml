import QtQuick
import Oru.Interface.Kit

// The kit's popup of skills and the Memory switch as the composer shows it:
// it fades in while rising from the bottom edge.
KitCommandPopup {
    opacity: 0
    y: 8
    Component.onCompleted: { opacity = 1; y = 0 }
    Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
    Behavior on y { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
}
