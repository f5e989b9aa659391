import QtQuick
import QtQuick.Controls
import Oru.App

// A project row's menu: a new chat inside the project, or its removal. The
// row reads it from this file the first time a person asks for it.
Menu {
    id: menu
    required property ProjectsSection section
    required property string uuid
    required property string newChatLabel
    objectName: "projectRowMenu"
    MenuItem {
        text: menu.newChatLabel
        onTriggered: menu.section.startChat(menu.uuid)
    }
    MenuSeparator {}
    MenuItem {
        text: menu.section ? menu.section.removeMenuLabel : ""
        onTriggered: menu.section.askRemove(menu.uuid)
    }
}
