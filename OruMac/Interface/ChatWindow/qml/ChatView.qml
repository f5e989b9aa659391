import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// One conversation, read and continued: transcript, composer column and the
// sheets of the chat view. Every decision lives in the view model.
Rectangle {
    id: root
    required property MacChatView view
    color: KitPalette.canvas
}
