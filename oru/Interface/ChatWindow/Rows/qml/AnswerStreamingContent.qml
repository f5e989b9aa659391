import QtQuick
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Rows

// An answer while it arrives: the thinking wave until text shows, then the
// revealed text (memory blocks hidden) and, once the text holds a memory
// block, the line that says it is being saved. The text is revealed at a
// steady pace by the answer renderer's refresh; each refresh hands it to the
// row once, which reads its markers on from the refresh before.
Column {
    id: root
    required property MessageRowModel row
    spacing: 8

    StreamingAnswerTextModel {
        id: stream
        message: root.row.answerMessage
        active: root.visible
        onDisplayGrew: root.row.revealGrew()
        onShownChanged: root.row.reveal(stream.shown)
        Component.onCompleted: root.row.reveal(stream.shown)
    }

    ThinkingWave {
        visible: stream.showsPlaceholder && root.row.showsPlaceholderWave
    }
    MarkdownAnswer {
        width: root.width
        visible: !stream.showsPlaceholder
        prose: root.row.revealedProse
        sources: root.row.citationSources
        isStreaming: true
        bodySize: 18
    }
    MemorySavingLine {
        visible: !stream.showsPlaceholder && root.row.revealedHasMemoryBlocks
    }
}
