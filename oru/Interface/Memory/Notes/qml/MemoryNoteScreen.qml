pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// One note: its reading column beside (or above) its conversation, the note
// actions, the delete confirmation and the editor; or what stands in for a
// note that is not there. Behind the lock gate.
MemoryLockGate {
    id: root
    required property MemoryNoteScreenModel screen
    gate: screen.gate
    Component.onCompleted: root.screen.appear()

    Rectangle {
            anchors.fill: parent
            color: KitPalette.canvas

            BusyIndicator {
                anchors.centerIn: parent
                visible: root.screen.state === "loading"
                running: visible
            }
            MemoryUnavailableView {
                anchors.fill: parent
                visible: root.screen.state === "unavailable"
                model: root.screen.unavailable
            }
            MemoryMessageView {
                objectName: "noteMessage"
                anchors.fill: parent
                visible: root.screen.state === "unreadable" || root.screen.state === "missing"
                text: root.screen.message
            }
            ColumnLayout {
                anchors.fill: parent
                visible: root.screen.state === "deleted"
                spacing: 0
                MemoryMessageView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    text: root.screen.message
                }
                MemoryNoteTalk {
                    Layout.fillWidth: true
                    talk: root.screen.talk
                }
            }

            Item {
                id: noteView
                objectName: "noteView"
                anchors.fill: parent
                visible: root.screen.state === "note"
                readonly property bool wide: root.screen.wideLayout(width)

                ToolButton {
                    id: actionsButton
                    objectName: "noteActions"
                    z: 2
                    anchors.top: parent.top
                    anchors.right: noteView.wide ? talkArea.left : parent.right
                    anchors.margins: 8
                    Accessible.name: qsTr("Note actions")
                    contentItem: KitIcon {
                        name: "ellipsis.circle"
                        tint: KitPalette.inkMuted
                    }
                    onClicked: actionsMenu.open()
                    Menu {
                        id: actionsMenu
                        y: actionsButton.height
                        Repeater {
                            model: root.screen.actions
                            delegate: MenuItem {
                                required property var modelData
                                text: modelData.label
                                icon.source: KitIcons.source(modelData.symbol,
                                                             modelData.destructive ? KitPalette.alert : KitPalette.ink,
                                                             KitType.Regular)
                                palette.windowText: modelData.destructive ? KitPalette.alert : KitPalette.ink
                                onTriggered: root.screen.act(modelData.action)
                            }
                        }
                    }
                }

                ScrollView {
                    id: reader
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.right: noteView.wide ? divider.left : parent.right
                    anchors.bottom: noteView.wide ? parent.bottom : talkArea.top
                    contentWidth: availableWidth
                    ColumnLayout {
                        id: readerColumn
                        width: Math.min(reader.availableWidth - 48, 680)
                        x: Math.max(24, (reader.availableWidth - width) / 2)
                        spacing: 10
                        Item {
                            implicitHeight: 20
                        }
                        Label {
                            objectName: "noteTitle"
                            Layout.fillWidth: true
                            text: root.screen.noteTitle
                            textFormat: Text.PlainText
                            font: KitType.brand(30, KitType.Heavy)
                            color: KitPalette.ink
                            wrapMode: Text.Wrap
                            Accessible.role: Accessible.Heading
                        }
                        Label {
                            Layout.fillWidth: true
                            Layout.bottomMargin: 8
                            text: root.screen.editedLine
                            font: KitType.brand(13)
                            color: KitPalette.inkFaint
                        }
                        MemoryReaderBody {
                            Layout.fillWidth: true
                            body: root.screen.body
                        }
                        Label {
                            objectName: "noteFailure"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: root.screen.failure
                            font: KitType.brand(13)
                            color: KitPalette.alert
                            wrapMode: Text.Wrap
                        }
                        Item {
                            implicitHeight: 20
                        }
                    }
                }
                Rectangle {
                    id: divider
                    visible: noteView.wide
                    width: 1
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    anchors.right: talkArea.left
                    color: KitPalette.line
                }
                MemoryNoteTalk {
                    id: talkArea
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.top: noteView.wide ? parent.top : undefined
                    width: noteView.wide ? 360 : parent.width
                    height: noteView.wide ? parent.height : Math.min(implicitHeight, parent.height / 2)
                    talk: root.screen.talk
                }
            }

            Dialog {
                objectName: "deleteThisNote"
                anchors.centerIn: parent
                modal: true
                visible: root.screen.deleteAsking
                title: root.screen.deleteTitle
                Label {
                    width: 280
                    wrapMode: Text.Wrap
                    text: root.screen.deleteMessage
                }
                footer: RowLayout {
                    spacing: 8
                    Item {
                        Layout.fillWidth: true
                    }
                    Button {
                        text: qsTr("Cancel")
                        onClicked: root.screen.cancelDelete()
                    }
                    Button {
                        objectName: "confirmDeleteThisNote"
                        text: qsTr("Delete note")
                        palette.buttonText: KitPalette.alert
                        onClicked: root.screen.confirmDelete()
                    }
                }
                onClosed: root.screen.cancelDelete()
            }

            Popup {
                objectName: "noteEditorSheet"
                anchors.centerIn: parent
                width: Math.max(520, parent.width * 0.7)
                height: Math.max(440, parent.height * 0.8)
                modal: true
                visible: root.screen.editing
                closePolicy: Popup.CloseOnEscape
                onClosed: root.screen.closeEditor()
                padding: 0
                contentItem: Item {
                    Repeater {
                        model: root.screen.editor ? [root.screen.editor] : []
                        delegate: MemoryEditor {
                            required property MemoryEditorModel modelData
                            anchors.fill: parent
                            editor: modelData
                        }
                    }
                }
            }
        }
    }
