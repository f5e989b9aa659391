import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// The line that counts an errand's tool calls; opened, the capsules of its
// tool steps and of the call running now. With nothing to count it shows
// nothing at all.
Column {
    id: root
    required property ErrandStepsDisclosureModel disclosure

    visible: root.disclosure.shown
    spacing: 6
    Component.onCompleted: root.disclosure.appeared()

    Item {
        id: header
        objectName: "stepsHeader"
        width: root.width
        height: Math.max(44, label.implicitHeight)
        Accessible.role: Accessible.Button
        Accessible.name: root.disclosure.accessibilityLabel
        Accessible.onPressAction: root.disclosure.toggle()

        Row {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text {
                objectName: "stepsCount"
                anchors.verticalCenter: parent.verticalCenter
                text: root.disclosure.countText
                font: KitType.brand(13, KitType.Medium)
                color: KitPalette.kitSecondaryLabel
                Accessible.ignored: true
            }
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: root.disclosure.chevron
                size: 11
                weight: KitType.Semibold
                tint: KitPalette.kitSecondaryLabel
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.disclosure.toggle()
        }
    }

    StepCapsules {
        objectName: "stepsCapsules"
        visible: root.disclosure.open
        width: root.width
        capsules: root.disclosure.capsules
        running: root.disclosure.showsRunning ? root.disclosure.running : null
    }
}
