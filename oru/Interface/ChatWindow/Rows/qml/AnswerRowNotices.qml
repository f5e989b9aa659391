pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// An answer's stop note and link notice; one it does not have takes no room.
Column {
    id: root
    required property MessageRowModel row
    spacing: 8

    AnswerNoticeLabel {
        width: root.width
        visible: root.row.stopNote.length > 0
        symbol: "exclamationmark.triangle"
        text: root.row.stopNote
        ink: KitPalette.alert
    }

    AnswerNoticeLabel {
        width: root.width
        visible: root.row.linkNotice.length > 0
        symbol: "info.circle"
        text: root.row.linkNotice
        ink: KitPalette.inkFaint
    }
}
