import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The quiet line under an answer whose memory blocks are being saved.
AnswerNoticeLabel {
    symbol: "brain.head.profile"
    text: qsTr("Saving to Memory\u2026")
    size: 13
    ink: KitPalette.inkMuted
}
