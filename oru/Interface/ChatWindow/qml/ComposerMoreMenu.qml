pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The ask box's More menu: the composer's edit items, then adding files or
// a folder. The ask box reads it from this file the first time it opens.
Menu {
    id: menu
    required property ChatComposer composer
    objectName: "moreMenu"
    Instantiator {
        model: menu.composer.editItems
        delegate: MenuItem {
            required property var modelData
            text: modelData.title
            icon.source: KitIcons.source(modelData.symbol, KitPalette.kitLabel)
            onTriggered: menu.composer.chooseMoreItem(modelData.kind)
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object as MenuItem)
        onObjectRemoved: (index, object) => menu.removeItem(object as MenuItem)
    }
    MenuSeparator {}
    MenuItem {
        text: menu.composer.attachmentRow.addFilesTitle
        onTriggered: menu.composer.chooseMoreItem("files")
    }
    MenuItem {
        text: menu.composer.attachmentRow.addFolderTitle
        onTriggered: menu.composer.chooseMoreItem("folder")
    }
}
