import QtQuick
import Oru.Interface.Kit

// A titled box of the step detail sheet: the title as a heading, then the
// text on a card, selectable, monospaced for code-like texts.
Column {
    id: root
    property string title
    property string body
    property bool monospaced: false
    spacing: 6

    Text {
        text: root.title
        font: KitType.brand(13, KitType.Semibold)
        color: KitPalette.kitSecondaryLabel
        Accessible.role: Accessible.Heading
    }
    Rectangle {
        width: root.width
        height: bodyText.implicitHeight + 24
        radius: 16
        color: KitPalette.kitControlBackground
        TextEdit {
            id: bodyText
            objectName: "sectionBody"
            x: 12
            y: 12
            width: parent.width - 24
            text: root.body
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: KitPalette.kitLabel
            font: root.monospaced ? KitType.brand(12, KitType.Regular, true) : KitType.brand(15, KitType.Regular)
        }
    }
}
