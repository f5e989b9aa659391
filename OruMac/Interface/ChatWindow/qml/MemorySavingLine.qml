import QtQuick
import Oru.Interface.Kit

// Under a streaming answer whose text already holds memory blocks.
AnswerNoticeLabel {
    symbol: "brain.head.profile"
    text: qsTr("Saving to Memory\u2026")
    size: 12
    ink: KitPalette.inkMuted
}
