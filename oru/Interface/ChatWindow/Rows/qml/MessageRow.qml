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
    // The part for a file is made once, and again only when the row turns
    // into the other kind: a question's binding changes as the row is made,
    // and each question was made twice, the first thrown away at once.
    property string shownFile: ""
    function show() {
        if (!root.row)
            return;
        const file = root.question ? "QuestionBubble.qml" : "AnswerColumn.qml";
        if (file === root.shownFile)
            return;
        root.shownFile = file;
        loader.setSource(file, {"row": root.row});
    }

    Loader {
        id: loader
        width: root.width
    }
}
