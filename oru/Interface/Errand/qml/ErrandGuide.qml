pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.Errand

// The errand guide: the page in front, a divider, and Back, the page dots and
// Next. Every text, mark and state comes from the guide's view model.
Rectangle {
    id: root
    required property ErrandGuideView guide

    color: KitPalette.canvas

    // Each time the guide comes on screen the feed refreshes (at most once
    // an hour).
    readonly property bool onScreen: root.visible && root.Window.window !== null && root.Window.window.visible
    onOnScreenChanged: if (root.onScreen) root.guide.appeared()
    Component.onCompleted: if (root.onScreen) root.guide.appeared()

    Connections {
        target: root.guide
        // Each page starts at its top.
        function onCurrentChanged() { page.contentY = 0; }
    }

    Flickable {
        id: page
        objectName: root.guide.accessibilityIdentifier
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: divider.top
        clip: true
        contentWidth: width
        contentHeight: body.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: body
            // At most 720 points of content, centred in the whole width.
            width: Math.min(720, page.width - 48)
            x: (page.width - width) / 2
            y: 24
            spacing: 20

            Column {
                id: header
                width: body.width
                spacing: 14
                Accessible.role: Accessible.Heading
                Accessible.name: root.guide.spoken

                Item {
                    width: header.width
                    height: 120
                    Accessible.ignored: true
                    Rectangle {
                        anchors.centerIn: parent
                        width: 120
                        height: 120
                        radius: 60
                        color: Qt.rgba(KitPalette.kitAccent.r, KitPalette.kitAccent.g, KitPalette.kitAccent.b, 0.14)
                        KitIcon {
                            anchors.centerIn: parent
                            name: root.guide.symbol
                            size: 64
                            tint: KitPalette.kitAccent
                        }
                    }
                }

                Text {
                    width: header.width
                    text: root.guide.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: KitType.system(24, KitType.Bold)
                    color: KitPalette.kitLabel
                    Accessible.ignored: true
                }

                Repeater {
                    model: root.guide.lines
                    delegate: Row {
                        id: line
                        required property var modelData
                        width: header.width
                        spacing: 8
                        Accessible.ignored: true

                        Text {
                            id: mark
                            visible: line.modelData.hasMarker
                            text: line.modelData.marker
                            textFormat: Text.PlainText
                            font: KitType.system(16, KitType.Semibold)
                            color: KitPalette.kitSecondaryLabel
                        }
                        Text {
                            // Aligned on the first baseline with the mark; wraps, never cut.
                            width: line.width - (mark.visible ? mark.width + line.spacing : 0)
                            text: line.modelData.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: KitType.system(16, KitType.Regular)
                            color: KitPalette.kitLabel
                        }
                    }
                }
            }

            // Today's errand; a new card (so a new view) when the feed changes it.
            Repeater {
                objectName: "errandGuideToday"
                model: root.guide.todayCard !== null ? [root.guide.todayCard] : []
                delegate: ErrandOfTheDayCard {
                    id: todayView
                    required property ErrandOfTheDayCardModel modelData
                    width: body.width
                    card: todayView.modelData
                }
            }

            TryOneList {
                visible: root.guide.showsExamples
                width: body.width
                fill: text => root.guide.fill(text)
            }

            EarlierErrands {
                objectName: "errandGuideEarlier"
                width: body.width
                list: root.guide.earlier
                visible: root.guide.showsEarlier
            }
        }
    }

    Rectangle {
        id: divider
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: controls.top
        height: 1
        color: KitPalette.kitSeparator
    }

    Item {
        id: controls
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 44 + 8

        ErrandGuideButton {
            objectName: "errandGuideBack"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            label: root.guide.backLabel
            active: root.guide.canGoBack
            onClicked: root.guide.back()
        }

        Row {
            objectName: "errandGuideDots"
            anchors.centerIn: parent
            spacing: 6
            Accessible.role: Accessible.StaticText
            Accessible.name: root.guide.dotsLabel
            Repeater {
                model: root.guide.count
                delegate: Rectangle {
                    required property int index
                    width: 7
                    height: 7
                    radius: 3.5
                    color: index === root.guide.current ? KitPalette.kitAccent : KitPalette.kitQuaternaryLabel
                    Accessible.ignored: true
                }
            }
        }

        ErrandGuideButton {
            objectName: "errandGuideNext"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            label: root.guide.nextLabel
            active: root.guide.canGoNext
            onClicked: root.guide.next()
        }
    }

    // The arrow keys page too; at either end the model does nothing.
    Shortcut {
        sequence: "Left"
        onActivated: root.guide.back()
    }
    Shortcut {
        sequence: "Right"
        onActivated: root.guide.next()
    }
}
