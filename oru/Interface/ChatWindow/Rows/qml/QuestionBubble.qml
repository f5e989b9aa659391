pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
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

    ColumnLayout {
        id: column
        // A question never reaches the left edge.
        x: Math.max(80, root.width - width)
        width: Math.min(root.width - 80, Math.max(root.textWidth + 2 * 13, actions.implicitWidth,
                                                   documents.visible ? documents.implicitWidth : 0,
                                                   note.visible ? note.implicitWidth : 0))
        spacing: 4

        Text {
            id: documents
            Layout.alignment: Qt.AlignRight
            Layout.maximumWidth: column.width
            visible: root.row.documentNames.length > 0
            text: root.row.documentNames
            font: KitType.brand(10, KitType.Semibold)
            color: KitPalette.tagInk
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignRight
        }

        Rectangle {
            Layout.alignment: Qt.AlignRight
            implicitWidth: Math.min(column.width, root.textWidth + 2 * 13)
            implicitHeight: bubbleText.height + 2 * 9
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
            Layout.alignment: Qt.AlignRight
            Layout.maximumWidth: column.width
            visible: root.row.queuedNote.length > 0
            text: root.row.queuedNote
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.inkFaint
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignRight
        }

        // The way back to a lost picture, made only for a question that lost one.
        KitMadeWhenDue {
            Layout.alignment: Qt.AlignRight
            Layout.maximumWidth: column.width
            hiddenWhileNotDue: true
            due: root.row.showsLostPictureButton
            file: Qt.resolvedUrl("QuestionLostPicture.qml")
            properties: ({"row": root.row})
        }

        AnswerActionGlyphs {
            id: actions
            Layout.alignment: Qt.AlignRight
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
