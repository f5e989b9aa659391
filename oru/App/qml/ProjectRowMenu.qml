import QtQuick
import QtQuick.Controls
import Oru.App

// A project row's menu: start a chat inside the project, or ask to remove
// it. Read from its own file the first time a row's menu opens, so the
// sidebar shown reads none of the style's menu files.
Menu {
    id: menu
    required property ProjectsSection section
    required property string uuid
    required property string newChatMenu

    MenuItem {
        text: menu.newChatMenu
        onTriggered: menu.section.startChat(menu.uuid)
    }
    MenuSeparator {}
    MenuItem {
        text: menu.section ? menu.section.removeMenuLabel : ""
        onTriggered: menu.section.askRemove(menu.uuid)
    }
}
