import QtQuick
import Oru.Interface.ChatWindow

// Placeholder until the row view lands.
Item {
    required property MacMessageRowModel row
    implicitHeight: 0
}
