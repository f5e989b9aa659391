pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Memory
import Oru.Interface.Answer

// One skill in full: its description, version, keys, SKILL.md body and the
// files of its folder. Behind Memory's lock while Memory is locked (the
// title and "Done" stay). It reads the skill afresh each time it opens.
Rectangle {
    id: root
    required property MemorySkillsSheetModel sheet

    implicitWidth: 560
    implicitHeight: 640
    color: KitPalette.canvas

    Component.onCompleted: root.sheet.appeared()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title and "Done".
        Item {
            Layout.fillWidth: true
            implicitHeight: 52
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.right: doneButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: root.sheet.title
                font: KitType.brand(16, KitType.Semibold)
                color: KitPalette.ink
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            SkillPlainButton {
                id: doneButton
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: root.sheet.doneLabel
                font: KitType.brand(14, KitType.Semibold)
                onClicked: root.sheet.done()
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: KitPalette.line
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ScrollView {
                id: scroller
                anchors.fill: parent
                visible: !root.sheet.locked
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ScrollBar.vertical.policy: ScrollBar.AsNeeded

                Item {
                    width: scroller.availableWidth
                    implicitHeight: column.implicitHeight + 40

                    Column {
                        id: column
                        width: Math.min(680, scroller.availableWidth - 40)
                        x: (parent.width - width) / 2
                        y: 20
                        spacing: 14

                        Text {
                            width: column.width
                            visible: root.sheet.showsDescription
                            text: root.sheet.description
                            font: KitType.brand(14, KitType.Regular)
                            color: KitPalette.inkMuted
                            wrapMode: Text.Wrap
                        }
                        Text {
                            width: column.width
                            text: root.sheet.versionLine
                            font: KitType.brand(12, KitType.Regular)
                            color: KitPalette.inkFaint
                        }
                        Text {
                            width: column.width
                            visible: root.sheet.hasFailure
                            text: root.sheet.failure
                            font: KitType.brand(13, KitType.Regular)
                            color: KitPalette.alert
                            wrapMode: Text.Wrap
                        }
                        // The keys editor, once the sheet has one.
                        Loader {
                            id: keysLoader
                            width: column.width
                            visible: status === Loader.Ready
                            function place() {
                                if (root.sheet.keys !== null && keysLoader.status === Loader.Null)
                                    keysLoader.setSource("SkillSecretsSection.qml", {"secrets": root.sheet.keys});
                            }
                            Component.onCompleted: keysLoader.place()
                            Connections {
                                target: root.sheet
                                function onKeysChanged() {
                                    keysLoader.place();
                                }
                            }
                        }
                        MarkdownAnswer {
                            width: column.width
                            prose: root.sheet.body
                            sources: []
                            isStreaming: false
                            systemFace: false
                            bodySize: 18
                        }
                        Column {
                            width: column.width
                            visible: root.sheet.showsFiles
                            spacing: 6
                            Accessible.role: Accessible.List
                            Accessible.name: root.sheet.filesHeading

                            Text {
                                text: root.sheet.filesHeading
                                font: KitType.brand(12, KitType.Semibold)
                                color: KitPalette.inkMuted
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            Repeater {
                                model: root.sheet.fileRows
                                delegate: Row {
                                    id: fileRow
                                    required property var modelData
                                    spacing: 6
                                    KitIcon {
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: fileRow.modelData.symbol
                                        size: 13
                                        tint: KitPalette.ink
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: fileRow.modelData.path
                                        font: KitType.brand(13, KitType.Regular)
                                        color: KitPalette.ink
                                    }
                                    Accessible.role: Accessible.ListItem
                                    Accessible.name: fileRow.modelData.path
                                }
                            }
                            Text {
                                width: column.width
                                visible: root.sheet.showsFilesNote
                                text: root.sheet.filesNote
                                font: KitType.brand(12, KitType.Regular)
                                color: KitPalette.inkFaint
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }

            // Memory's lock gate: the content stays out of sight until Memory is unlocked.
            Column {
                anchors.centerIn: parent
                width: parent.width - 40
                visible: root.sheet.locked
                spacing: 12
                KitIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: root.sheet.lockSymbol
                    size: 28
                    tint: KitPalette.inkMuted
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.sheet.lockedText
                    font: KitType.brand(14, KitType.Regular)
                    color: KitPalette.inkMuted
                    wrapMode: Text.Wrap
                }
                SkillBorderedButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.sheet.unlockLabel
                    onClicked: root.sheet.unlock()
                }
            }
        }
    }

    Shortcut {
        sequences: ["Escape"]
        onActivated: root.sheet.done()
    }
}
