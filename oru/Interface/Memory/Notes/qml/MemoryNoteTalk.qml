import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// Asking about the note beside it: the latest exchange, a notice, the field.
Rectangle {
    id: root
    required property MemoryNoteTalkModel talk
    color: KitPalette.sheet
    implicitHeight: column.implicitHeight
    Component.onDestruction: root.talk.cancelDictation()

    // A finished answer is told to screen readers.
    KitAnnouncement {
        id: finishedAnswer
        objectName: "noteAnswerAnnouncement"
    }
    Connections {
        target: root.talk.answer
        function onAnnounce(text: string) {
            finishedAnswer.say(text)
        }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 0

        MemoryNoteThread {
            objectName: "noteThread"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight + 4, 220)
            visible: root.talk.showsThread
            talk: root.talk
        }
        Label {
            objectName: "noteTalkNotice"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: text.length > 0
            text: root.talk.notice
            font: KitType.brand(12)
            color: KitPalette.alert
            wrapMode: Text.Wrap
        }
        NoteComposer {
            Layout.fillWidth: true
            talk: root.talk
        }
    }
}
