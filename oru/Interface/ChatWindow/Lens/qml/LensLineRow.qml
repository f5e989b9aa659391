import QtQuick
import QtQuick.Layouts
import Oru.Interface.Kit

// One line of the lens conversation: a question (right, with its state), an
// answer, or a note of the lens.
Item {
    id: row
    required property string kind
    required property string text
    required property string questionState
    required property string stateLabel
    required property bool hasPicture
    required property string symbol

    readonly property bool isQuestion: row.kind === "question"
    readonly property bool isNote: row.kind === "note"

    implicitHeight: bubble.implicitHeight + (status.visible ? status.implicitHeight + 4 : 0)

    Rectangle {
        id: bubble
        anchors.top: parent.top
        anchors.right: row.isQuestion ? parent.right : undefined
        anchors.left: row.isQuestion ? undefined : parent.left
        width: Math.min(parent.width * 0.85, body.implicitWidth + 2 * 10)
        implicitHeight: body.implicitHeight + 2 * 8
        radius: 10
        color: row.isQuestion ? KitPalette.bubble : (row.isNote ? KitPalette.tag : KitPalette.surface)
        border.width: row.isNote ? 1 : 0
        border.color: KitPalette.line

        RowLayout {
            id: body
            anchors.fill: parent
            anchors.margins: 8
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 6

            KitIcon {
                visible: row.hasPicture
                name: row.symbol
                size: 15
                tint: KitPalette.kitAccent
            }

            Text {
                Layout.fillWidth: true
                Layout.maximumWidth: row.width * 0.85 - 2 * 10 - (row.hasPicture ? 24 : 0)
                text: row.text
                wrapMode: Text.WordWrap
                font: KitType.brand(13, KitType.Regular)
                color: row.isNote ? KitPalette.tagInk : KitPalette.ink
            }
        }
    }

    Text {
        id: status
        visible: row.isQuestion
        anchors.top: bubble.bottom
        anchors.topMargin: 4
        anchors.right: parent.right
        text: row.stateLabel
        font: KitType.brand(10, KitType.Medium)
        color: row.questionState === "waiting" ? KitPalette.kitOrange
             : row.questionState === "notSent" ? KitPalette.alert : KitPalette.inkFaint
    }
}
