import QtQuick
import QtQuick.Controls
import Oru.Interface.ChatWindow

// The attachment row's add menu: files or a folder. The row reads it from
// this file the first time it opens.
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
