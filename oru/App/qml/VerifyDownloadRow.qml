import QtQuick
import Oru.Interface.Kit

// One result row: a label at a fixed width, then the row's mark and text
// (selectable for copying), or a dotted circle and "Waiting for files…"
// while the row has no result. The text sits on the label's baseline.
Item {
    id: line
    // {label, set, ok, symbol, text} from the view model
    property var row: ({})
    readonly property bool isSet: row.set === true
    readonly property color ink: isSet ? KitPalette.ink : KitPalette.inkFaint

    implicitHeight: Math.max(value.implicitHeight, mark.height)

    Text {
        id: label
        width: 96
        horizontalAlignment: Text.AlignRight
        anchors.baseline: value.baseline
        text: line.row.label ?? ""
        textFormat: Text.PlainText
        font: KitType.brand(12, KitType.Semibold)
        color: KitPalette.inkMuted
    }
    KitIcon {
        id: mark
        x: label.width + 8
        y: Math.max(0, value.y + label.baselineOffset - height * 0.8)
        name: line.row.symbol ?? ""
        size: 12
        tint: !line.isSet ? KitPalette.inkFaint : (line.row.ok ? KitPalette.accent : KitPalette.alert)
    }
    TextEdit {
        id: value
        objectName: "verifyRowText"
        x: mark.x + mark.width + 8
        width: line.width - x
        readOnly: true
        selectByMouse: line.isSet
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        text: line.row.text ?? ""
        font: KitType.brand(12, KitType.Regular)
        color: line.ink
        selectionColor: KitPalette.accent
    }
}
