pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// An answer's context menu, one item per entry of the row's; gone once
// closed. Read from its own file the first time an answer's menu opens, so
// a transcript shown reads none of the style's menu files.
Menu {
    id: menu
    required property MessageRowModel row

    onClosed: Qt.callLater(menu.destroy)
    Instantiator {
        model: menu.row.contextMenu
        delegate: MenuItem {
            required property var modelData
            text: modelData.title
            icon.source: KitIcons.source(modelData.symbol, KitPalette.ink, KitType.Regular)
            onTriggered: menu.row.trigger(modelData.id)
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object as MenuItem)
        onObjectRemoved: (index, object) => menu.removeItem(object as MenuItem)
    }
}
