import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.App

// One menu command's row: its title, its shortcut at the right, enabled as
// the command says; choosing it (or pressing the shortcut) runs the command.
MenuItem {
    id: item
    required property CommandAction entry
    readonly property AppCommand command: entry.command

    action: entry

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
