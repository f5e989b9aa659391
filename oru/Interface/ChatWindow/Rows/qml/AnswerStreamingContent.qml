import QtQuick
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Rows

// An answer while it arrives: the thinking wave until text shows, then the
// revealed text (memory blocks hidden) and, once the text holds a memory
// block, the line that says it is being saved. The text is revealed at a
// steady pace by the answer renderer's refresh; it goes from the message to
// the answer view without passing through the script engine (a long answer
// would be copied into it ten times a second).
Column {
    id: root
    required property MessageRowModel row
    spacing: 8

    StreamingAnswerTextModel {
        id: reveal
        message: root.row.answerMessage
        active: root.visible
        // Tells the row when the shown text grew (in C++, see revealedText).
        filter: root.row.revealedText
    }

    ThinkingWave {
        visible: reveal.showsPlaceholder && root.row.showsPlaceholderWave
    }
    MarkdownAnswer {
        width: root.width
        visible: !reveal.showsPlaceholder
        stream: reveal
        sources: root.row.citationSources
        isStreaming: true
        bodySize: 18
    }
    MemorySavingLine {
        visible: !reveal.showsPlaceholder && root.row.revealedHoldsBlocks
    }
}
