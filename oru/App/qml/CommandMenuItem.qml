import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.App

// One menu command: its title, its shortcut at the right, enabled as the
// command says; choosing it (or pressing the shortcut) runs the command.
MenuItem {
    id: item
    required property AppCommand command

    action: Action {
        text: item.command.title
        shortcut: item.command.shortcut
        enabled: item.command.enabled
        onTriggered: item.command.trigger()
    }

    contentItem: RowLayout {
        spacing: 24
        Label {
            Layout.fillWidth: true
            text: item.text
            font: item.font
            color: item.highlighted ? item.palette.highlightedText : item.palette.windowText
            elide: Text.ElideRight
        }
        Label {
            visible: item.command.shortcutText !== ""
            text: item.command.shortcutText
            font: item.font
            color: item.highlighted ? item.palette.highlightedText : item.palette.placeholderText
        }
    }
}
