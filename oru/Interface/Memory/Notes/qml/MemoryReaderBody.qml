pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.Memory.Notes

// A note's body: Markdown runs through the answer renderer, task lines as
// boxes the person can click.
Column {
    id: root
    required property MemoryReaderBodyModel body
    property real indentStep: KitType.scaled(18)
    spacing: 10

    Repeater {
        model: root.body
        delegate: Item {
            id: segment
            required property bool isTask
            required property string markdown
            required property int line
            required property bool ticked
            required property string label
            required property string labelMarkdown
            required property int indentLevel
            required property string accessibleValue
            width: root.width
            implicitHeight: isTask ? task.implicitHeight : run.implicitHeight

            MarkdownAnswer {
                id: run
                width: segment.width
                visible: !segment.isTask
                prose: segment.isTask ? "" : segment.markdown
                isStreaming: false
                systemFace: false
                bodySize: 18
            }
            AbstractButton {
                id: task
                width: segment.width
                visible: segment.isTask
                leftPadding: root.indentStep * segment.indentLevel
                Accessible.role: Accessible.CheckBox
                Accessible.name: segment.label
                Accessible.description: segment.accessibleValue
                Accessible.checked: segment.ticked
                onClicked: root.body.toggle(segment.line)
                contentItem: Row {
                    spacing: 10
                    KitIcon {
                        name: segment.ticked ? "checkmark.square.fill" : "square"
                        tint: segment.ticked ? KitPalette.accent : KitPalette.inkMuted
                        size: 17
                    }
                    Text {
                        width: task.availableWidth - 37
                        text: segment.labelMarkdown
                        textFormat: Text.MarkdownText
                        font: KitType.style(KitType.Body)
                        color: segment.ticked ? KitPalette.inkMuted : KitPalette.ink
                        wrapMode: Text.Wrap
                    }
                }
                background: Item {}
            }
        }
    }
}
