pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Rows
import Oru.Interface.Memory
import Oru.Interface.Memory.Notes

// The latest question about the note and its answer, and the button that
// opens the whole conversation.
ScrollView {
    id: root
    required property MemoryNoteTalkModel talk
    readonly property MemoryNoteAnswerModel answer: talk.answer
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    Column {
        x: 16
        width: root.availableWidth - 32
        topPadding: 10
        bottomPadding: 10
        spacing: 8

        Label {
            width: parent.width
            visible: root.talk.question.length > 0
            text: root.talk.question
            textFormat: Text.PlainText
            font: KitType.brand(14, KitType.Semibold)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        Label {
            width: parent.width
            visible: root.talk.hasAnswer && root.answer.status === "error"
            text: root.answer.errorText
            font: KitType.brand(14)
            color: KitPalette.alert
            wrapMode: Text.Wrap
        }
        Column {
            id: streaming
            width: parent.width
            visible: root.talk.hasAnswer && root.answer.status === "streaming"
            spacing: 6
            StreamingAnswerTextModel {
                id: reveal
                message: root.answer.message
                active: streaming.visible
                filter: revealed
            }
            RevealedAnswerFilter {
                id: revealed
            }
            Label {
                visible: reveal.showsPlaceholder
                text: root.answer.placeholder
                font: KitType.brand(13)
                color: KitPalette.inkFaint
            }
            MarkdownAnswer {
                width: parent.width
                visible: !reveal.showsPlaceholder
                stream: reveal
                sources: root.answer.sources
                isStreaming: true
                bodySize: 18
            }
            MemorySavingLine {
                visible: !reveal.showsPlaceholder && revealed.holdsBlocks
            }
        }
        Column {
            width: parent.width
            visible: root.talk.hasAnswer && root.answer.status === "done"
            spacing: 6
            MarkdownAnswer {
                width: parent.width
                prose: root.answer.status === "done" ? root.answer.prose : ""
                sources: root.answer.sources
                isStreaming: false
                systemFace: false
                bodySize: 18
            }
            MemorySavedCard {
                width: parent.width
                message: root.answer.message
            }
        }

        AbstractButton {
            objectName: "openNoteConversation"
            implicitHeight: Math.max(44, implicitContentHeight)
            implicitWidth: Math.max(44, implicitContentWidth)
            Accessible.name: root.talk.openLabel
            onClicked: root.talk.openConversation()
            contentItem: Row {
                spacing: 6
                KitIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "bubble.left.and.bubble.right"
                    tint: KitPalette.accent
                    size: 13
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.talk.openLabel
                    font: KitType.brand(13, KitType.Semibold)
                    color: KitPalette.accent
                }
            }
            background: Item {}
        }
    }
}
