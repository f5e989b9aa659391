pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Memory

// What an answer used: the notes that rode with its question (a note still
// in Memory opens there), where notes are kept and the earlier conversations
// it read. Behind Memory's lock while Memory is locked. Return closes it.
Rectangle {
    id: root
    required property MemoryUsedSheetModel model

    width: 420
    height: 440
    implicitWidth: 420
    implicitHeight: 440
    color: KitPalette.canvas
    // The person's reading size applies.
    ReaderType.reading: true

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 22
        spacing: 12

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ScrollView {
                id: scroller
                anchors.fill: parent
                visible: !root.model.locked
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                Column {
                    width: scroller.availableWidth
                    spacing: 12
                    Repeater {
                        model: root.model.entries
                        delegate: MemoryUsedEntry {
                            width: scroller.availableWidth
                            onOpen: index => root.model.open(index)
                        }
                    }
                }
            }

            // Memory's lock gate: the list stays out of sight until Memory is unlocked.
            Column {
                anchors.centerIn: parent
                width: parent.width
                visible: root.model.locked
                spacing: 12
                KitIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: root.model.lockSymbol
                    size: 28
                    tint: KitPalette.inkMuted
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.model.lockedText
                    font: KitType.brand(14 * ReaderType.scale, KitType.Regular)
                    color: KitPalette.inkMuted
                    wrapMode: Text.Wrap
                }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    implicitWidth: unlockText.implicitWidth + 32
                    implicitHeight: unlockText.implicitHeight + 12
                    radius: height / 2
                    color: KitPalette.surface
                    border.width: 1
                    border.color: KitPalette.line
                    opacity: KitControls.plainOpacity(unlockArea.pressed, true)
                    Text {
                        id: unlockText
                        anchors.centerIn: parent
                        text: root.model.unlockLabel
                        font: KitType.brand(13 * ReaderType.scale, KitType.Semibold)
                        color: KitPalette.accent
                    }
                    MouseArea {
                        id: unlockArea
                        anchors.fill: parent
                        onClicked: root.model.unlock()
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: root.model.unlockLabel
                    Accessible.onPressAction: root.model.unlock()
                }
            }
        }

        Text {
            Layout.fillWidth: true
            text: root.model.footnote
            font: KitType.brand(12 * ReaderType.scale, KitType.Regular)
            color: KitPalette.inkFaint
            wrapMode: Text.Wrap
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: closeText.implicitHeight + 14
            radius: 10
            color: KitPalette.action
            opacity: KitControls.plainOpacity(closeArea.pressed, true)
            Text {
                id: closeText
                anchors.centerIn: parent
                text: root.model.closeLabel
                font: KitType.brand(16 * ReaderType.scale, KitType.Bold)
                color: KitPalette.onAction
            }
            MouseArea {
                id: closeArea
                anchors.fill: parent
                onClicked: root.model.close()
            }
            Accessible.role: Accessible.Button
            Accessible.name: root.model.closeLabel
            Accessible.onPressAction: root.model.close()
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.model.close()
    }
}
