import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// Where the strip of the errand's steps goes: what the errand does now, and
// its stop control while it works.
Rectangle {
    id: root
    required property TaskScreenBody body
    readonly property string line: root.body.runningTitle.length > 0 ? root.body.runningTitle
                                                                      : root.body.activity

    implicitHeight: 40
    radius: 10
    color: KitPalette.kitControlBackground
    border.color: KitPalette.kitSeparator
    border.width: 1

    Text {
        objectName: "stepsLine"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: stop.left
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: root.line.length > 0 ? root.line : (root.body.toolStepCount + (root.body.toolStepCount === 1 ? " step" : " steps"))
        font: KitType.brand(13, KitType.Regular)
        color: KitPalette.kitSecondaryLabel
    }
    KitCircleButton {
        id: stop
        objectName: "stripStop"
        visible: root.body.live
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        size: 24
        symbol: "stop.fill"
        label: "Stop errand"
        tint: KitPalette.kitRed
        fill: "transparent"
        onActivated: root.body.stop()
    }
}
