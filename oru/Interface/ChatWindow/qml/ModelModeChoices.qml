pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The model mode capsule's menu of Fast, Auto and Max, each with its symbol
// and help. Read from its own file the first time it opens, so a chat
// opened reads none of the style's menu files.
Menu {
    id: menu
    required property ModelModeMenuModel mode

    Instantiator {
        model: menu.mode.items
        delegate: MenuItem {
            required property var modelData
            text: modelData.title
            icon.source: KitIcons.source(modelData.symbol, KitPalette.kitLabel)
            ToolTip.visible: hovered
            ToolTip.delay: 1000
            ToolTip.text: modelData.help
            onTriggered: menu.mode.choose(modelData.raw)
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object as MenuItem)
        onObjectRemoved: (index, object) => menu.removeItem(object as MenuItem)
    }
}
