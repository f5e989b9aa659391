import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// A conversation without messages: the greeting of the time of day and the
// line under it, at the top of a column at most 760 points wide.
Item {
    id: root
    required property ChatViewModel view

    Column {
        id: column
        x: Math.max(0, (root.width - width) / 2)
        y: 24
        width: Math.min(760, root.width)
        spacing: 10
        leftPadding: 18
        rightPadding: 18

        Text {
            width: column.width - 36
            text: root.view.greeting
            font: KitType.brand(28, KitType.Heavy)
            color: KitPalette.ink
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
        }
        Text {
            width: column.width - 36
            text: root.view.emptyStateLine
            font: KitType.brand(14)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
            lineHeightMode: Text.FixedHeight
            lineHeight: fontInfo.pixelSize * 1.2 + 3
        }
    }
}
