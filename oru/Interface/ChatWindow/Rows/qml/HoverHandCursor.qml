import QtQuick
import Oru.Interface.ChatWindow.Rows

// Shows the pointing hand while the pointer is over the item it fills (a
// link, a chip, a round glyph button). One push when the pointer enters, one
// pop when it leaves or the item goes away under it.
Item {
    id: root
    anchors.fill: parent
    readonly property bool hovered: cursor.hovering

    HoverHandCursorModel { id: cursor }
    HoverHandler {
        onHoveredChanged: cursor.hover(hovered)
    }
    onVisibleChanged: if (!visible) cursor.disappear()
    Component.onDestruction: cursor.disappear()
}
