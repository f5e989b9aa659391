import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// Writing a note: its title and its Markdown text, Save and Cancel.
Rectangle {
    id: root
    required property MemoryEditorModel editor
    color: KitPalette.canvas

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 10

        Label {
            text: root.editor.heading
            font: KitType.brand(20, KitType.Bold)
            color: KitPalette.ink
        }
        TextField {
            objectName: "noteTitleField"
            Layout.fillWidth: true
            placeholderText: qsTr("Title")
            text: root.editor.title
            font: KitType.brand(16, KitType.Semibold)
            color: KitPalette.ink
            placeholderTextColor: KitPalette.inkFaint
            onTextEdited: root.editor.title = text
            background: Rectangle {
                color: KitPalette.surface
                border.color: KitPalette.line
                radius: 8
            }
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            TextArea {
                objectName: "noteTextField"
                placeholderText: qsTr("Write in Markdown. A line such as “- [ ] call the bank” is a task.")
                text: root.editor.text
                wrapMode: TextEdit.Wrap
                font: KitType.brand(14)
                color: KitPalette.ink
                placeholderTextColor: KitPalette.inkFaint
                onTextChanged: root.editor.text = text
                background: Rectangle {
                    color: KitPalette.surface
                    border.color: KitPalette.line
                    radius: 8
                }
            }
        }
        Label {
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.editor.failure
            font: KitType.brand(13)
            color: KitPalette.alert
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Item {
                Layout.fillWidth: true
            }
            Button {
                text: qsTr("Cancel")
                onClicked: root.editor.cancel()
            }
            Button {
                objectName: "saveNote"
                text: qsTr("Save")
                highlighted: true
                enabled: root.editor.canSave
                onClicked: root.editor.save()
            }
        }
    }
}
