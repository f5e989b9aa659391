pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// The person's question, at the right: the documents that went with it, the
// text on a bubble, a note while it waits for the network, a way back when
// its picture was lost, and copy and edit-and-resend.
Item {
    id: root
    required property MessageRowModel row

    implicitHeight: column.implicitHeight
    readonly property var actionList: root.row.questionActions
    // The text's own unwrapped width, measured once for its text and font:
    // read from the text item, each change of the bubble's width while the
    // row is made would lay the whole text out twice.
    readonly property real textWidth: root.row.questionTextWidth(root.row.questionText, bubbleText.font)

    HoverHandler {
        onHoveredChanged: root.row.hovering = hovered
    }

    // Each part at the column's right edge. Placed by a plain column rather
    // than a column layout (whose module the chat view would import and
    // register as it is read, on the engine's loading thread the first frame
    // waits for), as such a layout places them: sizes rounded up (a part that
    // may wrap no wider than the column), places on whole pixels of the
    // column, the right edge the column's own rounded up, a hidden part
    // taking no room.
    Column {
        id: column
        objectName: "questionColumn"
        // A question never reaches the left edge.
        x: Math.max(80, root.width - width)
        width: Math.min(root.width - 80, Math.max(root.textWidth + 2 * 13, actions.implicitWidth,
                                                   documents.visible ? documents.implicitWidth : 0,
                                                   note.visible ? note.implicitWidth : 0))
        spacing: 4

        Text {
            id: documents
            objectName: "questionDocuments"
            x: Math.round(Math.ceil(column.width) - width)
            width: Math.min(Math.ceil(implicitWidth), column.width)
            height: Math.ceil(implicitHeight)
            visible: root.row.documentNames.length > 0
            text: root.row.documentNames
            font: KitType.whenShown(root.row.documentNames.length > 0, KitType.brand(10, KitType.Semibold))
            color: KitPalette.tagInk
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignRight
        }

        Rectangle {
            objectName: "questionBubble"
            x: Math.round(Math.ceil(column.width) - width)
            implicitWidth: Math.min(column.width, root.textWidth + 2 * 13)
            implicitHeight: bubbleText.height + 2 * 9
            width: Math.ceil(implicitWidth)
            height: Math.ceil(implicitHeight)
            radius: 14
            color: KitPalette.bubble
            TextEdit {
                id: bubbleText
                x: 13
                y: 9
                width: Math.min(root.textWidth, column.width - 2 * 13)
                text: root.row.questionText
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: KitType.brand(root.row.bubbleTextSize, KitType.Regular)
                color: KitPalette.ink
                selectionColor: KitPalette.alpha(KitPalette.accent, 0.3)
                selectedTextColor: KitPalette.ink
            }
        }

        Text {
            id: note
            objectName: "questionNote"
            x: Math.round(Math.ceil(column.width) - width)
            width: Math.min(Math.ceil(implicitWidth), column.width)
            height: Math.ceil(implicitHeight)
            visible: root.row.queuedNote.length > 0
            text: root.row.queuedNote
            font: KitType.whenShown(root.row.queuedNote.length > 0, KitType.brand(11, KitType.Regular))
            color: KitPalette.inkFaint
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignRight
        }

        // The way back to a lost picture, made only for a question that lost one.
        KitMadeWhenDue {
            x: Math.round(Math.ceil(column.width) - width)
            width: Math.min(Math.ceil(implicitWidth), column.width)
            height: Math.ceil(implicitHeight)
            hiddenWhileNotDue: true
            due: root.row.showsLostPictureButton
            file: Qt.resolvedUrl("QuestionLostPicture.qml")
            properties: ({"row": root.row})
        }

        AnswerActionGlyphs {
            id: actions
            objectName: "questionActions"
            x: Math.round(Math.ceil(column.width) - width)
            width: Math.ceil(implicitWidth)
            height: Math.ceil(implicitHeight)
            opacity: root.row.secondaryOpacity
            // A question's actions never change (see
            // MessageRowModel::questionActions): its buttons are declared.
            AnswerActionGlyph {
                action: root.actionList[0]
                onClicked: root.row.trigger(action.id)
            }
            AnswerActionGlyph {
                action: root.actionList[1]
                onClicked: root.row.trigger(action.id)
            }
        }
    }
}
