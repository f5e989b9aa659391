import QtQuick
import Oru.Interface.ChatWindow.Rows

// One transcript line: the question bubble for the person's question, the
// answer column for anything else.
Item {
    id: root
    required property MessageRowModel row
    // Opens an answer's context menu under its footer (nothing for a question).
    function openContextMenu() {
        if (!root.row.isQuestion)
            (loader.item as AnswerColumn).openMenu();
    }

    implicitHeight: loader.implicitHeight
    height: implicitHeight

    readonly property bool question: root.row ? root.row.isQuestion : false
    onQuestionChanged: show()
    Component.onCompleted: show()
    function show() {
        if (!root.row)
            return;
        loader.setSource(root.question ? "QuestionBubble.qml" : "AnswerColumn.qml", {"row": root.row});
    }

    Loader {
        id: loader
        width: root.width
    }
}
