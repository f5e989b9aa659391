import QtQuick
import Oru.Interface.Kit

// The quiet line under an answer whose memory blocks are being saved, while
// it streams and, through the memory views, once it has finished.
AnswerNoticeLabel {
    symbol: "brain.head.profile"
    text: qsTr("Saving to Memory\u2026")
    size: 13
    ink: KitPalette.inkMuted
}
