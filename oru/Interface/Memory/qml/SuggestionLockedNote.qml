import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows
import Oru.Interface.Memory

// Stands in the card while Memory is locked, with a way to unlock.
Column {
    id: root
    required property SuggestionCardModel card
    spacing: 6

    AnswerNoticeLabel {
        width: root.width
        symbol: "lock.fill"
        text: qsTr("Memory is locked. Unlock it to read and edit your notes.")
        size: 13
        ink: KitPalette.inkMuted
    }
    MemoryCardButton {
        text: qsTr("Unlock Memory")
        enabled: !root.card.lockAsking
        onClicked: root.card.unlock()
    }
    Text {
        width: root.width
        visible: root.card.lockFailure !== ""
        text: root.card.lockFailure
        textFormat: Text.PlainText
        font: KitType.brand(13, KitType.Regular)
        color: KitPalette.alert
        wrapMode: Text.Wrap
    }
    Component.onCompleted: root.card.openIfNoPasscode()
}
