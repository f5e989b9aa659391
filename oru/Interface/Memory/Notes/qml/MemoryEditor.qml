import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// Writing a note: Cancel and Save above, the title, one notice line, the
// Markdown text and its count against the limit.
Rectangle {
    id: root
    required property MemoryEditorModel editor
    color: KitPalette.canvas

    Component.onCompleted: {
        if (root.editor.firstFocus === "text")
            textArea.forceActiveFocus()
        else
            titleField.forceActiveFocus()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "cancelNote"
                text: qsTr("Cancel")
                flat: true
                palette.windowText: KitPalette.accent
                onClicked: root.editor.cancel()
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.editor.heading
                font: KitType.brand(13, KitType.Semibold)
                color: KitPalette.inkMuted
                elide: Text.ElideRight
            }
            BusyIndicator {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                running: root.editor.saving
                visible: running
            }
            Button {
                objectName: "saveNote"
                text: qsTr("Save")
                highlighted: true
                enabled: root.editor.canSave
                onClicked: root.editor.save()
            }
        }
        TextField {
            id: titleField
            objectName: "noteTitleField"
            Layout.fillWidth: true
            placeholderText: qsTr("Title")
            text: root.editor.title
            font: KitType.brand(20, KitType.Bold)
            color: KitPalette.ink
            placeholderTextColor: KitPalette.inkFaint
            onTextEdited: root.editor.title = text
            Accessible.name: qsTr("Note title")
            background: Item {}
        }
        Label {
            objectName: "noteEditorNotice"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.editor.failure.length > 0 ? root.editor.failure : root.editor.savedNotice
            font: KitType.brand(13)
            color: root.editor.failure.length > 0 ? KitPalette.alert : KitPalette.inkMuted
            wrapMode: Text.Wrap
            Accessible.name: root.editor.failure.length > 0 ? qsTr("Error: ") + root.editor.failure : text
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: KitPalette.line
        }
        ScrollView {
            id: textScroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Wrapped text takes the view's width, so its width never waits on
            // its own implicit width.
            contentWidth: availableWidth
            TextArea {
                id: textArea
                objectName: "noteTextField"
                text: root.editor.text
                wrapMode: TextEdit.Wrap
                font: KitType.brand(14)
                color: KitPalette.ink
                onTextChanged: root.editor.text = text
                Accessible.name: qsTr("Note text")
                background: Item {}
            }
        }
        Label {
            objectName: "noteCount"
            text: root.editor.countText
            font: KitType.brand(12)
            color: root.editor.overLimit ? KitPalette.alert : KitPalette.inkFaint
            Accessible.name: root.editor.countAccessibleText
        }
    }
}
