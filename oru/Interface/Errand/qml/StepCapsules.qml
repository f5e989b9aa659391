pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// An errand's steps as a column of capsules, then the capsule of the call
// running now. Clicking a capsule opens the step detail sheet; its menu
// copies the details and, after a memory write, offers undo.
// The column sits on the window background, as the transcript above it does.
Rectangle {
    id: root
    required property TaskStepCapsules capsules
    property TaskRunningCapsule running: null
    // Reduce motion: no sweep and still dots.
    readonly property bool reduceMotion: KitMotion.reduceMotion
    // The animation clock in seconds (the kit's clock, which a picture may freeze).
    property real seconds: KitMotion.now()
    // The elapsed time's own tenth-of-a-second clock, which runs with reduce motion too.
    property int tenths: 0

    color: KitPalette.kitWindowBackground
    implicitHeight: column.implicitHeight + 12

    FrameAnimation {
        running: !KitMotion.frozen && !root.reduceMotion && root.running !== null
        onTriggered: root.seconds = KitMotion.now()
    }
    Timer {
        interval: 100
        repeat: true
        running: root.running !== null && root.running.showsElapsed
        onTriggered: root.tenths += 1
    }

    Column {
    id: column
    x: 6
    y: 6
    width: root.width - 12
    spacing: 6

    Repeater {
        model: root.capsules
        delegate: Column {
            id: capsule
            required property int index
            required property string symbol
            required property string tint
            required property string title
            required property var figures
            required property string figuresText
            required property string resultLine
            required property string undoNote
            required property string accessibilityLabel
            required property bool hasUndo
            width: column.width
            spacing: 2

            CapsuleShape {
                objectName: "stepCapsule"
                width: parent.width
                symbol: capsule.symbol
                tint: capsule.tint
                title: capsule.title
                Accessible.role: Accessible.Button
                Accessible.name: capsule.accessibilityLabel
                Accessible.description: "Shows the step's details"
                Repeater {
                    model: capsule.figures
                    delegate: Text {
                        required property string modelData
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        text: modelData
                        font: KitType.brand(11, KitType.Regular, true)
                        color: KitPalette.kitTertiaryLabel
                    }
                }
                TapHandler {
                    acceptedButtons: Qt.LeftButton
                    onTapped: root.capsules.openDetails(capsule.index)
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: menu.popup()
                }
                Menu {
                    id: menu
                    MenuItem {
                        text: "Copy details"
                        onTriggered: root.capsules.copyDetails(capsule.index)
                    }
                    MenuItem {
                        visible: capsule.hasUndo
                        height: visible ? implicitHeight : 0
                        text: "Undo"
                        onTriggered: root.capsules.undo(capsule.index)
                    }
                }
            }
            Text {
                objectName: "resultLine"
                visible: capsule.resultLine.length > 0
                x: 12
                text: capsule.resultLine
                font: KitType.brand(12, KitType.Regular)
                color: KitPalette.kitSecondaryLabel
            }
            Text {
                objectName: "undoNote"
                visible: capsule.undoNote.length > 0
                x: 12
                text: capsule.undoNote
                font: KitType.brand(12, KitType.Regular)
                color: KitPalette.kitSecondaryLabel
            }
        }
    }

    CapsuleShape {
        id: runningShape
        objectName: "runningCapsule"
        visible: root.running !== null
        width: column.width
        symbol: root.running ? root.running.symbol : "sparkles"
        tint: root.running ? root.running.tint : "gray"
        title: root.running ? root.running.title : ""
        shimmer: !root.reduceMotion
        seconds: root.seconds
        motion: root.running

        Row {
            spacing: 2
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            Accessible.ignored: true
            Repeater {
                model: 3
                delegate: Rectangle {
                    required property int index
                    width: 3
                    height: 3
                    radius: 1.5
                    color: KitPalette.kitSecondaryLabel
                    y: root.running && !root.reduceMotion ? -root.running.dotLift(index, root.seconds) : 0
                }
            }
        }
        Text {
            objectName: "elapsed"
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            visible: root.running !== null && root.running.showsElapsed
            text: root.running && root.tenths >= 0 ? root.running.elapsed() : ""
            font: KitType.brand(11, KitType.Regular, true)
            color: KitPalette.kitTertiaryLabel
        }
        AbstractButton {
            width: 44
            height: 44
            Accessible.name: "Stop errand"
            onClicked: root.running.stop()
            contentItem: Item {
                Rectangle {
                    anchors.centerIn: parent
                    width: 10
                    height: 10
                    radius: 2
                    color: KitPalette.kitRed
                }
            }
            background: Item {}
        }
    }

    }

    // The step detail sheet, opened through the work presentation.
    OruWorkSheet {
        presentation: root.capsules.work
        workSource: "StepDetailSheet.qml"
    }
}
