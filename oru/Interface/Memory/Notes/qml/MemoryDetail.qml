pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// The Memory tab's detail: the chosen note's screen, a new note behind the
// lock gate, or a hint. Each note gets a screen of its own.
Rectangle {
    id: root
    required property MemoryTabModel model
    color: KitPalette.canvas

    MemoryMessageView {
        objectName: "memoryHint"
        anchors.fill: parent
        visible: root.model.detail === "none"
        text: root.model.hint
    }

    Repeater {
        model: root.model.screen ? [root.model.screen] : []
        delegate: MemoryNoteScreen {
            required property MemoryNoteScreenModel modelData
            width: root.width
            height: root.height
            screen: modelData
        }
    }

    Repeater {
        model: root.model.newEditor ? [root.model.newEditor] : []
        delegate: MemoryLockGate {
            id: newGate
            required property MemoryEditorModel modelData
            width: root.width
            height: root.height
            gate: root.model.newGate
            MemoryEditor {
                anchors.fill: parent
                editor: newGate.modelData
            }
        }
    }
}
