pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// The bar at the foot of an errand: the thumbnail of the step in focus
// sticking up out of the bar, the step's mark and title, the pager and the
// stop control. Its one clock is the one-second timeline below; everything
// it shows comes from the strip's model.
Item {
    id: root
    required property TaskStepStrip strip

    implicitWidth: 420
    implicitHeight: root.strip.topPadding + bar.height

    Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: root.strip.tick()
    }

    Item {
        id: bar
        y: root.strip.topPadding
        width: root.width
        height: Math.max(38, row.implicitHeight + 10)

        KitGlass {
            anchors.fill: parent
            radius: 10
        }

        Row {
            id: row
            x: root.strip.leadingPadding
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - root.strip.leadingPadding - 6
            spacing: 6

            AbstractButton {
                id: stepButton
                objectName: "stepButton"
                width: row.width - (pager.visible ? pager.width + 6 : 0) - (stopButton.visible ? stopButton.width + 6 : 0)
                height: 44
                enabled: root.strip.hasFocus
                onClicked: root.strip.openSheet()
                Accessible.name: root.strip.accessibilityLabel
                Accessible.description: "Opens Oru's work"
                contentItem: Row {
                    spacing: 6
                    StepMark {
                        anchors.verticalCenter: parent.verticalCenter
                        mark: root.strip.mark
                    }
                    Text {
                        objectName: "stripTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        width: stepButton.width - 15 - 6 - 2
                        text: root.strip.title
                        font: KitType.brand(13, KitType.Medium)
                        color: KitPalette.kitSecondaryLabel
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                background: Item {}
            }

            Row {
                id: pager
                objectName: "pager"
                visible: root.strip.showsPager
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0
                StripChevron {
                    symbol: "chevron.left"
                    active: root.strip.previousEnabled
                    Accessible.name: "Previous step"
                    Accessible.description: root.strip.pagerValue
                    onClicked: root.strip.previous()
                    onHeld: root.strip.previousHeld()
                }
                Text {
                    objectName: "counter"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.strip.counterText
                    font: KitType.system(11, KitType.Medium, true)
                    color: KitPalette.kitSecondaryLabel
                    Accessible.name: root.strip.counterAccessibility
                }
                StripChevron {
                    symbol: "chevron.right"
                    active: root.strip.nextEnabled
                    Accessible.name: "Next step"
                    Accessible.description: root.strip.pagerValue
                    onClicked: root.strip.next()
                    onHeld: root.strip.nextHeld()
                }
            }

            AbstractButton {
                id: stopButton
                objectName: "stopButton"
                visible: root.strip.showsStop
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 44
                onClicked: root.strip.stop()
                Accessible.name: "Stop errand"
                ToolTip.text: "Stop the errand (Ctrl+.)"
                ToolTip.visible: hovered
                ToolTip.delay: 800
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

    StepThumbnail {
        objectName: "thumbnail"
        visible: root.strip.showsThumbnail
        x: 10
        y: bar.y + bar.height - height - 5
        symbol: root.strip.thumbnailSymbol
        tint: root.strip.thumbnailTint
        title: root.strip.thumbnailTitle
        preview: root.strip.thumbnailPreview
        TapHandler {
            onTapped: root.strip.openSheet()
        }
    }

    // The step detail sheet, opened through the work presentation.
    OruWorkSheet {
        presentation: root.strip.work
        workSource: "StepDetailSheet.qml"
    }
}
