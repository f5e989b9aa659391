import QtQuick
import QtQuick.Controls
import Oru.Interface.ChatWindow

// The attachment row's add menu: files or a folder. Read from its own file
// the first time it opens, so a chat opened reads none of the style's menu
// files.
Menu {
    id: menu
    required property AttachmentRowModel row

    objectName: "addMenu"
    MenuItem {
        text: menu.row.addFilesTitle
        onTriggered: menu.row.addFiles()
    }
    MenuItem {
        text: menu.row.addFolderTitle
        onTriggered: menu.row.addFolder()
    }
}
