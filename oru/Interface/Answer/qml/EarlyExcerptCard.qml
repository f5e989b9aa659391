import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer

// An excerpt from a source while Oru writes: a label naming the source over
// the excerpt, on a rounded card.
Item {
    id: root
    property string text
    property string title
    property string url

    EarlyExcerptCardModel {
        id: card
        text: root.text
        title: root.title
        url: root.url
    }
    AnswerTextSpacing { id: spacing }

    width: parent ? parent.width : 360
    implicitHeight: column.implicitHeight + 20
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: KitPalette.alpha(KitPalette.surface, 0.55)
    }

    Column {
        id: column
        x: 12
        y: 10
        width: root.width - 24
        spacing: 5

        Row {
            spacing: 4
            width: parent.width
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: card.symbol
                size: KitType.scaled(10)
                weight: KitType.Semibold
                tint: KitPalette.inkFaint
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - x
                text: card.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: KitType.brand(10, KitType.Semibold)
                color: KitPalette.inkFaint
            }
        }
        TextEdit {
            id: excerpt
            width: parent.width
            text: card.text
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            font: KitType.brand(14, KitType.Regular)
            color: KitPalette.inkMuted
            selectionColor: KitPalette.alpha(KitPalette.accent, 0.35)
            selectedTextColor: KitPalette.ink
            onTextChanged: spacing.apply(textDocument, 5)
            Component.onCompleted: spacing.apply(textDocument, 5)
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: KitPalette.line
    }
}
