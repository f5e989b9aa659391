pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The ask box's More menu: the composer's edit items, a line, then adding
// files or a folder. Read from its own file the first time it opens, so a
// chat opened reads none of the style's menu files.
Menu {
    id: moreMenu
    required property ChatComposer composer

    objectName: "moreMenu"
    Instantiator {
        model: moreMenu.composer.editItems
        delegate: MenuItem {
            required property var modelData
            text: modelData.title
            icon.source: KitIcons.source(modelData.symbol, KitPalette.kitLabel)
            onTriggered: moreMenu.composer.chooseMoreItem(modelData.kind)
        }
        onObjectAdded: (index, object) => moreMenu.insertItem(index, object as MenuItem)
        onObjectRemoved: (index, object) => moreMenu.removeItem(object as MenuItem)
    }
    MenuSeparator {}
    MenuItem {
        text: moreMenu.composer.attachmentRow.addFilesTitle
        onTriggered: moreMenu.composer.chooseMoreItem("files")
    }
    MenuItem {
        text: moreMenu.composer.attachmentRow.addFolderTitle
        onTriggered: moreMenu.composer.chooseMoreItem("folder")
    }
}
