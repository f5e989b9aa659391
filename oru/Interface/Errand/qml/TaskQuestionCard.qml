import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// The question the errand waits on: who asks, the question exactly as the
// model wrote it, and where the answer goes. Read as one item.
ErrandCard {
    id: root
    required property TaskQuestionCardModel card

    padding: 14
    Accessible.role: Accessible.StaticText
    Accessible.name: card.accessibleName

    Column {
        id: stack
        width: parent.width
        spacing: 8

        Row {
            spacing: 6
            Accessible.ignored: true
            KitIcon {
                name: root.card.symbol
                size: 13
                weight: KitType.Semibold
                tint: KitPalette.kitButtonFill
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "questionLabel"
                text: root.card.label
                font: KitType.brand(13, KitType.Semibold)
                color: KitPalette.kitButtonFill
            }
        }
        // Plain text on purpose: what the model wrote is shown, never styled.
        TextEdit {
            objectName: "questionText"
            width: stack.width
            Accessible.ignored: true
            ReaderType.reading: true
            readOnly: true
            selectByMouse: true
            text: root.card.question
            textFormat: TextEdit.PlainText
            font: KitType.brand(16 * ReaderType.scale, KitType.Regular)
            color: KitPalette.kitLabel
            selectionColor: KitPalette.alpha(KitPalette.kitButtonFill, 0.3)
            selectedTextColor: KitPalette.kitLabel
            wrapMode: TextEdit.Wrap
        }
        Text {
            objectName: "questionHint"
            width: stack.width
            Accessible.ignored: true
            text: root.card.hint
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
            wrapMode: Text.Wrap
        }
    }
}
