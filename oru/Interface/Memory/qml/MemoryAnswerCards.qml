import QtQuick
import Oru.Interface.ChatWindow.Rows
import Oru.Interface.Memory

// The memory views under a finished answer: the saved-memory card (with its
// shrink rows), or, while the answer's blocks are being saved and no card
// reports yet, the quiet saving line; below them the suggestion card (or the
// kept line once the suggestion was kept).
Column {
    id: root
    property var message
    spacing: 6

    MemorySavedCard {
        id: card
        width: root.width
        message: root.message
    }
    MemorySavingLine {
        width: root.width
        visible: card.model.showsSavingLine
    }
    MemorySuggestionCard {
        width: root.width
        message: root.message
    }
}
