import QtQuick
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Rows

// A finished (or queued) answer: its text with memory blocks hidden, then
// the memory cards when the memory views have some for it.
Column {
    id: root
    required property MessageRowModel row
    spacing: 8

    MarkdownAnswer {
        width: root.width
        prose: root.row.displayText
        sources: root.row.citationSources
        isStreaming: false
        bodySize: 18
    }
    Loader {
        width: root.width
        active: root.row.showsMemoryCards
        visible: active
        source: root.row.memoryCardsComponent
        onLoaded: item.message = root.row.answerMessage
    }
}
