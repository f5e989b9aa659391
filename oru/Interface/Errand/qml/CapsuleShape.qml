import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// The pill of a step capsule: symbol, title, the trailing figures or
// controls, and for the running call a highlight sweeping across.
Item {
    id: root
    property string symbol: "sparkles"
    property string tint: "gray"
    property string title
    property bool shimmer: false
    // Seconds of the animation clock, for the shimmer.
    property real seconds: 0
    // The running call whose sweep is drawn (its arithmetic places the band).
    property TaskRunningCapsule motion: null
    default property alias trailing: trailingRow.data

    implicitWidth: 360
    implicitHeight: 44

    Rectangle {
        id: pill
        anchors.verticalCenter: parent.verticalCenter
        width: root.width
        height: Math.max(36, content.implicitHeight)
        radius: height / 2
        color: KitPalette.alpha(KitPalette.kitQuaternaryLabel, 0.5)
        clip: true

        Rectangle {
            // The sweep: a band of light, turned a little, crossing the pill.
            visible: root.shimmer && root.motion !== null
            readonly property point at: root.motion ? root.motion.shimmerOffset(pill.width, pill.height, root.seconds) : Qt.point(0, 0)
            x: at.x
            y: at.y
            width: root.motion ? root.motion.shimmerWidth(pill.width) : 40
            height: pill.height * 2
            rotation: 20
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, KitPalette.dark ? 0.25 : 0.75) }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 0.5
            border.color: KitPalette.kitSeparator
        }
        Row {
            id: content
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: pill.width - 22
            spacing: 8
            Item {
                width: 18
                height: 18
                anchors.verticalCenter: parent.verticalCenter
                KitIcon {
                    anchors.centerIn: parent
                    name: root.symbol
                    size: 13
                    weight: KitType.Semibold
                    tint: KitPalette.named(root.tint)
                }
            }
            Text {
                objectName: "capsuleTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: content.width - 18 - 8 - 6 - 8 - trailingRow.implicitWidth
                text: root.title
                font: KitType.brand(13, KitType.Medium)
                color: KitPalette.kitLabel
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Row {
                id: trailingRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
            }
        }
    }
}
