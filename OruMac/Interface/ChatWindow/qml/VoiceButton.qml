import QtQuick
import Oru.Interface.ChatWindow

// Placeholder until its view lands.
Item {
    required property MacChatView view
    implicitWidth: 0
    implicitHeight: 0
}
